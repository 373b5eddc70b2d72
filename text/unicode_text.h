// Unicode letter case and normalisation for text read leniently as UTF-8 (text/utf8.h).
//
// The key of a text, by which search words are matched, is
//   F(s) = NFC(casefold(NFD(s)))                     with accents kept,
//   F(s) = NFC(stripMn(NFD(casefold(NFD(s)))))       with accents ignored,
// with full case folding (statuses C and F) and stripMn removing every character of
// general category Mn (not Mc or Me). F(F(s)) = F(s).
//
// One guard keeps memory and time bounded on hostile text: after 32 code points of
// NFD(s) that cannot be normalised apart from what follows (a letter with 31 combining
// marks on it, say), U+034F COMBINING GRAPHEME JOINER is put in and normalisation starts
// afresh, as in Unicode's stream-safe text format. Real text never comes near it; on
// text where it does, the key is still the same for the whole text and for its pieces,
// but may differ from F above, and F(F(s)) = F(s) is no longer sure.
//
// For a text of ASCII alone the key is its ASCII lower case. More precisely, for any
// texts A and B, and W of ASCII alone: F(A + W + B) = F(A) + lower(W) + F(B) whenever B
// is empty or begins with an ASCII byte (a byte after W may be a combining mark that
// joins W's last letter).
#ifndef SITESEARCH_TEXT_UNICODE_TEXT_H_
#define SITESEARCH_TEXT_UNICODE_TEXT_H_

#include <cstddef>
#include <string>
#include <string_view>

/// The key F(bytes), as UTF-8.
std::string foldKey(std::string_view bytes, bool ignoreAccents);

/// `bytes` with each character mapped to its simple upper case (none: unchanged), as
/// UTF-8: "naïve café in 東京" gives "NAÏVE CAFÉ IN 東京".
std::string upperDisplay(std::string_view bytes);

/// The Unicode version of the character data, such as "15.0.0".
const char* unicodeVersion();

/// Folds a text that arrives in pieces of any size (a piece may end inside a UTF-8
/// sequence or a combining sequence): appending every piece and then finishing gives
/// exactly foldKey of the whole text. Holds only the unfinished end of the text, a few
/// dozen code points at most.
class TextFolder {
 public:
  explicit TextFolder(bool ignoreAccents);

  /// Appends to `out` the key of the text so far, as far as it is final.
  void append(const unsigned char* piece, std::size_t size, std::string& out);
  void append(std::string_view piece, std::string& out) {
    append(reinterpret_cast<const unsigned char*>(piece.data()), piece.size(), out);
  }
  /// The same for a piece of decoded text: appends what appending its UTF-8 would.
  void append(std::u32string_view piece, std::string& out);

  /// Ends the text: appends the rest of its key. The folder then starts a new text.
  void finish(std::string& out);

  /// Drops the text so far without appending anything; the folder starts a new text.
  void reset();

  /// Whether normalisation always cuts before `c`: for every text A and every text B
  /// that begins with c, F(A + B) = F(A) + F(B). True for ASCII and most letters; false
  /// for marks and for characters that can join the one before them.
  static bool keyStartsAt(char32_t c, bool ignoreAccents);

  /// How often the guard against long runs put U+034F in, since construction or reset.
  std::size_t longRunCuts() const { return longRunCuts_; }

 private:
  static constexpr std::size_t kLongestRun = 32;

  class FoldCache;  // per thread: what folding found out about each code point met

  void addChar(FoldCache& cache, char32_t codePoint, std::string& out);
  // A character that neither is ASCII nor its own key.
  void addOther(FoldCache& cache, char32_t codePoint, std::string& out);
  void addPoint(FoldCache& cache, char32_t point, bool startsNewSegment, std::string& out);
  void flushPending(FoldCache& cache, std::string& out);

  bool ignoreAccents_;
  unsigned char carry_[4];  // an unfinished UTF-8 sequence from the end of the last piece
  std::size_t carryCount_ = 0;
  char32_t pending_[kLongestRun];  // decomposed code points not yet normalised
  std::size_t pendingCount_ = 0;
  const void* pendingAlone_ = nullptr;  // the cache entry of a lone pending code point
  std::size_t longRunCuts_ = 0;
};

#endif  // SITESEARCH_TEXT_UNICODE_TEXT_H_
