#include "text/decimal_seconds.h"

#include <algorithm>
#include <charconv>
#include <system_error>

std::optional<double> parseDecimalSeconds(std::string_view text) {
  bool digit = false;
  bool point = false;
  for (char c : text) {
    if (c >= '0' && c <= '9') {
      digit = true;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      return std::nullopt;
    }
  }
  if (!digit) return std::nullopt;
  double value = 0;
  const auto [end, error] =
      std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
  // Only a value too large for a double can fail here; it is longer than the longest.
  if (error == std::errc::result_out_of_range) return kLongestSeconds;
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return std::min(value, kLongestSeconds);
}
