// Durations that the operator writes in seconds, as a plain decimal: the time budget of
// a search and how long a search waits for a free slot.
#ifndef SITESEARCH_TEXT_DECIMAL_SECONDS_H_
#define SITESEARCH_TEXT_DECIMAL_SECONDS_H_

#include <optional>
#include <string_view>

/// The longest duration a setting can give; longer values are cut to it (over 31 years).
inline constexpr double kLongestSeconds = 1e9;

/// The seconds that `text` writes: ASCII digits with at most one "." among or after
/// them, and at least one digit ("5", "2.5", "0.25", ".5", "3."). Anything else gives
/// nothing: empty text, blanks, a sign, an exponent, a ",", "inf", "nan", hexadecimal.
/// Zero is a value ("0", "0.0"); what it means is the setting's own rule.
std::optional<double> parseDecimalSeconds(std::string_view text);

#endif  // SITESEARCH_TEXT_DECIMAL_SECONDS_H_
