#include "text/unicode_text.h"

#include <cstdint>
#include <cstring>
#include <memory>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "text/utf8.h"

#ifndef UTF8PROC_STATIC
#define UTF8PROC_STATIC
#endif
#include <utf8proc.h>

namespace {

constexpr char32_t kGraphemeJoiner = 0x034F;
constexpr char32_t kLastCodePoint = 0x10FFFF;

// Hangul vowels and trailing consonants join the syllable before them; the library
// composes them by rule, not through its table of pairs.
bool isHangulVowelOrTrail(char32_t point) {
  return (point >= 0x1161 && point <= 0x1175) || (point >= 0x11A8 && point <= 0x11C2);
}

// Whether normalisation may cut the text before `point`: a starter that never joins
// the character before it. The library marks the second members of its composition
// pairs with the top bit of comb_index (0xFFFF: no pairs at all).
bool startsSegment(char32_t point) {
  if (point < 0x80) return true;
  const utf8proc_property_t* property = utf8proc_get_property(static_cast<utf8proc_int32_t>(point));
  if (property->combining_class != 0 || isHangulVowelOrTrail(point)) return false;
  return property->comb_index == UINT16_MAX || property->comb_index < 0x8000;
}

int combiningClass(char32_t point) {
  return utf8proc_get_property(static_cast<utf8proc_int32_t>(point))->combining_class;
}

// What folding needs to know of one code point c, in two roles. As a character of the
// text: its canonical decomposition NFD(c), and for each of those code points whether a
// segment starts there or it falls away (a mark, accents ignored). As a
// code point of NFD(s): casefold and decompose again (accents stripped, if asked), and
// what a segment of that code point alone gives, as UTF-8.
struct FoldedChar {
  static constexpr std::uint8_t kUnknown = 0xFF;
  static constexpr std::size_t kMost = 4;
  char32_t decomposed[kMost];
  char32_t folded[kMost];
  char alone[16];
  std::uint8_t decomposedCount = kUnknown;  // kUnknown: not looked up yet
  std::uint8_t foldedCount = 0;
  std::uint8_t aloneLength = 0;
  std::uint8_t startMask = 0;  // bit k: decomposed[k] starts a segment
  std::uint8_t dropMask = 0;   // bit k: decomposed[k] is a mark that folds to nothing
  bool complete = false;       // false: too long for the entry; computed each time
};

// `codePoint` decomposed, with case folding too if asked, accents stripped if asked,
// into `into` (room for 32 code points); returns the count.
std::size_t decomposeOne(char32_t codePoint, bool caseFold, bool stripMn, char32_t* into) {
  utf8proc_int32_t points[32];
  int boundClass = 0;
  const auto options = static_cast<utf8proc_option_t>(UTF8PROC_DECOMPOSE | (caseFold ? UTF8PROC_CASEFOLD : 0));
  utf8proc_ssize_t count = utf8proc_decompose_char(static_cast<utf8proc_int32_t>(codePoint), points, 32,
                                                   options, &boundClass);
  if (count < 0 || count > 32) {  // never for a valid code point; keep it as it is
    points[0] = static_cast<utf8proc_int32_t>(codePoint);
    count = 1;
  }
  std::size_t kept = 0;
  for (utf8proc_ssize_t k = 0; k < count; ++k) {
    if (stripMn && utf8proc_category(points[k]) == UTF8PROC_CATEGORY_MN) continue;
    into[kept++] = static_cast<char32_t>(points[k]);
  }
  return kept;
}

// Sorts each run of combining marks by combining class, stably: canonical order.
void canonicalOrder(char32_t* points, std::size_t count) {
  int classes[256];
  for (std::size_t k = 0; k < count; ++k) classes[k] = combiningClass(points[k]);
  for (std::size_t k = 1; k < count; ++k) {
    if (classes[k] == 0) continue;
    for (std::size_t j = k; j > 0 && classes[j - 1] > classes[j]; --j) {
      std::swap(classes[j - 1], classes[j]);
      std::swap(points[j - 1], points[j]);
    }
  }
}

// Composes canonically ordered code points and appends them as UTF-8.
void appendComposed(char32_t* points, std::size_t count, std::string& out) {
  utf8proc_int32_t composing[256];
  for (std::size_t k = 0; k < count; ++k) composing[k] = static_cast<utf8proc_int32_t>(points[k]);
  const auto options = static_cast<utf8proc_option_t>(UTF8PROC_COMPOSE | UTF8PROC_STABLE);
  const utf8proc_ssize_t composed =
      utf8proc_normalize_utf32(composing, static_cast<utf8proc_ssize_t>(count), options);
  for (utf8proc_ssize_t k = 0; k < composed; ++k) appendUtf8(out, static_cast<char32_t>(composing[k]));
}

}  // namespace

