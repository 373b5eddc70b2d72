#include "text/visible_text.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "text/named_references.h"
#include "text/utf8.h"

namespace {

// Bytes decoded at a time: bounds the character buffer whatever a feed() is given.
constexpr std::size_t kDecodeBlock = 16384;
// Body text handed to the sink at a time.
constexpr std::size_t kSinkBlock = 4096;

enum class State : std::uint8_t {
  kData,
  kTagOpen,
  kEndTagOpen,
  kTagName,
  kBeforeAttrName,
  kAttrName,
  kAfterAttrName,
  kBeforeAttrValue,
  kAttrValueDouble,
  kAttrValueSingle,
  kAttrValueUnquoted,
  kAfterAttrValueQuoted,
  kSelfClosing,
  kMarkupDeclaration,
  kMarkupDeclarationDash,
  kBogusComment,
  kCommentStart,
  kCommentStartDash,
  kComment,
  kCommentEndDash,
  kCommentEnd,
  kCommentEndBang,
  kRcdata,
  kRawtext,
  kScriptData,
  kRawLessThan,     // after "<" in rcdata, raw text or script data (rawReturn_ says which)
  kRawEndTagOpen,   // after "</" there, or in escaped script data
  kRawEndTagName,
  kScriptEscapeStart,
  kScriptEscapeStartDash,
  kScriptEscaped,  // these four, and the four double-escaped ones, stay in this order
  kScriptEscapedDash,
  kScriptEscapedDashDash,
  kScriptEscapedLessThan,
  kScriptDoubleEscapeStart,
  kScriptDoubleEscaped,
  kScriptDoubleEscapedDash,
  kScriptDoubleEscapedDashDash,
  kScriptDoubleEscapedLessThan,
  kScriptDoubleEscapeEnd,
  kCharacterReference,
  kNamedReference,
  kNumericReference,
  kHexStart,
  kDecimalStart,
  kHex,
  kDecimal,
};

// Where the text of the element being read goes.
enum class Target : std::uint8_t { kBody, kTitle, kNowhere };

// The attributes of a meta element that are kept.
enum Slot : std::uint8_t { kNoSlot, kName, kProperty, kContent, kSlotCount };

bool isAsciiAlpha(char32_t c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }

// The bits set in a 16-bit mask, without a library call on processors without popcnt.
unsigned bitCount(unsigned x) {
  x = x - ((x >> 1) & 0x5555u);
  x = (x & 0x3333u) + ((x >> 2) & 0x3333u);
  x = (x + (x >> 4)) & 0x0F0Fu;
  return (x + (x >> 8)) & 0x1Fu;
}
bool isAsciiDigit(char32_t c) { return c >= '0' && c <= '9'; }
bool isAsciiAlnum(char32_t c) { return isAsciiAlpha(c) || isAsciiDigit(c); }
bool isHexDigit(char32_t c) { return isAsciiDigit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f'); }
// The white space that separates attributes and ends tag names.
constexpr bool isTagSpace(char32_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }
char32_t asciiLower(char32_t c) { return (c >= 'A' && c <= 'Z') ? c + 0x20 : c; }

// A short ASCII name, lower-cased; longer names are marked as matching nothing.
class ShortName {
 public:
  void clear() { length_ = 0; }
  void append(char32_t c) {
    if (length_ < kCapacity) {
      text_[length_++] = c < 0x80 ? static_cast<char>(asciiLower(c)) : '\x7F';
    } else {
      length_ = kCapacity + 1;
    }
  }
  std::string_view view() const {
    return length_ > kCapacity ? std::string_view("\x7F") : std::string_view(text_, length_);
  }
  bool operator==(std::string_view name) const { return view() == name; }

 private:
  static constexpr std::size_t kCapacity = 14;
  char text_[kCapacity] = {};
  std::size_t length_ = 0;
};

// The next state of escaped (or double-escaped) script data after `c`: `plain` is
// followed in the enum by its dash, dash-dash and less-than states; "-->" ends both.
State afterEscapedCharacter(State current, char32_t c, State plain) {
  const auto at = [plain](int step) { return static_cast<State>(static_cast<int>(plain) + step); };
  if (c == '-') return current == plain ? at(1) : at(2);
  if (c == '<') return at(3);
  if (c == '>' && current == at(2)) return State::kScriptData;
  return plain;
}

// What a tag's name asks of the reader.
enum TagTrait : unsigned char {
  kSeparating = 1,    // the tag stands for a space
  kActsOnStart = 2,   // its start tag changes what the reader does
  kActsOnEnd = 4,     // its end tag does too
};

// A lower-cased tag name of up to sixteen characters as two words, its first character
// lowest.
struct PackedName {
  std::uint64_t words[2] = {0, 0};
  constexpr void put(std::size_t at, unsigned char c) {
    words[at / 8] |= static_cast<std::uint64_t>(c) << (8 * (at % 8));
  }
};

constexpr PackedName packName(std::string_view name) {
  PackedName packed;
  for (std::size_t k = 0; k < name.size() && k < 16; ++k) packed.put(k, static_cast<unsigned char>(name[k]));
  return packed;
}

struct TagEntry {
  std::string_view name;
  unsigned traits;
};

constexpr TagEntry kTagEntries[] = {  // in order of their first letters
    {"address", kSeparating}, {"article", kSeparating}, {"aside", kSeparating},
    {"blockquote", kSeparating}, {"br", kSeparating}, {"dd", kSeparating},
    {"details", kSeparating}, {"dialog", kSeparating}, {"div", kSeparating},
    {"dl", kSeparating}, {"dt", kSeparating}, {"fieldset", kSeparating},
    {"figcaption", kSeparating}, {"figure", kSeparating}, {"footer", kSeparating},
    {"form", kSeparating}, {"h1", kSeparating}, {"h2", kSeparating}, {"h3", kSeparating},
    {"h4", kSeparating}, {"h5", kSeparating}, {"h6", kSeparating}, {"header", kSeparating},
    {"hr", kSeparating}, {"li", kSeparating}, {"main", kSeparating}, {"meta", kActsOnStart},
    {"nav", kSeparating}, {"noscript", kSeparating | kActsOnStart}, {"ol", kSeparating},
    {"p", kSeparating}, {"pre", kSeparating}, {"script", kSeparating | kActsOnStart},
    {"section", kSeparating}, {"style", kSeparating | kActsOnStart}, {"summary", kSeparating},
    {"table", kSeparating}, {"tbody", kSeparating}, {"td", kSeparating},
    {"template", kSeparating | kActsOnStart | kActsOnEnd}, {"textarea", kActsOnStart},
    {"tfoot", kSeparating}, {"th", kSeparating}, {"thead", kSeparating},
    {"title", kActsOnStart}, {"tr", kSeparating}, {"ul", kSeparating}};

// The listed names by a hash of their packed words, open addressing: an empty slot has
// a first word of 0, which no name (a letter first) packs to.
struct TagTable {
  static constexpr std::size_t kSlots = 128;
  PackedName names[kSlots];
  unsigned traits[kSlots] = {};
  static constexpr std::size_t slotOf(const PackedName& name) {
    return static_cast<std::size_t>(((name.words[0] ^ (name.words[1] * 0x9E3779B97F4A7C15u)) * 0xBF58476D1CE4E5B9u) >> 57);
  }
};

constexpr TagTable makeTagTable() {
  TagTable table;
  for (const TagEntry& entry : kTagEntries) {
    const PackedName name = packName(entry.name);
    std::size_t slot = TagTable::slotOf(name);
    while (table.names[slot].words[0] != 0) slot = (slot + 1) % TagTable::kSlots;
    table.names[slot] = name;
    table.traits[slot] = entry.traits;
  }
  return table;
}

constexpr TagTable kTagTable = makeTagTable();

// The traits of a packed tag name.
unsigned tagTraits(const PackedName& name) {
  for (std::size_t slot = TagTable::slotOf(name);; slot = (slot + 1) % TagTable::kSlots) {
    const PackedName& held = kTagTable.names[slot];
    if (held.words[0] == 0) return 0;
    if (held.words[0] == name.words[0] && held.words[1] == name.words[1]) return kTagTable.traits[slot];
  }
}

unsigned tagTraits(std::string_view name) { return name.size() > 10 ? 0 : tagTraits(packName(name)); }

bool isSeparatingTag(std::string_view name) { return (tagTraits(name) & kSeparating) != 0; }

bool equalsIgnoringAsciiCase(std::u32string_view text, std::string_view ascii) {
  if (text.size() != ascii.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (asciiLower(text[i]) != static_cast<unsigned char>(ascii[i])) return false;
  }
  return true;
}

// The offset of the first `c` in s[from, n), or n: sixteen characters at a time where
// the processor allows, as long runs of text, script and attribute values are skipped.
std::size_t findCharacter(const char32_t* s, std::size_t from, std::size_t n, char32_t c) {
  std::size_t i = from;
#if defined(__SSE2__)
  const __m128i wanted = _mm_set1_epi32(static_cast<int>(c));
  const auto at = [&](std::size_t k) {
    return _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + k)), wanted);
  };
  for (; i + 16 <= n; i += 16) {
    const __m128i any = _mm_or_si128(_mm_or_si128(at(i), at(i + 4)), _mm_or_si128(at(i + 8), at(i + 12)));
    if (_mm_movemask_epi8(any) != 0) break;
  }
