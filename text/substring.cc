/*
 * Two overloads of one search, for bytes and for 32-bit characters, built alike. Each settles keys
 * that are empty or cannot fit, tests blocks of starting places with SSE2 where available, then
 * walks the places left over. Places are taken in ascending order, so the first hit is the lowest
 * offset.
 */
#include "text/substring.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Candidates are the places where both the key's first and its last character stand at
// the right distance; only they are compared whole.

std::size_t findSubstring(std::string_view text, std::string_view key, std::size_t from) {
  const std::size_t m = key.size();
  // Checking `from` first keeps the unsigned subtraction from wrapping.
  if (from > text.size() || text.size() - from < m) return std::string_view::npos;
  if (m == 0) return from;
  const char* s = text.data();
  const std::size_t starts = text.size() - m + 1;  // places where the key may begin
  std::size_t i = from;
#if defined(__SSE2__)
  if (m >= 2) {
    const __m128i first = _mm_set1_epi8(key[0]);
    const __m128i last = _mm_set1_epi8(key[m - 1]);
    // The second load ends at byte i + m + 14, which this bound keeps inside the text: 20 bytes
    // and m = 3 give 18 starts, and i = 0 reads up to byte 17.
    for (; i + 16 <= starts; i += 16) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + m - 1));
      auto mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, last))));
      while (mask != 0) {
        const std::size_t at = i + static_cast<std::size_t>(__builtin_ctz(mask));
        // Both ends already agree, so only the m - 2 bytes between them are compared, none when m
        // is 2.
        if (std::memcmp(s + at + 1, key.data() + 1, m - 2) == 0) return at;
        mask &= mask - 1;
      }
    }
  }
#endif
  // Fewer than 16 places remain here, unless the key is one byte or SSE2 is absent: then this loop
  // does the whole search.
  for (; i < starts; ++i) {
    if (s[i] == key[0] && std::memcmp(s + i, key.data(), m) == 0) return i;
  }
  return std::string_view::npos;
}

std::size_t findSubstring(std::u32string_view text, std::u32string_view key, std::size_t from) {
  const std::size_t m = key.size();
  if (from > text.size() || text.size() - from < m) return std::u32string_view::npos;
  if (m == 0) return from;
  const char32_t* s = text.data();
  const std::size_t starts = text.size() - m + 1;
  std::size_t i = from;
  const auto equalFrom = [&](std::size_t at, std::size_t k) {
    for (; k < m; ++k) {
      if (s[at + k] != key[k]) return false;
    }
    return true;
  };
#if defined(__SSE2__)
  if (m >= 2) {
    const __m128i first = _mm_set1_epi32(static_cast<int>(key[0]));
    const __m128i last = _mm_set1_epi32(static_cast<int>(key[m - 1]));
    const auto candidates = [&](std::size_t at) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + at));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + at + m - 1));
      return _mm_and_si128(_mm_cmpeq_epi32(a, first), _mm_cmpeq_epi32(b, last));
    };
    for (; i + 8 <= starts; i += 8) {
      // One bit a place: the four bytes of a lane agree, so every fourth bit tells.
      const auto low = static_cast<unsigned>(_mm_movemask_epi8(candidates(i)));
      const auto high = static_cast<unsigned>(_mm_movemask_epi8(candidates(i + 4)));
      // The upper four places land in bits 16 to 31: a candidate at i + 5 sets bit 20, and 20 / 4
      // gives 5 back.
      auto mask = (low | high << 16) & 0x11111111u;
      while (mask != 0) {
        const std::size_t at = i + static_cast<std::size_t>(__builtin_ctz(mask)) / 4;
        if (equalFrom(at, 1)) return at;
        mask &= mask - 1;
      }
    }
  }
#endif
  for (; i < starts; ++i) {
    if (s[i] == key[0] && equalFrom(i, 1)) return i;
  }
  return std::u32string_view::npos;
}