// The folded characters met so far, in pages of 256 made on first use; one cache per
// thread and accent rule, so that no lookup takes a lock.
class TextFolder::FoldCache {
 public:
  explicit FoldCache(bool ignoreAccents) : ignoreAccents_(ignoreAccents) {}

  static FoldCache& forThread(bool ignoreAccents) {
    thread_local std::unique_ptr<FoldCache> caches[2];
    std::unique_ptr<FoldCache>& cache = caches[ignoreAccents ? 1 : 0];
    if (!cache) cache = std::make_unique<FoldCache>(ignoreAccents);
    return *cache;
  }

  const FoldedChar& lookup(char32_t codePoint) {
    std::unique_ptr<Page>& page = pages_[codePoint >> 8];
    if (!page) page = std::make_unique<Page>();
    FoldedChar& entry = page->entries[codePoint & 0xFF];
    if (entry.decomposedCount == FoldedChar::kUnknown) fill(codePoint, entry);
    return entry;
  }

  bool ignoreAccents() const { return ignoreAccents_; }

  // Whether a character of the BMP is its own key and starts a segment (most letters of
  // most scripts in lower case, and every CJK ideograph): two bits a character, 16 KiB
  // for the plane, so the common case stays in the first-level cache.
  bool isOwnKey(char32_t codePoint) {
    const std::size_t word = codePoint >> 5, shift = (codePoint & 31) * 2;
    std::uint64_t state = (ownKey_[word] >> shift) & 3;
    if (state == 0) {
      const FoldedChar& entry = lookup(codePoint);
      std::string own;
      appendUtf8(own, codePoint);
      const bool same = entry.complete && entry.decomposedCount == 1 && entry.startMask == 1 &&
                        own == std::string_view(entry.alone, entry.aloneLength);
      state = same ? 1 : 2;
      ownKey_[word] |= state << shift;
    }
    return state == 1;
  }

  // The case-folded decomposition of a code point of NFD(s), into `into` (room for 32).
  std::size_t folded(char32_t point, char32_t* into) {
    const FoldedChar& entry = lookup(point);
    if (!entry.complete) return decomposeOne(point, true, ignoreAccents_, into);
    std::memcpy(into, entry.folded, entry.foldedCount * sizeof(char32_t));
    return entry.foldedCount;
  }

  // Whether a segment starts at `point`, a code point of NFD(s), and whether it can be
  // left out: a combining mark that folds to nothing. (A starter that folds to nothing
  // still keeps the marks on either side of it apart when they are put in order.)
  void classify(char32_t point, bool& starts, bool& drops) {
    char32_t points[32];
    const std::size_t count = folded(point, points);
    const bool starter = combiningClass(point) == 0;
    drops = count == 0 && !starter;
    starts = starter && count > 0 && startsSegment(points[0]);
  }

 private:
  struct Page {
    FoldedChar entries[256];
  };

  void fill(char32_t codePoint, FoldedChar& entry) {
    char32_t decomposed[32], folded[32];
    const std::size_t decomposedCount = decomposeOne(codePoint, false, false, decomposed);
    const std::size_t foldedCount = decomposeOne(codePoint, true, ignoreAccents_, folded);
    // The key of the character alone, by the steps that any segment takes.
    char32_t segment[32], keyPoints[32 * 8];
    std::memcpy(segment, decomposed, decomposedCount * sizeof(char32_t));
    canonicalOrder(segment, decomposedCount);
    std::size_t keyCount = 0;
    for (std::size_t k = 0; k < decomposedCount; ++k) {
      if (segment[k] == codePoint) {
        std::memcpy(keyPoints + keyCount, folded, foldedCount * sizeof(char32_t));
        keyCount += foldedCount;
      } else {
        keyCount += this->folded(segment[k], keyPoints + keyCount);
      }
    }
    canonicalOrder(keyPoints, keyCount);
    std::string alone;
    appendComposed(keyPoints, keyCount, alone);
    entry.complete = decomposedCount <= FoldedChar::kMost && foldedCount <= FoldedChar::kMost &&
                     alone.size() <= sizeof entry.alone;
    entry.decomposedCount = static_cast<std::uint8_t>(decomposedCount);
    if (!entry.complete) return;
    std::memcpy(entry.folded, folded, foldedCount * sizeof(char32_t));
    entry.foldedCount = static_cast<std::uint8_t>(foldedCount);
    std::memcpy(entry.alone, alone.data(), alone.size());
    entry.aloneLength = static_cast<std::uint8_t>(alone.size());
    entry.startMask = entry.dropMask = 0;
    for (std::size_t k = 0; k < decomposedCount; ++k) {
      entry.decomposed[k] = decomposed[k];
      bool starts = false, drops = false;
      if (decomposed[k] == codePoint) {
        drops = foldedCount == 0 && combiningClass(codePoint) != 0;
        starts = combiningClass(codePoint) == 0 && foldedCount > 0 && startsSegment(folded[0]);
      } else {
        classify(decomposed[k], starts, drops);
      }
      if (starts) entry.startMask |= static_cast<std::uint8_t>(1u << k);
      if (drops) entry.dropMask |= static_cast<std::uint8_t>(1u << k);
    }
  }