#endif
  while (i < n && s[i] != c) ++i;
  return i;
}

// The same over bytes that are characters (ISO-8859-1).
std::size_t findCharacter(const unsigned char* s, std::size_t from, std::size_t n, char32_t c) {
  if (from >= n) return n;
#if defined(__SSE2__)
  // Most values and names are short: the first sixteen bytes without a call.
  if (n - from >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + from));
    const auto hits = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(c)))));
    if (hits != 0) return from + static_cast<std::size_t>(__builtin_ctz(hits));
    from += 16;
    if (from == n) return n;
  }
#endif
  const void* at = std::memchr(s + from, static_cast<int>(c), n - from);
  return at == nullptr ? n : static_cast<std::size_t>(static_cast<const unsigned char*>(at) - s);
}

// The offset of the first "<" or "&" in s[from, n), or n: where a run of text ends.
std::size_t findTextEnd(const char32_t* s, std::size_t from, std::size_t n) {
  std::size_t i = from;
#if defined(__SSE2__)
  const __m128i less = _mm_set1_epi32('<');
  const __m128i amp = _mm_set1_epi32('&');
  const auto at = [&](std::size_t k) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + k));
    return _mm_or_si128(_mm_cmpeq_epi32(v, less), _mm_cmpeq_epi32(v, amp));
  };
  for (; i + 8 <= n; i += 8) {
    if (_mm_movemask_epi8(_mm_or_si128(at(i), at(i + 4))) != 0) break;
  }
#endif
  while (i < n && s[i] != '<' && s[i] != '&') ++i;
  return i;
}

std::size_t findTextEnd(const unsigned char* s, std::size_t from, std::size_t n) {
  std::size_t i = from;
#if defined(__SSE2__)
  const __m128i less = _mm_set1_epi8('<');
  const __m128i amp = _mm_set1_epi8('&');
  for (; i + 16 <= n; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    const int hits = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, less), _mm_cmpeq_epi8(v, amp)));
    if (hits != 0) return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(hits)));
  }
#endif
  while (i < n && s[i] != '<' && s[i] != '&') ++i;
  return i;
}

// The character that the UTF-8 at s (avail bytes) begins with, as decodeLenient reads
// it; two-byte sequences, the most frequent, without a call.
inline DecodedChar decodeUtf8At(const unsigned char* s, std::size_t avail) {
  if (avail >= 2 && s[0] >= 0xC2 && s[0] <= 0xDF && (s[1] & 0xC0) == 0x80) {
    return {static_cast<char32_t>((s[0] & 0x1F) << 6 | (s[1] & 0x3F)), 2};
  }
  return decodeLenient(s, avail);
}

#if defined(__SSE2__)
// How many of sixteen characters come out of white-space collapsing as they are, given
// which of them may be white space or control characters (`special`) and which are
// single spaces: all of them up to the first special one, or, when every special one
// is a space between two other characters, the sixteen (or fifteen, a space last).
std::size_t verbatimLength(unsigned special, unsigned spaces) {
  if ((special & 1) != 0) return 0;
  if (special == spaces && (spaces & (spaces >> 1)) == 0) return (spaces & 0x8000) != 0 ? 15 : 16;
  return special == 0 ? 16 : static_cast<std::size_t>(__builtin_ctz(special));
}

// Stores the sixteen characters at `s` as code points at `out`; returns how many of them
// come out of white-space collapsing as they are (see verbatimLength).
// Stores the sixteen bytes of `v` as code points at `out`.
void widenSixteen(__m128i v, char32_t* out) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i lo16 = _mm_unpacklo_epi8(v, zero);
  const __m128i hi16 = _mm_unpackhi_epi8(v, zero);
  auto* into = reinterpret_cast<__m128i*>(out);
  _mm_storeu_si128(into, _mm_unpacklo_epi16(lo16, zero));
  _mm_storeu_si128(into + 1, _mm_unpackhi_epi16(lo16, zero));
  _mm_storeu_si128(into + 2, _mm_unpacklo_epi16(hi16, zero));
  _mm_storeu_si128(into + 3, _mm_unpackhi_epi16(hi16, zero));
}

std::size_t copySixteen(const unsigned char* s, char32_t* out) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
  const __m128i low = _mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(0x20)), v);
  const __m128i nbsp = _mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(0xA0)));
  const unsigned special = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(low, nbsp)));
  const unsigned spaces = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(' '))));
  widenSixteen(v, out);
  return verbatimLength(special, spaces);
}

// The same for UTF-8: a byte above ASCII is special too (its character is decoded).
std::size_t copySixteenAscii(const unsigned char* s, char32_t* out) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
  const unsigned high = static_cast<unsigned>(_mm_movemask_epi8(v));
  const __m128i low = _mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(0x20)), v);
  const unsigned special = high | static_cast<unsigned>(_mm_movemask_epi8(low));
  const unsigned spaces = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(' '))));
  widenSixteen(v, out);
  return verbatimLength(special, spaces);
}

std::size_t copySixteen(const char32_t* s, char32_t* out) {
  const auto* from = reinterpret_cast<const __m128i*>(s);
  auto* into = reinterpret_cast<__m128i*>(out);
  const __m128i space = _mm_set1_epi32(0x21);
  const __m128i nbsp = _mm_set1_epi32(0xA0);
  const __m128i blank = _mm_set1_epi32(' ');
  __m128i marks[4], blanks[4];
  for (int k = 0; k < 4; ++k) {
    const __m128i v = _mm_loadu_si128(from + k);
    _mm_storeu_si128(into + k, v);
    marks[k] = _mm_or_si128(_mm_cmplt_epi32(v, space), _mm_cmpeq_epi32(v, nbsp));
    blanks[k] = _mm_cmpeq_epi32(v, blank);
  }
  const auto pack = [](const __m128i* m) {
    return static_cast<unsigned>(
        _mm_movemask_epi8(_mm_packs_epi16(_mm_packs_epi32(m[0], m[1]), _mm_packs_epi32(m[2], m[3]))));
  };
  return verbatimLength(pack(marks), pack(blanks));
}
#endif

// Whether `c` continues a tag name (or, with `attribute`, an attribute name) rather than
// ending it: anything but tag space, "/" and ">" (and "=").
bool continuesName(char32_t c, bool attribute) {
  static constexpr auto kTable = [] {
    std::array<std::array<bool, 128>, 2> continues{};
    for (std::size_t k = 0; k < 2; ++k) {
      for (std::size_t b = 0; b < 128; ++b) {
        continues[k][b] = !isTagSpace(static_cast<char32_t>(b)) && b != '/' && b != '>' && (k == 0 || b != '=');
      }
    }
    return continues;
  }();
  return c >= 128 || kTable[attribute ? 1 : 0][c];
}

// The offset of the first character from `i` on that does not continue a name.
template <typename Char>
std::size_t skipName(const Char* s, std::size_t i, std::size_t n, bool attribute) {
  while (i < n && continuesName(s[i], attribute)) ++i;
  return i;
}

template <typename Char>
std::size_t appendName(ShortName& name, const Char* s, std::size_t i, std::size_t n, bool attribute) {
  for (; i < n && continuesName(s[i], attribute); ++i) name.append(s[i]);
  return i;
}

