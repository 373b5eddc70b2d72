// The character references of HTML: the standard's table of named references and the
// meaning of numeric ones.
#ifndef SITESEARCH_TEXT_NAMED_REFERENCES_H_
#define SITESEARCH_TEXT_NAMED_REFERENCES_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

/// One named reference: its name as written after "&" (with its ";", or without it for
/// the legacy forms) and the one or two code points it stands for (the second 0 if one).
struct NamedReference {
  std::string_view name;
  char32_t codePoints[2];
};

/// The longest name that `text` begins with, as the HTML tokenizer takes it ("&notin;"
/// is U+2209, "&notit;" is "&not" followed by "it;"); null when no name fits.
const NamedReference* longestNamedReference(std::string_view text);

/// The whole table, sorted by the bytes of the names.
std::span<const NamedReference> namedReferences();

/// The references that pages write most (markup shown as text, the no-break space, the
/// apostrophe), each with its ";": what the table gives for them, to be had without a
/// look into it (a name with its ";" is the longest that can match where it stands).
struct FrequentReference {
  std::string_view text;  // after the "&"
  char32_t character;
};
inline constexpr FrequentReference kFrequentReferences[] = {
    {"amp;", U'&'}, {"lt;", U'<'}, {"gt;", U'>'}, {"quot;", U'"'}, {"nbsp;", 0xA0}, {"#39;", U'\''}};

/// The longest name in the table, ";" included.
constexpr std::size_t kLongestReferenceName = 32;

/// What the numeric reference "&#value;" stands for: U+FFFD for 0, surrogates and values
/// above U+10FFFF, the windows-1252 character for 0x80-0x9F, any other value itself.
/// Values beyond 32 bits are passed saturated.
char32_t numericReference(std::uint64_t value);

#endif  // SITESEARCH_TEXT_NAMED_REFERENCES_H_
