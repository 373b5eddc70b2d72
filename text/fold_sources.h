// Which characters of a text can put given characters into its key, F(text)
// (text/unicode_text.h), so that a text can be ruled out without folding it.
//
// For a target t that has no canonical decomposition and is a starter (every ASCII
// character, most letters of most scripts): wherever t occurs in F(text), it comes from
// one character c of the text whose key alone, F(c), holds t. For ASCII in particular:
// an ASCII run R occurs in F(text) only where the text holds R in ASCII (letters in
// either case), or next to a non-ASCII character c whose F(c) holds a character of R
// (the Kelvin sign, long s, sharp s, the ligatures U+FB00-U+FB06, ...) or is empty (a
// combining mark with accents ignored: it can join the letters on either side of it).
//
//   FoldSources sources(U"zorqueth", false);
//   if (sources.mayStart(byte)) ... sources.targetsOf(decodedChar) ...
#ifndef SITESEARCH_TEXT_FOLD_SOURCES_H_
#define SITESEARCH_TEXT_FOLD_SOURCES_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

class FoldSources {
 public:
  static constexpr std::size_t kMostTargets = 64;

  /// Whether `target` keeps the rule above (a starter without a canonical decomposition,
  /// not a Hangul jamo): the only targets a FoldSources may be made for.
  static bool usableTarget(char32_t target);

  /// Targets that stand together for `c` of a key: every character that can put c into
  /// F(text) is a source of one of them. c alone when usable; for a precomposed starter,
  /// c and the marks of its canonical decomposition (c may be composed in the text's key
  /// from its letter and a mark that comes free); nothing when there are none such (a
  /// mark, a Hangul syllable).
  static std::u32string anchorOf(char32_t c);

  /// F(c) of a non-ASCII character c alone (a scalar value), read from the table below.
  static std::string keyOf(char32_t c, bool ignoreAccents);

  /// The sources of up to kMostTargets usable targets (bit i of a mask stands for
  /// targets[i]), from a table of the characters whose key is not themselves (made from
  /// the character data when the program is built).
  FoldSources(std::u32string_view targets, bool ignoreAccents);

  /// For a non-ASCII character c (as lenient UTF-8 reading gives it): bit i set when
  /// F(c) holds targets[i]; every bit when F(c) is empty. 0 for ASCII.
  std::uint64_t targetsOf(char32_t c) const {
    if (c < 0x80 || (c < 0x10000 && ((inPlane_[c >> 6] >> (c & 63)) & 1) == 0)) return 0;
    const auto found = sources_.find(c);
    return found == sources_.end() ? 0 : found->second;
  }

  /// Whether a character with targetsOf != 0 can begin at a byte of this value, as the
  /// lead byte of its UTF-8 sequence or as a lone byte read as Windows-1252. Never for
  /// ASCII.
  bool mayStart(unsigned char byte) const { return firstBytes_[byte]; }
  const std::array<bool, 256>& firstBytes() const { return firstBytes_; }
  /// The same for the characters whose targetsOf meets `mask`, and that `keep` (called
  /// with a character) keeps, when given.
  std::array<bool, 256> firstBytesOf(std::uint64_t mask,
                                     const std::function<bool(char32_t)>& keep = nullptr) const;

 private:
  std::unordered_map<char32_t, std::uint64_t> sources_;
  std::array<bool, 256> firstBytes_{};
  std::array<std::uint64_t, 0x10000 / 64> inPlane_{};  // a bit per source in the BMP
};

#endif  // SITESEARCH_TEXT_FOLD_SOURCES_H_