// One of kFrequentReferences after the "&" at s[i], whole within s[i, n): the length of
// the reference, and what it stands for in `decoded`; 0 for any other.
template <typename Char>
std::size_t frequentReference(const Char* s, std::size_t i, std::size_t n, char32_t& decoded) {
  const std::size_t avail = n - i - 1;
  for (const auto& [name, character] : kFrequentReferences) {
    if (avail < name.size()) continue;
    std::size_t k = 0;
    while (k < name.size() && s[i + 1 + k] == static_cast<unsigned char>(name[k])) ++k;
    if (k == name.size()) {
      decoded = character;
      return name.size() + 1;
    }
  }
  return 0;
}

// Reads the tag name at s[j]: packs its first sixteen characters as the reader
// lower-cases them (any character above ASCII as 0x7F) and returns the offset after it.
template <typename Char>
std::size_t packTagNameByCharacter(const Char* s, std::size_t j, std::size_t n, PackedName& name) {
  const std::size_t start = j;
  for (; j < n && continuesName(s[j], false); ++j) {
    const std::size_t at = j - start;
    if (at < 16) name.put(at, s[j] < 0x80 ? asciiLower(s[j]) : 0x7F);
  }
  return j;
}

template <typename Char>
std::size_t packTagName(const Char* s, std::size_t j, std::size_t n, PackedName& name) {
  return packTagNameByCharacter(s, j, n, name);
}

#if defined(__SSE2__)
template <>
std::size_t packTagName(const unsigned char* s, std::size_t j, std::size_t n, PackedName& name) {
  if (n - j < 16) return packTagNameByCharacter(s, j, n, name);
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + j));
  const auto is = [&v](char c) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(c)); };
  const __m128i stops = _mm_or_si128(_mm_or_si128(_mm_or_si128(is(' '), is('\t')), _mm_or_si128(is('\n'), is('\f'))),
                                     _mm_or_si128(_mm_or_si128(is('\r'), is('/')), is('>')));
  const auto stopMask = static_cast<unsigned>(_mm_movemask_epi8(stops));
  if (stopMask == 0) return packTagNameByCharacter(s, j, n, name);  // sixteen or more
  const int length = __builtin_ctz(stopMask);
  const __m128i upper = _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8('A' - 1)), _mm_cmplt_epi8(v, _mm_set1_epi8('Z' + 1)));
  const __m128i lowered = _mm_add_epi8(v, _mm_and_si128(upper, _mm_set1_epi8(0x20)));
  const __m128i high = _mm_cmplt_epi8(v, _mm_setzero_si128());
  const __m128i chars = _mm_or_si128(_mm_and_si128(high, _mm_set1_epi8(0x7F)), _mm_andnot_si128(high, lowered));
  const __m128i inName = _mm_cmpgt_epi8(_mm_set1_epi8(static_cast<char>(length)),
                                        _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
  const __m128i packed = _mm_and_si128(chars, inName);
  name.words[0] = static_cast<std::uint64_t>(_mm_cvtsi128_si64(packed));
  name.words[1] = static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(packed, packed)));
  return j + static_cast<std::size_t>(length);
}
#endif

// How the attribute states of a tag take a character.
enum class AttributeClass : unsigned char { kOther, kSpace, kSlash, kEquals, kClose };

AttributeClass attributeClass(char32_t c) {
  static constexpr auto kTable = [] {
    std::array<AttributeClass, 128> classes{};
    for (char32_t b = 0; b < 128; ++b) {
      if (isTagSpace(b)) classes[b] = AttributeClass::kSpace;
    }
    classes['/'] = AttributeClass::kSlash;
    classes['='] = AttributeClass::kEquals;
    classes['>'] = AttributeClass::kClose;
    return classes;
  }();
  return c < 128 ? kTable[c] : AttributeClass::kOther;
}

// Where an attribute name that goes on at s[j] may end: with sixteen bytes at hand, the
// first white space, "/", "=" or ">" among them (or the sixteenth); otherwise j. The
// loop after it reads on from there.
template <typename Char>
std::size_t nameEndHint(const Char*, std::size_t j, std::size_t) {
  return j;
}

#if defined(__SSE2__)
template <>
std::size_t nameEndHint(const unsigned char* s, std::size_t j, std::size_t n) {
  if (n - j < 16) return j;
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + j));
  const auto is = [&v](char c) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(c)); };
  // The tag spaces are \t \n \f \r and " ": 9, 10, 12, 13 and 32.
  const __m128i low = _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8(8)), _mm_cmplt_epi8(v, _mm_set1_epi8(14)));
  const __m128i space = _mm_or_si128(_mm_andnot_si128(is('\v'), low), is(' '));
  const __m128i stops = _mm_or_si128(_mm_or_si128(space, is('/')), _mm_or_si128(is('='), is('>')));
  const auto mask = static_cast<unsigned>(_mm_movemask_epi8(stops));
  return j + (mask == 0 ? 16 : static_cast<std::size_t>(__builtin_ctz(mask)));
}
#endif

// The offset of the ">" that ends a tag whose name ends at s[j], its attributes read as
// the attribute states read them (a quoted value at once); 0 when the piece ends first.
template <typename Char>
std::size_t tagCloseAfterName(const Char* s, std::size_t j, std::size_t n) {
  // The attribute states, each as a loop of its own over the characters it keeps.
  for (;;) {
    AttributeClass k = AttributeClass::kOther;
    // Before a name: white space and "/".
    while (j < n && ((k = attributeClass(s[j])) == AttributeClass::kSpace || k == AttributeClass::kSlash)) ++j;
    if (j >= n) return 0;
    if (k == AttributeClass::kClose) return j;
    // The name: its first character whatever it is, then up to white space, "/", "=", ">".
    ++j;
    j = nameEndHint(s, j, n);
    while (j < n && (k = attributeClass(s[j])) == AttributeClass::kOther) ++j;
    if (j >= n) return 0;
    if (k == AttributeClass::kSpace) {  // after the name
      while (j < n && (k = attributeClass(s[j])) == AttributeClass::kSpace) ++j;
      if (j >= n) return 0;
      if (k == AttributeClass::kOther) continue;  // the next name begins here
    }
    if (k == AttributeClass::kClose) return j;
    ++j;
    if (k == AttributeClass::kSlash) continue;
    // After "=": the value.
    while (j < n && attributeClass(s[j]) == AttributeClass::kSpace) ++j;
    if (j >= n) return 0;
    const char32_t c = s[j];
    if (c == '>') return j;
    if (c == '"' || c == '\'') {
      j = findCharacter(s, j + 1, n, c);
      if (j >= n) return 0;
      ++j;
      continue;
    }
    while (j < n && (k = attributeClass(s[j])) != AttributeClass::kSpace && k != AttributeClass::kClose) ++j;
    if (j >= n) return 0;
    if (k == AttributeClass::kClose) return j;
    ++j;
  }
}

// A start or end tag at s[i] == "<" that is read whole within s[i, n) and whose name
// asks nothing of the reader but, perhaps, a space (`separating`): its attributes are
// skipped as the attribute states read them, quoted values at once. Returns the offset
// after its ">", or 0 when the tag must go through the states (other markup, a name
// that matters, a tag that the piece cuts).
template <typename Char>
std::size_t skipPlainTag(const Char* s, std::size_t i, std::size_t n, bool& separating) {
  std::size_t j = i + 1;
  const bool endTag = j < n && s[j] == '/';
  if (endTag) ++j;
  if (j >= n || !isAsciiAlpha(s[j])) return 0;
  // The name as the reader lower-cases it; one longer than any listed matches none.
  PackedName name;
  const std::size_t nameStart = j;
  j = packTagName(s, j, n, name);
  if (j >= n) return 0;
  const unsigned traits = j - nameStart > 10 ? 0 : tagTraits(name);
  if ((traits & (endTag ? kActsOnEnd : kActsOnStart)) != 0) return 0;
  const std::size_t close = tagCloseAfterName(s, j, n);
  if (close == 0) return 0;
  separating = (traits & kSeparating) != 0;
  return close + 1;
}

// The first ">", '"' or "'" in s[k, n), or n.
template <typename Char>
std::size_t findTagStop(const Char* s, std::size_t k, std::size_t n) {
  while (k < n && s[k] != '>' && s[k] != '"' && s[k] != '\'') ++k;
  return k;
}

#if defined(__SSE2__)
template <>
std::size_t findTagStop(const unsigned char* s, std::size_t k, std::size_t n) {
  for (; k + 16 <= n; k += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + k));
    const __m128i stops = _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('>')),
                                       _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\''))));
    const auto hits = static_cast<unsigned>(_mm_movemask_epi8(stops));
    if (hits != 0) return k + static_cast<std::size_t>(__builtin_ctz(hits));
  }
  while (k < n && s[k] != '>' && s[k] != '"' && s[k] != '\'') ++k;
  return k;
}
#endif