  bool ignoreAccents_;
  std::unique_ptr<Page> pages_[(kLastCodePoint >> 8) + 1];
  std::uint64_t ownKey_[0x10000 / 32] = {};  // per BMP character: 0 not known, 1 own key, 2 not
};

namespace {

// The common two- and three-byte sequences read here, the rest by decodeLenient.
DecodedChar decodeQuickly(const unsigned char* text, std::size_t size) {
  const unsigned char first = text[0];
  if (first >= 0xC2 && first < 0xE0 && size >= 2 && (text[1] & 0xC0) == 0x80) {
    return {static_cast<char32_t>(((first & 0x1F) << 6) | (text[1] & 0x3F)), 2};
  }
  if (first > 0xE0 && first < 0xF0 && first != 0xED && size >= 3 && (text[1] & 0xC0) == 0x80 &&
      (text[2] & 0xC0) == 0x80) {
    return {static_cast<char32_t>(((first & 0x0F) << 12) | ((text[1] & 0x3F) << 6) | (text[2] & 0x3F)), 3};
  }
  return decodeLenient(text, size);
}

// The end of the run of ASCII bytes that begins at `from`.
std::size_t asciiRunEnd(const unsigned char* text, std::size_t from, std::size_t size) {
  return from + asciiPrefixLength(text + from, size - from);
}

// Lower-cases ASCII A-Z in place, eight bytes at a time; every byte is below 0x80, so
// adding to a byte never carries into the next.
void lowerAsciiInPlace(unsigned char* text, std::size_t size) {
  std::size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, text + i, 8);
    const std::uint64_t fromA = word + 0x3F3F3F3F3F3F3F3FULL;  // top bit: byte >= 'A'
    const std::uint64_t pastZ = word + 0x2525252525252525ULL;  // top bit: byte > 'Z'
    word |= ((fromA & ~pastZ) & 0x8080808080808080ULL) >> 2;
    std::memcpy(text + i, &word, 8);
  }
  for (; i < size; ++i) {
    if (text[i] >= 'A' && text[i] <= 'Z') text[i] |= 0x20;
  }
}

// The end of the run of ASCII characters that begins at `from`.
std::size_t asciiRunEnd(const char32_t* text, std::size_t from, std::size_t size) {
  std::size_t i = from;
#if defined(__SSE2__)
  for (; i + 4 <= size; i += 4) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i));
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(_mm_srli_epi32(v, 7), _mm_setzero_si128())) != 0xFFFF) break;
  }
#endif
  while (i < size && text[i] < 0x80) ++i;
  return i;
}

// Appends ASCII characters to `out` as their bytes, lower-cased.
// Unlike appendUtf8, it need not look for other characters, nor make room for them.
void appendLowerAscii(std::string& out, const char32_t* text, std::size_t size) {
  const std::size_t start = out.size();
  out.resize(start + size);
  auto* into = reinterpret_cast<unsigned char*>(out.data() + start);
  std::size_t i = 0;
#if defined(__SSE2__)
  for (; i + 16 <= size; i += 16) {
    const auto* from = reinterpret_cast<const __m128i*>(text + i);
    const __m128i a = _mm_packs_epi32(_mm_loadu_si128(from), _mm_loadu_si128(from + 1));
    const __m128i b = _mm_packs_epi32(_mm_loadu_si128(from + 2), _mm_loadu_si128(from + 3));
    const __m128i bytes = _mm_packus_epi16(a, b);
    const __m128i upper = _mm_and_si128(_mm_cmpgt_epi8(bytes, _mm_set1_epi8('A' - 1)), _mm_cmplt_epi8(bytes, _mm_set1_epi8('Z' + 1)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(into + i), _mm_or_si128(bytes, _mm_and_si128(upper, _mm_set1_epi8(0x20))));
  }
  for (; i + 4 <= size; i += 4) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i));
    const __m128i packed = _mm_packs_epi32(v, v);
    const int four = _mm_cvtsi128_si32(_mm_packus_epi16(packed, packed));
    std::memcpy(into + i, &four, 4);
    lowerAsciiInPlace(into + i, 4);
  }
