// Decides from the raw bytes of a UTF-8 text, without folding it, whether search keys
// occur in its key F(text) (text/unicode_text.h), for most texts; the rest are left to
// the fold.
//
// A key is present for sure where the text holds one of its spellings (the key itself,
// its capitals, its first letter capital, the word as typed: those whose own key is the
// key and that begin a segment), ASCII letters in either case, followed by the end of
// the text or a character before which normalisation cuts (ASCII, most letters): F(A +
// W + B) = F(A) + F(W) + F(B) there. A key is absent for
// sure when one of its anchors is: a run of its ASCII characters that the text holds
// nowhere in ASCII and no character of the text can fold into (text/fold_sources.h), or
// one of its other characters that no character of the text can put into its key
// (FoldSources::anchorOf). A key of
// ASCII alone is decided around each character that can fold into its letters too: the
// text is cut at two ASCII bytes in a row (F(A + B) = F(A) + F(B) there) far enough on
// either side, and that piece alone is folded.
#ifndef SITESEARCH_SEARCH_KEY_PREFILTER_H_
#define SITESEARCH_SEARCH_KEY_PREFILTER_H_

#include <cstddef>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <unordered_map>
#include <vector>

#include "search/literal_scan.h"
#include "text/fold_sources.h"

class KeyPrefilter {
 public:
  enum class Verdict : unsigned char { kAbsent, kPresent, kUnknown };

  /// One key to decide, and the word it is the key of (its spelling as typed).
  struct Key {
    std::string key;  // F(word), not empty
    std::string word;
  };

  /// `words` are decided together: with `all`, present when every one is ("and"), else
  /// when any one is. `marker`, when not empty, is decided apart.
  KeyPrefilter(const std::vector<Key>& words, bool all, const Key* marker, bool ignoreAccents);
  ~KeyPrefilter();
  KeyPrefilter(const KeyPrefilter&) = delete;
  KeyPrefilter& operator=(const KeyPrefilter&) = delete;

  /// The longest literal it looks for, in bytes.
  std::size_t longest() const { return set_.longest(); }

  /// Starts a new text.
  void start();

  /// Reads a window that begins at offset windowStart of the text (windows follow each
  /// other and may overlap; readable for longest() + LiteralSet::kSlack bytes past its
  /// end). False once the text has ended at a zero byte in it, or the verdicts wanted
  /// are known (`wantWords`, `wantMarker`). Sets *textLength, when given, to the bytes
  /// of the window before a zero byte.
  bool scanWindow(const char* window, std::size_t size, std::uint64_t windowStart, bool wantWords,
                  bool wantMarker, std::size_t* textLength = nullptr);

  /// Its set of literals, to which others may add theirs before the first start(), so
  /// that one scan of each window finds them too (in search(), by their indices).
  LiteralSet& sharedSet() { return set_; }
  LiteralSet::Search& search() { return search_; }

  /// The text has ended (after its last window); the verdicts are then final.
  void finish();

  Verdict words() const;
  Verdict marker() const;

 private:
  struct Spelling {
    int literal;
    std::size_t length;
  };
  struct Decided {
    std::string key;
    bool ascii = false;                 // a key of ASCII alone: decided by local folds
    std::vector<Spelling> spellings;
    std::vector<int> runLiterals;       // ASCII runs of the key that anchor it
    std::vector<std::uint64_t> runMasks;  // per run: the targets of its characters
    std::vector<std::uint64_t> charAnchors;  // its other characters, each by its targets
    std::uint64_t mask = 0;             // every target of its anchors
    // Per text:
    bool present = false;     // a local fold found it
    bool unresolved = false;  // a local fold could not be made: the verdict is unknown
    bool rawChecked = false;  // its raw occurrence that a joining character follows was looked at
    std::uint64_t foldedTo = 0;  // the end of its last local fold, in the text
    std::unordered_map<char32_t, bool> canJoin;  // per source met: see joinsKey
    std::optional<std::array<unsigned char, 16>> joiningStarts;  // of the sources that join it
  };

  Decided prepare(const Key& key, int spellingGroup, std::u32string& targets);
  int literalOf(const std::string& text, int group = LiteralSet::kOwnGroup);
  Verdict verdictOf(const Decided& decided) const;
  void checkSpellings(const unsigned char* window, std::size_t textLength, std::uint64_t windowStart,
                      bool textEnded);
  bool joinsKey(Decided& decided, char32_t source) const;
  std::uint64_t stillWanted(const Decided& decided) const;
  const std::array<unsigned char, 16>& startsOf(std::uint64_t targets);
  // Returns where the piece begins in the text when the window's end cut it short.
  std::optional<std::uint64_t> foldAround(Decided& decided, const unsigned char* window, std::size_t from,
                                          std::size_t to, std::size_t textLength, std::uint64_t windowStart,
                                          bool textEnded);
  void foldLater(Decided& decided, const unsigned char* window, std::size_t from, std::size_t to,
                 std::size_t textLength, std::uint64_t windowStart, bool textEnded, bool raw);
  void scanSources(const unsigned char* window, std::size_t textLength, std::uint64_t windowStart,
                   bool textEnded, bool wantWords, bool wantMarker);

  // A local fold that the end of a window cut short: made at the text's end from the
  // saved bytes, or again in the next window (or given up, when that does not hold it).
  struct PendingFold {
    Decided* decided;
    std::uint64_t from, to;  // the character's span in the text
    bool raw;                // around a raw occurrence, not a source character
  };

  bool ignoreAccents_;
  bool all_;
  std::vector<PendingFold> pending_;
  std::string tail_;            // the bytes that the pending folds need
  std::uint64_t tailStart_ = 0;  // where tail_ begins in the text
  std::vector<Decided> words_;
  std::vector<Decided> marker_;  // empty, or the marker
  LiteralSet set_;
  std::vector<std::string> literals_;
  std::unique_ptr<FoldSources> sources_;
  // Per set of targets: the low-nibble table of the first bytes of their sources.
  std::unordered_map<std::uint64_t, std::array<unsigned char, 16>> starts_;
  LiteralSet::Search search_;
  std::vector<unsigned char> sure_;   // per literal: 0 not known, 1 a cut follows it, 2 not
  std::uint64_t seen_ = 0;            // targets that a character of the text can fold into
  bool ended_ = false;
};

/// The verdicts of the words and the marker on a text held whole, read in windows of
/// `windowSize` bytes that overlap as the document matcher's do.
std::pair<KeyPrefilter::Verdict, KeyPrefilter::Verdict> judgeText(KeyPrefilter& filter, std::string_view text,
                                                                  std::size_t windowSize, bool wantWords = true,
                                                                  bool wantMarker = true);

#endif  // SITESEARCH_SEARCH_KEY_PREFILTER_H_