// A start or end tag at s[i] == "<" (its name begun, four characters at least in the
// piece) whose space, if its name separates, changes nothing: skipped when its name
// cannot be one that acts (by its first two letters; only template acts on its end), at
// its ">" when no quote comes before it, else as the attribute states read it. Returns
// the offset after its ">", or 0 when the tag must go through skipPlainTag or the states.
template <typename Char>
[[gnu::always_inline]] inline std::size_t skimTag(const Char* s, std::size_t i, std::size_t n) {
  const bool endTag = s[i + 1] == '/';
  const char32_t first = s[i + 1 + (endTag ? 1 : 0)];
  // The first two letters of every name that acts: me, no, sc, st, te, ti.
  const char32_t second = s[i + 2 + (endTag ? 1 : 0)];
  const char32_t pair = (first | 0x20) << 8 | (second < 128 ? second | 0x20 : 0);
  const auto is = [pair](const char (&two)[3]) {
    return pair == (static_cast<char32_t>(two[0]) << 8 | static_cast<char32_t>(two[1]));
  };
  if (endTag ? is("te") : (is("me") || is("no") || is("sc") || is("st") || is("te") || is("ti"))) {
    bool separating = false;
    return skipPlainTag(s, i, n, separating);
  }
  const std::size_t k = findTagStop(s, i + 2, n);
  if (k < n && s[k] == '>') return k + 1;
  // A quote first: the attributes are read as the states read them.
  const std::size_t close = tagCloseAfterName(s, skipName(s, i + 2 + (endTag ? 1 : 0), n, false), n);
  return close == 0 ? 0 : close + 1;
}

// With the body text dropped and the reader in the data state: skips text and every
// start or end tag that asks nothing of the reader, up to the first "<" that must go
// through skipPlainTag or the states, or n. A tag whose name cannot be one that acts (by
// its first two letters; only template acts on its end) and that holds no quote before
// its ">" ends there, whatever else it holds; a "<" that opens no markup is text. Separating tags are skipped without their space: for a reader
// whose body has not begun, where the space changes nothing.
template <typename Char>
std::size_t skimMarkup(const Char* s, std::size_t i, std::size_t n) {
  for (;;) {
    i = findCharacter(s, i, n, U'<');
    if (n - i < 4) return i;  // the states see a "<" at the end of the piece
    const char32_t next = s[i + 1];
    const bool endTag = next == '/';
    if (!isAsciiAlpha(s[i + 1 + (endTag ? 1 : 0)])) {
      if (endTag || next == '!' || next == '?') return i;
      ++i;  // "<" as text
      continue;
    }
    const std::size_t after = skimTag(s, i, n);
    if (after == 0) return i;
    i = after;
  }
}

// Text whose white-space runs become one space, without one at either end.
class CollapsedText {
 public:
  void add(char32_t c, std::u32string& out, std::size_t limit) {
    if (isVisibleSpace(c)) {
      pendingSpace_ = !out.empty();
      return;
    }
    if (out.size() + (pendingSpace_ ? 2 : 1) > limit) return;
    if (pendingSpace_) out.push_back(U' ');
    pendingSpace_ = false;
    out.push_back(c);
  }
  void space(const std::u32string& out) { pendingSpace_ = !out.empty(); }
  void reset() { pendingSpace_ = false; }

 private:
  bool pendingSpace_ = false;
};

std::u32string collapsed(std::u32string_view text) {
  std::u32string out;
  CollapsedText collapse;
  for (char32_t c : text) collapse.add(c, out, kMetaTextLimit);
  return out;
}

}  // namespace

bool isVisibleSpace(char32_t c) { return isTagSpace(c) || c == 0xA0; }

namespace {

// ASCII bytes in a row from which a reader that decodes reads the bytes themselves.
constexpr std::size_t kAsciiRun = 256;

// Where in `bytes`, which begin with fewer than kAsciiRun ASCII bytes, a run of at least
// kAsciiRun ASCII bytes begins (or up to fifteen bytes before), or bytes.size().
std::size_t longAsciiRunAt(std::string_view bytes) {
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t runStart = 0;
  for (std::size_t i = 0; i + 16 <= bytes.size(); i += 16) {
    // Inline: this looks at every byte between two long runs.
#if defined(__SSE2__)
    const bool ascii = _mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i))) == 0;
#else
    const bool ascii = isAscii(s + i, 16);
#endif
    if (!ascii) {
      runStart = i + 16;
    } else if (i + 16 - runStart >= kAsciiRun && runStart > 0) {
      return runStart;
    }
  }
  return bytes.size();
}

}  // namespace

std::size_t Latin1Decoder::decode(std::string_view bytes, char32_t* out) {
  for (std::size_t i = 0; i < bytes.size(); ++i) out[i] = static_cast<unsigned char>(bytes[i]);
  return bytes.size();
}

namespace {

// Decodes, as decodeLenient reads them, the characters of text[0, size) that begin
// before `before` into `out`; returns how many, and the bytes they take in `used`.
std::size_t decodeLeniently(const unsigned char* text, std::size_t size, std::size_t before, char32_t* out,
                            std::size_t& used) {
  std::size_t count = 0, at = 0;
  while (at < before) {
    const DecodedChar c = decodeLenient(text + at, size - at);
    out[count++] = c.codePoint;
    at += c.length;
  }
  used = at;
  return count;
}

}  // namespace

std::size_t Utf8Decoder::decode(std::string_view bytes, char32_t* out) {
  // A piece is decoded where it lies; only a sequence cut at a piece's end is held and
  // the next piece joined to it.
  std::string_view text = bytes;
  if (!held_.empty()) {
    held_.append(bytes);
    text = held_;
  }
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t usable = text.size() - unfinishedTail(p, text.size());
  std::size_t used = 0;
  const std::size_t count = decodeLeniently(p, usable, usable, out, used);
  held_ = std::string(text.substr(usable));
  return count;
}

std::size_t Utf8Decoder::finish(char32_t* out) {
  std::size_t used = 0;
  const std::size_t count =
      decodeLeniently(reinterpret_cast<const unsigned char*>(held_.data()), held_.size(), held_.size(), out, used);
  held_.clear();
  return count;
}

struct VisibleTextReader::Impl {
  TextDecoder& decoder;
  TextSink sink;
  // One decoded block (not a string: it is written whole each time, never cleared).
  std::unique_ptr<char32_t[]> characters{new char32_t[kDecodeBlock + TextDecoder::kHeldBytes]};

  State state = State::kData;
  State rawReturn = State::kData;   // the text state a "<" in raw text came from
  State referenceReturn = State::kData;
  Target rcdataTarget = Target::kNowhere;
  std::string_view rawElement;      // the element whose end tag ends the raw text

  // Body text.
  std::array<char32_t, kSinkBlock + 1> body;  // not yet handed to the sink
  std::size_t bodyLength = 0;
  bool bodyStarted = false;
  bool bodySpacePending = false;
  bool countOnly = false;        // see VisibleTextReader::countWordsOnly
  // The bytes being read are UTF-8 (Utf8Decoder): the characters of kept text are
  // decoded where they are kept; a sequence cut by the end of a piece waits in heldUtf8.
  bool utf8Bytes = false;
  unsigned char heldUtf8[TextDecoder::kHeldBytes] = {};
  std::size_t heldUtf8Count = 0;
  std::uint64_t wordsCounted = 0;
  std::size_t templateDepth = 0;

  // The tag being read.
  ShortName tagName;
  bool endTag = false;
  bool metaTag = false;
  ShortName attributeName;
  Slot slot = kNoSlot;
  std::array<bool, kSlotCount> slotSeen{};
  std::array<std::u32string, kSlotCount> slotValue;

  ShortName rawBuffer;         // the name after "</" in raw text
  std::u32string rawOriginal;  // the same as written, for rcdata text
  ShortName scriptBuffer;      // for the double-escaped script states

  std::u32string reference;    // what follows "&" so far
  std::uint64_t referenceValue = 0;