#endif
  const std::size_t tail = i;
  for (; i < size; ++i) into[i] = static_cast<unsigned char>(text[i]);
  lowerAsciiInPlace(into + tail, size - tail);
}

char32_t lowerAscii(unsigned char byte) {
  return byte >= 'A' && byte <= 'Z' ? byte | 0x20 : byte;
}

}  // namespace

TextFolder::TextFolder(bool ignoreAccents) : ignoreAccents_(ignoreAccents) {}

bool TextFolder::keyStartsAt(char32_t c, bool ignoreAccents) {
  if (c < 0x80) return true;
  const FoldedChar& entry = FoldCache::forThread(ignoreAccents).lookup(c);
  return entry.complete && entry.decomposedCount > 0 && (entry.startMask & 1) != 0;
}

void TextFolder::reset() {
  carryCount_ = 0;
  pendingCount_ = 0;
  pendingAlone_ = nullptr;
  longRunCuts_ = 0;
}

void TextFolder::append(const unsigned char* piece, std::size_t size, std::string& out) {
  FoldCache& cache = FoldCache::forThread(ignoreAccents_);
  // A sequence begun at the end of the last piece is finished, or read byte by byte.
  while (carryCount_ > 0 && size > 0) {
    unsigned char joined[8];
    std::memcpy(joined, carry_, carryCount_);
    const std::size_t taken = std::min<std::size_t>(size, 4);
    std::memcpy(joined + carryCount_, piece, taken);
    const std::size_t length = carryCount_ + taken;
    if (taken < 4 && unfinishedTail(joined, length) == length) {  // still unfinished
      std::memcpy(carry_, joined, length);
      carryCount_ = length;
      return;
    }
    const DecodedChar decoded = decodeLenient(joined, length);
    addChar(cache, decoded.codePoint, out);
    if (decoded.length >= carryCount_) {
      piece += decoded.length - carryCount_;
      size -= decoded.length - carryCount_;
      carryCount_ = 0;
    } else {
      carryCount_ -= decoded.length;
      std::memmove(carry_, carry_ + decoded.length, carryCount_);
    }
  }
  std::size_t i = 0;
  while (i < size) {
    if (piece[i] < 0x80) {
      // Every ASCII character starts a segment. All but the last of a run are final
      // at once; the last may still take a combining mark from what follows.
      const std::size_t end = asciiRunEnd(piece, i, size);
      flushPending(cache, out);
      // The last is final too when a character follows that starts a segment of its own.
      bool lastFinal = false;
      if (end < size && (size - end >= 4 || unfinishedTail(piece + end, size - end) != size - end)) {
        const DecodedChar next = decodeQuickly(piece + end, size - end);
        lastFinal = next.length > 1 && next.codePoint < 0x10000 && cache.isOwnKey(next.codePoint);
      }
      const std::size_t finalEnd = end - (lastFinal ? 0 : 1);
      const std::size_t start = out.size();
      out.append(reinterpret_cast<const char*>(piece + i), finalEnd - i);
      lowerAsciiInPlace(reinterpret_cast<unsigned char*>(out.data()) + start, finalEnd - i);
      if (!lastFinal) {
        pending_[0] = lowerAscii(piece[end - 1]);
        pendingCount_ = 1;
      }
      i = end;
      continue;
    }
    const std::size_t left = size - i;
    if (left < 4 && unfinishedTail(piece + i, left) == left) {
      std::memcpy(carry_, piece + i, left);
      carryCount_ = left;
      return;
    }
    const DecodedChar decoded = decodeQuickly(piece + i, left);
    i += decoded.length;
    if (decoded.length > 1 && decoded.codePoint < 0x10000 && cache.isOwnKey(decoded.codePoint)) {
      // A run of characters that are their own keys is copied as it stands, all but
      // its last character, which may still take a combining mark.
      flushPending(cache, out);
      const std::size_t runStart = i - decoded.length;
      std::size_t lastStart = runStart;
      char32_t last = decoded.codePoint;
      while (i < size && piece[i] >= 0x80 && (size - i >= 4 || unfinishedTail(piece + i, size - i) != size - i)) {
        const DecodedChar next = decodeQuickly(piece + i, size - i);
        if (next.length < 2 || next.codePoint >= 0x10000 || !cache.isOwnKey(next.codePoint)) break;
        lastStart = i;
        last = next.codePoint;
        i += next.length;
      }
      if (i < size && piece[i] < 0x80) {  // ASCII follows: the last character is final too
        out.append(reinterpret_cast<const char*>(piece + runStart), i - runStart);
        continue;
      }
      out.append(reinterpret_cast<const char*>(piece + runStart), lastStart - runStart);
      pending_[0] = last;
      pendingCount_ = 1;
      continue;
    }
    addOther(cache, decoded.codePoint, out);
  }
}

