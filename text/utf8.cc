#include "text/utf8.h"

#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Windows-1252 for 0x80-0x9F; the unassigned bytes stand for themselves (C1 controls).
constexpr char16_t kWindows1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

bool isContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The bytes a sequence with this lead byte takes (0: the byte leads none), and the range
// of its second byte, which rules out overlongs, surrogates and values above U+10FFFF.
struct LeadByte {
  unsigned char length;
  unsigned char secondLow;
  unsigned char secondHigh;
};

LeadByte leadByte(unsigned char byte) {
  if (byte < 0x80) return {1, 0, 0};
  if (byte < 0xC2) return {0, 0, 0};
  if (byte < 0xE0) return {2, 0x80, 0xBF};
  if (byte == 0xE0) return {3, 0xA0, 0xBF};
  if (byte == 0xED) return {3, 0x80, 0x9F};
  if (byte < 0xF0) return {3, 0x80, 0xBF};
  if (byte == 0xF0) return {4, 0x90, 0xBF};
  if (byte < 0xF4) return {4, 0x80, 0xBF};
  if (byte == 0xF4) return {4, 0x80, 0x8F};
  return {0, 0, 0};
}

// How many bytes of text[0 .. size) agree with a well-formed sequence, up to its length.
std::size_t agreeingBytes(const unsigned char* text, std::size_t size, const LeadByte& lead) {
  if (size < 2 || lead.length < 2) return size == 0 ? 0 : 1;
  if (text[1] < lead.secondLow || text[1] > lead.secondHigh) return 1;
  std::size_t n = 2;
  while (n < lead.length && n < size && isContinuation(text[n])) ++n;
  return n;
}

}  // namespace

char32_t windows1252Char(unsigned char byte) {
  if (byte >= 0x80 && byte < 0xA0) return kWindows1252High[byte - 0x80];
  return byte;
}

std::size_t wellFormedLength(const unsigned char* text, std::size_t size) {
  if (size == 0) return 0;
  const LeadByte lead = leadByte(text[0]);
  if (lead.length == 0) return 0;
  return agreeingBytes(text, size, lead) == lead.length ? lead.length : 0;
}

DecodedChar decodeLenient(const unsigned char* text, std::size_t size) {
  const unsigned char first = text[0];
  if (first < 0x80) return {first, 1};
  const std::size_t length = wellFormedLength(text, size);
  if (length == 0) return {windows1252Char(first), 1};
  char32_t codePoint = first & (0x7F >> length);
  for (std::size_t k = 1; k < length; ++k) codePoint = (codePoint << 6) | (text[k] & 0x3F);
  return {codePoint, length};
}

std::size_t unfinishedTail(const unsigned char* text, std::size_t size) {
  // A sequence is at most four bytes long: its lead lies among the last three.
  for (std::size_t back = 1; back <= 3 && back <= size; ++back) {
    const unsigned char byte = text[size - back];
    if (isContinuation(byte)) continue;
    const LeadByte lead = leadByte(byte);
    if (lead.length <= back) return 0;
    return agreeingBytes(text + size - back, back, lead) == back ? back : 0;
  }
  return 0;
}

namespace {

// Writes the UTF-8 form of a code point at `at`; returns the end of what it wrote.
inline char* encodeUtf8(char32_t codePoint, char* at) {
  if (codePoint < 0x80) {
    *at++ = static_cast<char>(codePoint);
  } else if (codePoint < 0x800) {
    *at++ = static_cast<char>(0xC0 | (codePoint >> 6));
    *at++ = static_cast<char>(0x80 | (codePoint & 0x3F));
  } else if (codePoint < 0x10000) {
    *at++ = static_cast<char>(0xE0 | (codePoint >> 12));
    *at++ = static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
    *at++ = static_cast<char>(0x80 | (codePoint & 0x3F));
  } else {
    *at++ = static_cast<char>(0xF0 | (codePoint >> 18));
    *at++ = static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
    *at++ = static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
    *at++ = static_cast<char>(0x80 | (codePoint & 0x3F));
  }
  return at;
}

}  // namespace

void appendUtf8(std::string& out, char32_t codePoint) {
  char bytes[4];
  out.append(bytes, static_cast<std::size_t>(encodeUtf8(codePoint, bytes) - bytes));
}

namespace {

// `text` as UTF-8 at `at`, which has room for four bytes a character; returns the end.
char* writeUtf8(std::u32string_view text, char* at) {
  std::size_t i = 0;
#if defined(__SSE2__)
  // Sixteen characters at a time: the ASCII ones before the first other one are packed
  // into bytes at once (most of a page's text is ASCII), that one is encoded alone.
  while (i + 16 <= text.size()) {
    const auto* from = reinterpret_cast<const __m128i*>(text.data() + i);
    const __m128i a = _mm_loadu_si128(from), b = _mm_loadu_si128(from + 1);
    const __m128i c = _mm_loadu_si128(from + 2), d = _mm_loadu_si128(from + 3);
    const __m128i zero = _mm_setzero_si128();
    const auto wide = [&](__m128i v) { return _mm_cmpeq_epi32(_mm_srli_epi32(v, 7), zero); };
    const auto ascii = static_cast<unsigned>(_mm_movemask_epi8(
        _mm_packs_epi16(_mm_packs_epi32(wide(a), wide(b)), _mm_packs_epi32(wide(c), wide(d)))));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(at),
                     _mm_packus_epi16(_mm_packs_epi32(a, b), _mm_packs_epi32(c, d)));
    if (ascii == 0xFFFF) {
      at += 16;
      i += 16;
      continue;
    }
    const auto plain = static_cast<std::size_t>(__builtin_ctz(~ascii));
    at = encodeUtf8(text[i + plain], at + plain);
    i += plain + 1;
  }
#endif
  for (; i < text.size(); ++i) at = encodeUtf8(text[i], at);
  return at;
}

}  // namespace

void appendUtf8(std::string& out, std::u32string_view text) {
  const std::size_t start = out.size();
  out.resize(start + 4 * text.size());
  char* at = writeUtf8(text, out.data() + start);
  out.resize(static_cast<std::size_t>(at - out.data()));
}


std::string toUtf8(std::string_view bytes) {
  const auto* text = reinterpret_cast<const unsigned char*>(bytes.data());
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    // Runs of well-formed text are copied as they are.
    std::size_t run = i;
    for (std::size_t length; run < bytes.size() && (length = wellFormedLength(text + run, bytes.size() - run)) != 0;) {
      run += length;
    }
    out.append(bytes.data() + i, run - i);
    i = run;
    if (i < bytes.size()) appendUtf8(out, windows1252Char(text[i++]));
  }
  return out;
}

bool isValidUtf8(std::string_view text) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t length = wellFormedLength(bytes + i, text.size() - i);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

std::size_t asciiPrefixLength(const unsigned char* text, std::size_t size) {
  std::size_t i = 0;
#if defined(__SSE2__)
  for (; i + 16 <= size; i += 16) {
    const auto high = static_cast<unsigned>(_mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i))));
    if (high != 0) return i + static_cast<std::size_t>(__builtin_ctz(high));
  }
#endif
  while (i < size && text[i] < 0x80) ++i;
  return i;
}

bool isAscii(const unsigned char* text, std::size_t size) {
  std::uint64_t high = 0;
  std::size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, text + i, 8);
    high |= word;
  }
  for (; i < size; ++i) high |= text[i];
  return (high & 0x8080808080808080ULL) == 0;
}