  // Fields.
  std::optional<std::u32string> title;
  CollapsedText titleCollapse;
  bool descriptionSeen = false;
  bool ogDescriptionSeen = false;
  std::u32string primaryDescription;
  std::u32string ogDescription;
  std::optional<std::u32string> description;
  std::u32string robots;
  std::u32string sitesearch;
  bool finished = false;  // the fields belong to the document just finished
  bool discardBody = false;  // see VisibleTextReader::discardBody

  Impl(TextDecoder& d, TextSink s) : decoder(d), sink(std::move(s)) {}

  void resetDocument() {
    state = State::kData;
    heldUtf8Count = 0;
    rcdataTarget = Target::kNowhere;
    bodyLength = 0;
    bodyStarted = false;
    bodySpacePending = false;
    wordsCounted = 0;
    templateDepth = 0;
    title.reset();
    titleCollapse.reset();
    descriptionSeen = ogDescriptionSeen = false;
    primaryDescription.clear();
    ogDescription.clear();
    robots.clear();
    sitesearch.clear();
    description.reset();
    finished = false;
    discardBody = false;
  }

  // --- text output -----------------------------------------------------------------

  void bodyCharacter(char32_t c) { bodyRun(&c, 1, 1); }

  // A run of characters, none of them markup. The sink is given the text whenever a
  // block is full (one non-space character, and the space before it, may pass the mark).
  template <typename Char>
  void bodyRun(const Char* s, std::size_t n, std::size_t readable) {
    if (templateDepth > 0 || discardBody) return;
    if (countOnly) {
      countRun(s, n, readable);
      return;
    }
    char32_t* out = body.data();
    std::size_t length = bodyLength;
    bool pending = bodySpacePending;
    bool started = bodyStarted;
    for (std::size_t i = 0; i < n; ++i) {
#if defined(__SSE2__)
      // Sixteen characters at a time while the block is far from full: the characters
      // before the first space (or control character) are copied as they are. Those
      // past the run are read (`readable` of them are) but not kept, nor a space that
      // ends the run.
      if (readable - i >= 16 && length + 17 < kSinkBlock) {
        char32_t* into = out + length + (pending ? 1 : 0);
        std::size_t plain;
        if constexpr (std::is_same_v<Char, unsigned char>) {
          plain = utf8Bytes ? copySixteenAscii(s + i, into) : copySixteen(s + i, into);
        } else {
          plain = copySixteen(s + i, into);
        }
        if (plain > n - i) {
          plain = n - i;
          if (s[i + plain - 1] == ' ') --plain;
        }
        if (plain > 0) {
          if (pending) out[length++] = U' ';
          pending = false;
          started = true;
          length += plain;
          i += plain - 1;
          continue;
        }
      }
#endif
      const char32_t c = s[i];
      if constexpr (std::is_same_v<Char, unsigned char>) {
        if (utf8Bytes && c >= 0x80) {
          // A character above ASCII, and the rest of its word: decoded up to white space,
          // a control character or the run's end.
          DecodedChar decoded = decodeUtf8At(s + i, n - i);
          if (decoded.codePoint == 0xA0) {
            pending = started;
            i += decoded.length - 1;
            continue;
          }
          if (pending) out[length++] = U' ';
          pending = false;
          started = true;
          out[length++] = decoded.codePoint;
          i += decoded.length;
          while (i < n && length < kSinkBlock) {
            const unsigned char b = s[i];
            if (b < 0x80) {
              if (b <= 0x20) break;
              out[length++] = b;
              ++i;
              continue;
            }
            decoded = decodeUtf8At(s + i, n - i);
            if (decoded.codePoint == 0xA0) break;
            out[length++] = decoded.codePoint;
            i += decoded.length;
          }
          if (length >= kSinkBlock) {
            sink(std::u32string_view(out, length));
            length = 0;
          }
          --i;  // the loop steps to the character after the word
          continue;
        }
      }
      if (isVisibleSpace(c)) {
        pending = started;
        continue;
      }
      if (pending) out[length++] = U' ';
      pending = false;
      started = true;
      out[length++] = c;
      if (length >= kSinkBlock) {
        sink(std::u32string_view(out, length));
        length = 0;
      }
    }
    bodyLength = length;
    bodySpacePending = pending;
    bodyStarted = started;
  }
  // What bodyRun gives the sink, counted: a word begins at each character that is not
  // white space and comes first or after white space (written as one space).
  // `readable` characters may be read (those past `n` are not counted).
  template <typename Char>
  void countRun(const Char* s, std::size_t n, std::size_t readable) {
    bool afterSpace = bodySpacePending || !bodyStarted;
    // One character at s[i]; returns where the next begins.
    const auto countOne = [&](std::size_t i) {
      char32_t c = s[i];
      std::size_t length = 1;
      if constexpr (std::is_same_v<Char, unsigned char>) {
        if (utf8Bytes && c >= 0x80) {
          const DecodedChar decoded = decodeUtf8At(s + i, n - i);
          c = decoded.codePoint;
          length = decoded.length;
        }
      }
      if (isTagSpace(c) || c == 0xA0) {
        afterSpace = true;
      } else {
        wordsCounted += afterSpace ? 1 : 0;
        afterSpace = false;
        bodyStarted = true;
      }
      return i + length;
    };
    std::size_t i = 0;
#if defined(__SSE2__)
    if constexpr (std::is_same_v<Char, unsigned char>) {
      // Sixteen at a time: a word begins where white space (or the run's start, after
      // white space) is followed by another byte. The white space: 9, 10, 12, 13, 32, 0xA0.
      // UTF-8 that is not ASCII is read a character at a time, to the sixteenth byte.
      while (i < n && readable - i >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
        if (utf8Bytes && _mm_movemask_epi8(v) != 0) {
          for (const std::size_t stop = std::min(n, i + 16); i < stop;) i = countOne(i);
          continue;
        }
        const auto is = [&v](char c) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(c)); };
        const __m128i low = _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8(8)), _mm_cmplt_epi8(v, _mm_set1_epi8(14)));
        const __m128i space = _mm_or_si128(_mm_andnot_si128(is('\v'), low), _mm_or_si128(is(' '), is('\xA0')));
        const std::size_t count = std::min<std::size_t>(16, n - i);
        const unsigned in = count == 16 ? 0xFFFFu : (1u << count) - 1;
        const auto spaces = static_cast<unsigned>(_mm_movemask_epi8(space)) & in;
        const unsigned others = ~spaces & in;
        wordsCounted += bitCount(others & (spaces << 1 | (afterSpace ? 1u : 0u)));
        if (others != 0) bodyStarted = true;
        afterSpace = (spaces >> (count - 1) & 1u) != 0;
        i += 16;
      }
    }