void TextFolder::addOther(FoldCache& cache, char32_t codePoint, std::string& out) {
  // Most start a segment and have no other start in their decomposition: they give
  // their key as they stand unless a combining mark follows.
  const FoldedChar& entry = cache.lookup(codePoint);
  if (entry.complete && entry.startMask == 1) {
    flushPending(cache, out);
    for (std::size_t k = 0; k < entry.decomposedCount; ++k) {
      if (!((entry.dropMask >> k) & 1)) pending_[pendingCount_++] = entry.decomposed[k];
    }
    pendingAlone_ = &entry;
    return;
  }
  addChar(cache, codePoint, out);
}

void TextFolder::append(std::u32string_view text, std::string& out) {
  const char32_t* piece = text.data();
  const std::size_t size = text.size();
  // Bytes held from a piece of bytes, or a code point that has no UTF-8 of its own
  // (a surrogate, or beyond U+10FFFF), are read as bytes.
  const auto asBytes = [&](std::size_t from) {
    std::string bytes;
    appendUtf8(bytes, text.substr(from));
    append(bytes, out);
  };
  if (carryCount_ > 0) return asBytes(0);
  const auto encodable = [](char32_t c) { return c < 0xD800 || (c >= 0xE000 && c <= 0x10FFFF); };
  const auto appendRun = [&](std::size_t from, std::size_t to) {
    if (to == from + 1) {
      appendUtf8(out, piece[from]);
    } else if (to > from) {
      appendUtf8(out, text.substr(from, to - from));
    }
  };
  FoldCache& cache = FoldCache::forThread(ignoreAccents_);
  std::size_t i = 0;
  while (i < size) {
    if (piece[i] < 0x80) {
      // As with bytes: a run of ASCII is final but for its last character, unless a
      // character that is its own key follows.
      const std::size_t end = asciiRunEnd(piece, i + 1, size);
      flushPending(cache, out);
      const bool lastFinal = end < size && piece[end] < 0x10000 && encodable(piece[end]) && cache.isOwnKey(piece[end]);
      const std::size_t finalEnd = end - (lastFinal ? 0 : 1);
      appendLowerAscii(out, piece + i, finalEnd - i);
      if (!lastFinal) {
        pending_[0] = lowerAscii(static_cast<unsigned char>(piece[end - 1]));
        pendingCount_ = 1;
      }
      i = end;
      continue;
    }
    const char32_t c = piece[i];
    if (!encodable(c)) return asBytes(i);
    ++i;
    if (c < 0x10000 && cache.isOwnKey(c)) {
      flushPending(cache, out);
      const std::size_t runStart = i - 1;
      std::size_t lastStart = runStart;
      char32_t last = c;
      while (i < size && piece[i] >= 0x80 && piece[i] < 0x10000 && encodable(piece[i]) && cache.isOwnKey(piece[i])) {
        lastStart = i;
        last = piece[i];
        ++i;
      }
      if (i < size && piece[i] < 0x80) {  // ASCII follows: the last character is final too
        appendRun(runStart, i);
        continue;
      }
      appendRun(runStart, lastStart);
      pending_[0] = last;
      pendingCount_ = 1;
      continue;
    }
    addOther(cache, c, out);
  }
}