#endif
    while (i < n) i = countOne(i);
    bodySpacePending = bodyStarted && afterSpace;
  }
  void bodySpace() { bodySpacePending = bodyStarted; }
  void flushBody() {
    if (bodyLength > 0) sink(std::u32string_view(body.data(), bodyLength));
    bodyLength = 0;
  }

  void rcdataCharacter(char32_t c) {
    if (rcdataTarget == Target::kBody) {
      bodyCharacter(c);
    } else if (rcdataTarget == Target::kTitle) {
      titleCollapse.add(c, *title, kMetaTextLimit);
    }
  }

  void rcdataText(std::u32string_view text) {
    for (char32_t c : text) rcdataCharacter(c);
  }

  // A character of the text that a character reference returns to.
  void referenceCharacter(char32_t c) {
    switch (referenceReturn) {
      case State::kData: bodyCharacter(c); break;
      case State::kRcdata: rcdataCharacter(c); break;
      default: attributeCharacter(c); break;
    }
  }
  void referenceText(std::u32string_view text) {
    for (char32_t c : text) referenceCharacter(c);
  }

  void attributeCharacter(char32_t c) {
    if (slot != kNoSlot && slotValue[slot].size() < kMetaTextLimit) slotValue[slot].push_back(c);
  }

  // --- tags --------------------------------------------------------------------------

  void startTag(bool end) {
    tagName.clear();
    endTag = end;
    metaTag = false;
    slot = kNoSlot;
    slotSeen.fill(false);
  }
  void tagNameDone() { metaTag = !endTag && tagName == "meta" && templateDepth == 0; }

  void attributeNameDone() {
    slot = kNoSlot;
    if (!metaTag) return;
    Slot named = attributeName == "name"       ? kName
                 : attributeName == "property" ? kProperty
                 : attributeName == "content"  ? kContent
                                               : kNoSlot;
    if (named == kNoSlot || slotSeen[named]) return;  // the first of the same name counts
    slotSeen[named] = true;
    slotValue[named].clear();
    slot = named;
  }

  void enterRaw(State text, std::string_view element) {
    state = text;
    rawElement = element;
  }

  // The tag is complete (its ">" read).
  void tagDone() {
    state = State::kData;
    const std::string_view name = tagName.view();
    if (isSeparatingTag(name)) bodySpace();
    if (endTag) {
      if (name == "template" && templateDepth > 0) --templateDepth;
      return;
    }
    if (metaTag) metaDone();
    if (name == "script") {
      enterRaw(State::kScriptData, "script");
    } else if (name == "style" || name == "noscript") {
      enterRaw(State::kRawtext, name == "style" ? "style" : "noscript");
    } else if (name == "template") {
      ++templateDepth;
    } else if (name == "title") {
      enterRaw(State::kRcdata, "title");
      rcdataTarget = Target::kNowhere;
      if (!title && templateDepth == 0) {
        title.emplace();
        titleCollapse.reset();
        rcdataTarget = Target::kTitle;
      }
    } else if (name == "textarea") {
      enterRaw(State::kRcdata, "textarea");
      rcdataTarget = Target::kBody;
    }
  }

  std::u32string_view attribute(Slot which) const {
    return slotSeen[which] ? std::u32string_view(slotValue[which]) : std::u32string_view();
  }

  void metaDone() {
    const std::u32string_view name = attribute(kName);
    const std::u32string_view property = attribute(kProperty);
    const std::u32string_view content = attribute(kContent);
    if (!descriptionSeen && equalsIgnoringAsciiCase(name, "description")) {
      descriptionSeen = true;
      primaryDescription = collapsed(content);
    }
    if (!ogDescriptionSeen && (equalsIgnoringAsciiCase(property, "og:description") ||
                               equalsIgnoringAsciiCase(name, "og:description"))) {
      ogDescriptionSeen = true;
      ogDescription = collapsed(content);
    }
    if (equalsIgnoringAsciiCase(name, "robots")) appendDirectives(robots, content);
    if (equalsIgnoringAsciiCase(name, "sitesearch")) appendDirectives(sitesearch, content);
  }

  static void appendDirectives(std::u32string& all, std::u32string_view content) {
    if (all.size() + content.size() + 1 > kMetaTextLimit) return;
    if (!all.empty()) all.push_back(U',');
    all.append(content);
  }

  // --- character references ----------------------------------------------------------

  void beginReference(State returnTo) {
    referenceReturn = returnTo;
    reference.clear();
    state = State::kCharacterReference;
  }
  bool inAttribute() const {
    return referenceReturn != State::kData && referenceReturn != State::kRcdata;
  }

  // Decides the named reference collected so far; `next` is the character after it
  // (0 at the end of the document).
  void resolveNamed(char32_t next) {
    std::string name(reference.begin(), reference.end());  // ASCII letters, digits, ";"
    const NamedReference* match = longestNamedReference(name);
    if (match != nullptr && inAttribute() && match->name.back() != ';') {
      const char32_t after = match->name.size() < reference.size()
                                 ? reference[match->name.size()] : next;
      if (after == '=' || isAsciiAlnum(after)) match = nullptr;  // left as written
    }
    if (match == nullptr) {
      referenceCharacter(U'&');
      referenceText(reference);
    } else {
      referenceCharacter(match->codePoints[0]);
      if (match->codePoints[1] != 0) referenceCharacter(match->codePoints[1]);
      referenceText(std::u32string_view(reference).substr(match->name.size()));
    }
    state = referenceReturn;
  }

  void numericDone() {
    referenceCharacter(numericReference(referenceValue));
    state = referenceReturn;
  }

  void accumulate(unsigned base, unsigned digit) {
    if (referenceValue <= 0x10FFFF) referenceValue = referenceValue * base + digit;
  }

  // --- the tokenizer -----------------------------------------------------------------

  // The character at s[i] of text that is kept; with UTF-8 bytes, decoded, and i moved to
  // its last byte.
  template <typename Char>
  char32_t keptCharacter(const Char* s, std::size_t& i, std::size_t n) const {
    if constexpr (std::is_same_v<Char, unsigned char>) {
      if (utf8Bytes && s[i] >= 0x80) {
        const DecodedChar decoded = decodeUtf8At(s + i, n - i);
        i += decoded.length - 1;
        return decoded.codePoint;
      }
    }
    return s[i];
  }

  // Reads UTF-8 bytes, holding a sequence cut by their end.
  void feedUtf8(std::string_view bytes);

  // Reads characters: decoded ones, or bytes that are characters as they are.
  template <typename Char>
  void process(const Char* s, std::size_t n);
  void endOfDocument();
};

template <typename Char>
void VisibleTextReader::Impl::process(const Char* s, std::size_t n) {
  std::size_t i = 0;
  while (i < n) {
    const char32_t c = s[i];
    switch (state) {
      case State::kData: {
        if (discardBody) {
          // A reference here gives text and no markup: only the next "<" matters.
          i = bodyStarted ? findCharacter(s, i, n, U'<') : skimMarkup(s, i, n);
          if (i == n) continue;
        }
        // Text, frequent references and tags that ask nothing, one after another (with
        // the body dropped, one: the skim goes on after it); the first that needs the
        // states is taken below, at i == start.
        const std::size_t start = i;
        do {
          if (s[i] == '<') {
            // Counted words: after white space (or before any text) a tag's space changes
            // nothing, and its name need not be looked up.
            if (countOnly && (bodySpacePending || !bodyStarted) && n - i >= 4 &&
                isAsciiAlpha(s[i + 1 + (s[i + 1] == '/' ? 1 : 0)])) {
              if (const std::size_t after = skimTag(s, i, n)) {
                i = after;
                continue;
              }
            }
            bool separating = false;
            const std::size_t after = skipPlainTag(s, i, n, separating);
            if (after == 0) break;
            if (separating) bodySpace();
            i = after;
          } else if (s[i] == '&') {
            char32_t decoded = 0;
            const std::size_t length = frequentReference(s, i, n, decoded);
            if (length == 0) break;
            bodyCharacter(decoded);
            i += length;
          } else {
            const std::size_t end = findTextEnd(s, i + 1, n);
            bodyRun(s + i, end - i, n - i);
            i = end;
          }
        } while (i < n && !discardBody);
        if (i != start) continue;
        if (s[i] == '<') {
          state = State::kTagOpen;
        } else {
          beginReference(State::kData);
        }
        break;
      }

      case State::kTagOpen:
        if (c == '!') {
          state = State::kMarkupDeclaration;
        } else if (c == '/') {
          state = State::kEndTagOpen;
        } else if (isAsciiAlpha(c)) {
          startTag(false);
          state = State::kTagName;
          continue;
        } else if (c == '?') {
          state = State::kBogusComment;
        } else {
          bodyCharacter(U'<');
          state = State::kData;
          continue;
        }
        break;

      case State::kEndTagOpen:
        if (isAsciiAlpha(c)) {
          startTag(true);
          state = State::kTagName;
          continue;
        }
        state = c == '>' ? State::kData : State::kBogusComment;
        if (c != '>') continue;
        break;

      case State::kTagName:
        if (continuesName(c, false)) {
          i = appendName(tagName, s, i, n, false);
          continue;
        }
        if (isTagSpace(c)) {
          tagNameDone();
          state = State::kBeforeAttrName;
        } else if (c == '/') {
          tagNameDone();
          state = State::kSelfClosing;
        } else if (c == '>') {
          tagNameDone();
          tagDone();
        } else {
          tagName.append(c);
        }
        break;

      case State::kBeforeAttrName:
        if (isTagSpace(c)) break;
        if (c == '/' || c == '>') {
          state = State::kAfterAttrName;
          continue;
        }
        attributeName.clear();
        slot = kNoSlot;
        state = State::kAttrName;
        if (c == '=') attributeName.append(c); else continue;
        break;

      case State::kAttrName:
        if (continuesName(c, true)) {
          // Only a meta element's attribute names are read.
          i = metaTag ? appendName(attributeName, s, i, n, true) : skipName(s, i, n, true);
          continue;
        }
        if (isTagSpace(c) || c == '/' || c == '>') {
          attributeNameDone();
          state = State::kAfterAttrName;
          continue;
        }
        if (c == '=') {
          attributeNameDone();
          state = State::kBeforeAttrValue;
        } else {
          attributeName.append(c);
        }
        break;

      case State::kAfterAttrName:
        if (isTagSpace(c)) break;
        if (c == '/') {
          state = State::kSelfClosing;
        } else if (c == '=') {
          state = State::kBeforeAttrValue;
        } else if (c == '>') {
          tagDone();
        } else {
          attributeName.clear();
          slot = kNoSlot;
          state = State::kAttrName;
          continue;
        }
        break;

      case State::kBeforeAttrValue:
        if (isTagSpace(c)) break;
        if (c == '"') {
          state = State::kAttrValueDouble;
        } else if (c == '\'') {
          state = State::kAttrValueSingle;
        } else if (c == '>') {
          tagDone();
        } else {
          state = State::kAttrValueUnquoted;
          continue;
        }
        break;

      case State::kAttrValueDouble:
      case State::kAttrValueSingle: {
        const char32_t quote = state == State::kAttrValueDouble ? U'"' : U'\'';
        if (slot == kNoSlot) {  // a value nobody reads: only its end matters
          i = findCharacter(s, i, n, quote);
          if (i == n) continue;
          state = State::kAfterAttrValueQuoted;
        } else if (c == quote) {
          state = State::kAfterAttrValueQuoted;
        } else if (c == '&') {
          beginReference(state);
        } else {
          attributeCharacter(keptCharacter(s, i, n));
        }
        break;
      }

      case State::kAttrValueUnquoted:
        if (slot == kNoSlot && continuesName(c, false)) {  // a value nobody reads
          i = skipName(s, i, n, false);
          continue;
        }
        if (isTagSpace(c)) {
          state = State::kBeforeAttrName;
        } else if (c == '&' && slot != kNoSlot) {
          beginReference(state);
        } else if (c == '>') {
          tagDone();
        } else {
          attributeCharacter(keptCharacter(s, i, n));
        }
        break;

      case State::kAfterAttrValueQuoted:
        if (isTagSpace(c)) {
          state = State::kBeforeAttrName;
        } else if (c == '/') {
          state = State::kSelfClosing;
        } else if (c == '>') {
          tagDone();
        } else {
          state = State::kBeforeAttrName;
          continue;
        }
        break;

      case State::kSelfClosing:
        if (c == '>') {
          tagDone();
        } else {
          state = State::kBeforeAttrName;
          continue;
        }
        break;

      case State::kMarkupDeclaration:
        // "<!--" opens a comment; a doctype, "<![CDATA[" and anything else run to ">".
        state = c == '-' ? State::kMarkupDeclarationDash : State::kBogusComment;
        if (c != '-') continue;
        break;

      case State::kMarkupDeclarationDash:
        state = c == '-' ? State::kCommentStart : State::kBogusComment;
        if (c != '-') continue;
        break;

      case State::kBogusComment:
        i = findCharacter(s, i, n, U'>');
        if (i == n) continue;
        state = State::kData;
        break;

      case State::kCommentStart:      // "<!-->" and "<!--->" are whole comments
      case State::kCommentStartDash:
        if (c == '-') {
          state = state == State::kCommentStart ? State::kCommentStartDash : State::kCommentEnd;
        } else if (c == '>') {
          state = State::kData;
        } else {
          state = State::kComment;
          continue;
        }
        break;

      case State::kComment:
        i = findCharacter(s, i, n, U'-');
        if (i == n) continue;
        state = State::kCommentEndDash;
        break;

      case State::kCommentEndDash:
        state = c == '-' ? State::kCommentEnd : State::kComment;
        if (c != '-') continue;
        break;

      case State::kCommentEnd:
        if (c == '>') {
          state = State::kData;
        } else if (c == '!') {
          state = State::kCommentEndBang;
        } else if (c != '-') {
          state = State::kComment;
          continue;
        }
        break;

      case State::kCommentEndBang:
        if (c == '-') {
          state = State::kCommentEndDash;
        } else if (c == '>') {
          state = State::kData;
        } else {
          state = State::kComment;
          continue;
        }
        break;

      case State::kRcdata:
        if (c == '<') {
          rawReturn = State::kRcdata;
          state = State::kRawLessThan;
        } else if (c == '&') {
          beginReference(State::kRcdata);
        } else {
          rcdataCharacter(keptCharacter(s, i, n));
        }
        break;

      case State::kRawtext:
      case State::kScriptData:
        i = findCharacter(s, i, n, U'<');
        if (i == n) continue;
        rawReturn = state;
        state = State::kRawLessThan;
        break;

      case State::kRawLessThan:
        if (c == '/') {
          rawBuffer.clear();
          rawOriginal.clear();
          state = State::kRawEndTagOpen;
        } else if (c == '!' && rawReturn == State::kScriptData) {
          state = State::kScriptEscapeStart;
        } else {
          if (rawReturn == State::kRcdata) rcdataCharacter(U'<');
          state = rawReturn;
          continue;
        }
        break;

      case State::kRawEndTagOpen:
        if (isAsciiAlpha(c)) {
          state = State::kRawEndTagName;
        } else {
          if (rawReturn == State::kRcdata) rcdataText(U"</");
          state = rawReturn;
        }
        continue;

      case State::kRawEndTagName:
        if (isAsciiAlpha(c) && rawOriginal.size() < rawElement.size()) {
          rawBuffer.append(c);
          rawOriginal.push_back(c);
          break;
        }
        if ((isTagSpace(c) || c == '/' || c == '>') && rawBuffer == rawElement) {
          startTag(true);
          for (char letter : rawElement) tagName.append(static_cast<unsigned char>(letter));
          state = State::kTagName;
          continue;
        }
        if (rawReturn == State::kRcdata) {
          rcdataText(U"</");
          rcdataText(rawOriginal);
        }
        state = rawReturn;
        continue;

      case State::kScriptEscapeStart:
        state = c == '-' ? State::kScriptEscapeStartDash : State::kScriptData;
        if (c != '-') continue;
        break;

      case State::kScriptEscapeStartDash:
        state = c == '-' ? State::kScriptEscapedDashDash : State::kScriptData;
        if (c != '-') continue;
        break;

      case State::kScriptEscaped:
      case State::kScriptEscapedDash:
      case State::kScriptEscapedDashDash:
        state = afterEscapedCharacter(state, c, State::kScriptEscaped);
        break;

      case State::kScriptEscapedLessThan:
        if (c == '/') {
          rawBuffer.clear();
          rawOriginal.clear();
          rawReturn = State::kScriptEscaped;
          state = State::kRawEndTagOpen;
        } else if (isAsciiAlpha(c)) {
          scriptBuffer.clear();
          state = State::kScriptDoubleEscapeStart;
          continue;
        } else {
          state = State::kScriptEscaped;
          continue;
        }
        break;

      case State::kScriptDoubleEscapeStart:
      case State::kScriptDoubleEscapeEnd: {
        const bool starting = state == State::kScriptDoubleEscapeStart;
        if (isTagSpace(c) || c == '/' || c == '>') {
          const bool script = scriptBuffer == "script";
          state = (script == starting) ? State::kScriptDoubleEscaped : State::kScriptEscaped;
        } else if (isAsciiAlpha(c)) {
          scriptBuffer.append(c);
        } else {
          state = starting ? State::kScriptEscaped : State::kScriptDoubleEscaped;
          continue;
        }
        break;
      }

      case State::kScriptDoubleEscaped:
      case State::kScriptDoubleEscapedDash:
      case State::kScriptDoubleEscapedDashDash:
        state = afterEscapedCharacter(state, c, State::kScriptDoubleEscaped);
        break;

      case State::kScriptDoubleEscapedLessThan:
        if (c == '/') {
          scriptBuffer.clear();
          state = State::kScriptDoubleEscapeEnd;
        } else {
          state = State::kScriptDoubleEscaped;
          continue;
        }
        break;

      case State::kCharacterReference:
        if (isAsciiAlnum(c)) {
          state = State::kNamedReference;
          continue;
        }
        if (c == '#') {
          reference.push_back(c);
          referenceValue = 0;
          state = State::kNumericReference;
          break;
        }
        referenceCharacter(U'&');
        state = referenceReturn;
        continue;

      case State::kNamedReference:
        if (reference.size() < kLongestReferenceName && (isAsciiAlnum(c) || c == ';')) {
          reference.push_back(c);
          ++i;
          if (c == ';') resolveNamed(0);  // the ";" is in the name; nothing after counts
          continue;
        }
        resolveNamed(c);
        continue;

      case State::kNumericReference:
        if (c == 'x' || c == 'X') {
          reference.push_back(c);
          state = State::kHexStart;
          break;
        }
        state = State::kDecimalStart;
        continue;

      case State::kHexStart:
      case State::kDecimalStart: {
        const bool hex = state == State::kHexStart;
        if (hex ? isHexDigit(c) : isAsciiDigit(c)) {
          state = hex ? State::kHex : State::kDecimal;
        } else {
          referenceCharacter(U'&');
          referenceText(reference);
          state = referenceReturn;
        }
        continue;
      }

      case State::kHex:
      case State::kDecimal:
        if (state == State::kHex && isHexDigit(c)) {
          accumulate(16, isAsciiDigit(c) ? c - '0' : (c | 0x20) - 'a' + 10);
        } else if (state == State::kDecimal && isAsciiDigit(c)) {
          accumulate(10, c - '0');
        } else {
          numericDone();
          if (c != ';') continue;
        }
        break;
    }
    ++i;
  }
}