void TextFolder::finish(std::string& out) {
  FoldCache& cache = FoldCache::forThread(ignoreAccents_);
  // An unfinished sequence at the very end is read byte by byte.
  for (std::size_t k = 0; k < carryCount_; ++k) addChar(cache, windows1252Char(carry_[k]), out);
  carryCount_ = 0;
  flushPending(cache, out);
}

void TextFolder::addChar(FoldCache& cache, char32_t codePoint, std::string& out) {
  const FoldedChar& entry = cache.lookup(codePoint);
  if (entry.complete) {
    for (std::size_t k = 0; k < entry.decomposedCount; ++k) {
      if ((entry.dropMask >> k) & 1) continue;
      addPoint(cache, entry.decomposed[k], (entry.startMask >> k) & 1, out);
    }
    return;
  }
  char32_t points[32];
  const std::size_t count = decomposeOne(codePoint, false, false, points);
  for (std::size_t k = 0; k < count; ++k) {
    bool starts = false, drops = false;
    cache.classify(points[k], starts, drops);
    if (!drops) addPoint(cache, points[k], starts, out);
  }
}

void TextFolder::addPoint(FoldCache& cache, char32_t point, bool startsNewSegment, std::string& out) {
  if (startsNewSegment) {
    flushPending(cache, out);
  } else if (pendingCount_ == kLongestRun) {
    flushPending(cache, out);
    appendUtf8(out, kGraphemeJoiner);
    ++longRunCuts_;
  }
  pendingAlone_ = nullptr;  // the pending code points are no longer one character's
  pending_[pendingCount_++] = point;
}

void TextFolder::flushPending(FoldCache& cache, std::string& out) {
  const auto* alone = static_cast<const FoldedChar*>(pendingAlone_);
  pendingAlone_ = nullptr;
  if (pendingCount_ == 0) return;
  if (alone != nullptr) {  // one character's code points, nothing else: its own key
    pendingCount_ = 0;
    out.append(alone->alone, alone->aloneLength);
    return;
  }
  if (pendingCount_ == 1) {
    pendingCount_ = 0;
    const char32_t point = pending_[0];
    if (point < 0x80) {  // lowered already, unless a decomposition gave it
      out += static_cast<char>(lowerAscii(static_cast<unsigned char>(point)));
      return;
    }
    if (alone == nullptr && point < 0x10000 && cache.isOwnKey(point)) {
      appendUtf8(out, point);
      return;
    }
    if (alone == nullptr) alone = &cache.lookup(point);
    if (alone->complete) {
      out.append(alone->alone, alone->aloneLength);
      return;
    }
    pendingCount_ = 1;  // too long for the cache: the general way below
  }
  // NFD(s) is in canonical order; each of its code points is case-folded and decomposed
  // (accents stripped, if asked), the result put in canonical order again and composed.
  canonicalOrder(pending_, pendingCount_);
  char32_t folded[kLongestRun * 8];
  std::size_t count = 0;
  for (std::size_t k = 0; k < pendingCount_; ++k) {
    char32_t points[32];
    const std::size_t n = cache.folded(pending_[k], points);
    if (count + n > sizeof folded / sizeof folded[0]) break;  // never: no code point folds to 8
    std::memcpy(folded + count, points, n * sizeof(char32_t));
    count += n;
  }
  pendingCount_ = 0;
  canonicalOrder(folded, count);
  appendComposed(folded, count, out);
}

std::string foldKey(std::string_view bytes, bool ignoreAccents) {
  TextFolder folder(ignoreAccents);
  std::string key;
  key.reserve(bytes.size());
  folder.append(bytes, key);
  folder.finish(key);
  return key;
}

std::string upperDisplay(std::string_view bytes) {
  const auto* text = reinterpret_cast<const unsigned char*>(bytes.data());
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    if (text[i] < 0x80) {  // ASCII: its own simple capital
      out += static_cast<char>(text[i] >= 'a' && text[i] <= 'z' ? text[i] - 0x20 : text[i]);
      ++i;
      continue;
    }
    const DecodedChar decoded = decodeLenient(text + i, bytes.size() - i);
    // The library gives ß the capital ẞ, which the simple mapping of the character data
    // does not: ß has none and stays.
    const char32_t c = decoded.codePoint;
    appendUtf8(out, c == 0xDF ? c : static_cast<char32_t>(utf8proc_toupper(static_cast<utf8proc_int32_t>(c))));
    i += decoded.length;
  }
  return out;
}

const char* unicodeVersion() { return utf8proc_unicode_version(); }