void VisibleTextReader::Impl::endOfDocument() {
  switch (state) {
    case State::kTagOpen:
      bodyCharacter(U'<');
      break;
    case State::kEndTagOpen:
      bodyCharacter(U'<');
      bodyCharacter(U'/');
      break;
    case State::kRawLessThan:
      if (rawReturn == State::kRcdata) rcdataCharacter(U'<');
      break;
    case State::kRawEndTagOpen:
    case State::kRawEndTagName:
      if (rawReturn == State::kRcdata) {
        rcdataText(U"</");
        rcdataText(rawOriginal);
      }
      break;
    case State::kCharacterReference:
      referenceCharacter(U'&');
      break;
    case State::kNamedReference:
      resolveNamed(0);
      break;
    case State::kNumericReference:
    case State::kHexStart:
    case State::kDecimalStart:
      referenceCharacter(U'&');
      referenceText(reference);
      break;
    case State::kHex:
    case State::kDecimal:
      numericDone();
      break;
    default:
      break;  // an open tag, comment or raw element: not text
  }
  flushBody();
  description.reset();
  if (!primaryDescription.empty()) {
    description = primaryDescription;
  } else if (!ogDescription.empty()) {
    description = ogDescription;
  }
}

VisibleTextReader::VisibleTextReader(TextDecoder& decoder, TextSink bodySink)
    : impl_(std::make_unique<Impl>(decoder, std::move(bodySink))) {}

VisibleTextReader::~VisibleTextReader() = default;

void VisibleTextReader::feed(std::string_view bytes) {
  Impl& r = *impl_;
  if (r.finished) {
    r.resetDocument();
  }
  if (r.decoder.bytesAreCharacters()) {
    r.process(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    bytes = {};
  } else if (r.decoder.bytesAreUtf8()) {
    r.feedUtf8(bytes);
    bytes = {};
  }
  const bool asciiAsBytes = r.decoder.asciiIsCharacters();
  while (!bytes.empty()) {
    std::size_t size = std::min(bytes.size(), kDecodeBlock);
    if (asciiAsBytes && r.decoder.holdsBytes()) {
      size = std::min(bytes.size(), std::size_t{16});  // ends the sequence held
    } else if (asciiAsBytes) {
      // A run of ASCII is read as its bytes when it is long or the rest of the piece;
      // the decoder gets what lies before the next long one.
      const std::size_t run = asciiPrefixLength(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
      if (run >= kAsciiRun || run == bytes.size()) {
        r.process(reinterpret_cast<const unsigned char*>(bytes.data()), run);
        bytes.remove_prefix(run);
        continue;
      }
      size = longAsciiRunAt(bytes.substr(0, size));
    }
    const std::string_view block = bytes.substr(0, size);
    bytes.remove_prefix(block.size());
    const std::size_t count = r.decoder.decode(block, r.characters.get());
    r.process(r.characters.get(), count);
  }
  r.flushBody();
}

void VisibleTextReader::discardBody(bool discard) {
  if (impl_->finished) impl_->resetDocument();
  impl_->flushBody();
  impl_->discardBody = discard;
}

bool VisibleTextReader::insideField() const {
  const Impl& r = *impl_;
  const auto fieldAt = [&r](State state) {
    switch (state) {
      case State::kTagOpen:
      case State::kEndTagOpen:
      case State::kTagName:
        return true;  // the name may yet be title or meta
      case State::kBeforeAttrName:
      case State::kAttrName:
      case State::kAfterAttrName:
      case State::kBeforeAttrValue:
      case State::kAttrValueDouble:
      case State::kAttrValueSingle:
      case State::kAttrValueUnquoted:
      case State::kAfterAttrValueQuoted:
      case State::kSelfClosing:
        // A meta element's attributes, or the start tag of the title to come.
        return r.metaTag || (!r.endTag && !r.title && r.templateDepth == 0 && r.tagName == "title");
      case State::kRcdata:
        return r.rcdataTarget == Target::kTitle;
      case State::kRawLessThan:
      case State::kRawEndTagOpen:
      case State::kRawEndTagName:
        return r.rawReturn == State::kRcdata && r.rcdataTarget == Target::kTitle;
      default:
        return false;
    }
  };
  const bool inReference = r.state >= State::kCharacterReference;
  return fieldAt(inReference ? r.referenceReturn : r.state);
}

void VisibleTextReader::countWordsOnly(bool count) {
  if (impl_->finished) impl_->resetDocument();
  impl_->flushBody();
  impl_->countOnly = count;
}

std::uint64_t VisibleTextReader::wordsCounted() const { return impl_->wordsCounted; }

void VisibleTextReader::Impl::feedUtf8(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t from = 0;
  if (heldUtf8Count > 0) {
    // The held sequence, with the bytes of this piece that may complete it: the
    // characters that begin in it are decoded, and the piece is read on after them.
    unsigned char joined[2 * TextDecoder::kHeldBytes];
    const std::size_t held = heldUtf8Count, taken = std::min<std::size_t>(bytes.size(), 3);
    std::memcpy(joined, heldUtf8, held);
    std::memcpy(joined + held, p, taken);
    const std::size_t size = held + taken;
    if (unfinishedTail(joined, size) == size) {  // still cut
      std::memcpy(heldUtf8, joined, size);
      heldUtf8Count = size;
      return;
    }
    char32_t decoded[TextDecoder::kHeldBytes];
    std::size_t used = 0;
    const std::size_t count = decodeLeniently(joined, size, held, decoded, used);
    heldUtf8Count = 0;
    process(decoded, count);
    from = used - held;
  }
  const std::size_t usable = bytes.size() - unfinishedTail(p + from, bytes.size() - from);
  utf8Bytes = true;
  process(p + from, usable - from);
  utf8Bytes = false;
  heldUtf8Count = bytes.size() - usable;
  std::memcpy(heldUtf8, p + usable, heldUtf8Count);
}

void VisibleTextReader::finish() {
  Impl& r = *impl_;
  if (r.finished) r.resetDocument();
  if (r.heldUtf8Count > 0) {
    // A sequence cut by the end of the document: its bytes as decodeLenient reads them.
    char32_t decoded[TextDecoder::kHeldBytes];
    std::size_t used = 0;
    const std::size_t count = decodeLeniently(r.heldUtf8, r.heldUtf8Count, r.heldUtf8Count, decoded, used);
    r.heldUtf8Count = 0;
    r.process(decoded, count);
  }
  const std::size_t count = r.decoder.bytesAreUtf8() ? 0 : r.decoder.finish(r.characters.get());
  r.process(r.characters.get(), count);
  r.endOfDocument();
  r.finished = true;
  r.discardBody = false;
}

const std::optional<std::u32string>& VisibleTextReader::title() const { return impl_->title; }
const std::optional<std::u32string>& VisibleTextReader::description() const {
  return impl_->description;
}
const std::u32string& VisibleTextReader::robots() const { return impl_->robots; }
const std::u32string& VisibleTextReader::sitesearchMeta() const { return impl_->sitesearch; }

bool holdsDirective(std::u32string_view content, std::string_view directive) {
  std::size_t start = 0;
  while (start <= content.size()) {
    std::size_t end = start;
    while (end < content.size() && content[end] != ',' && !isVisibleSpace(content[end])) ++end;
    if (equalsIgnoringAsciiCase(content.substr(start, end - start), directive)) return true;
    start = end + 1;
  }
  return false;
}
