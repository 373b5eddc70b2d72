// The excerpt of a result: about N words of a document's visible text around the earliest
// occurrence of any search term, built as the text streams past, in bounded memory.
//
// Words are the runs between spaces of the visible text (a run longer than 64 characters
// counts as several words). The excerpt starts N/3 words before the word where the
// earliest occurrence begins (or at the first word) and holds N words, more when the
// occurrence itself runs further, more before it when the text ends first; it is cut at word boundaries, with "... " before and
// " ..." after where words were left out. With no occurrence it is the first N words.
// Every occurrence of any term that lies wholly in the excerpt is marked.
//
// Matching is on folded text: the caller's fold is applied to each word on its own, and
// the terms must be folded with the same function. A fold that changes lengths ("ß" to
// "ss") is mapped back to the characters that gave the marked text.
#ifndef SITESEARCH_TEXT_EXCERPT_H_
#define SITESEARCH_TEXT_EXCERPT_H_

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

/// A marked run of an excerpt's text, in code points.
struct ExcerptMark {
  std::size_t start = 0;
  std::size_t length = 0;
  bool operator==(const ExcerptMark&) const = default;
};

struct Excerpt {
  std::u32string text;             // the words, with the "..." where cut
  std::vector<ExcerptMark> marks;  // ascending, disjoint, not adjacent
  bool aroundTerm = false;         // false: the first words, no term occurs
};

/// Folds one word (or a piece of a very long one) for matching: sets `folded` (whose
/// room is reused from one word to the next) to the fold of `text`.
using TextFold = std::function<void(std::u32string_view text, std::u32string& folded)>;

/// Words of an excerpt unless the operator sets another count.
constexpr std::size_t kDefaultExcerptWords = 30;

class ExcerptBuilder {
 public:
  /// `foldedTerms`: the positive terms, folded with `fold` (a phrase's words joined by
  /// one space); empty ones are ignored. `wordCount` of 0 gives an empty excerpt.
  /// `foldsEachCharacter`: the fold of any text is the folds of its characters one after
  /// the other, each one character long, so that text may be folded many words at once.
  ExcerptBuilder(std::vector<std::u32string> foldedTerms, TextFold fold,
                 std::size_t wordCount = kDefaultExcerptWords, bool foldsEachCharacter = false);

  /// The next piece of visible text (words separated by single spaces).
  void add(std::u32string_view text);
  /// Whether the excerpt is decided: further text changes nothing and may be left out.
  bool complete() const { return complete_; }
  /// The excerpt of all text added so far, at the end of the document.
  Excerpt finish();
  /// Forgets the text added: the builder starts on a new document.
  void reset();

  /// A longer run without space is cut into words of this many characters.
  static constexpr std::size_t kLongestWord = 64;
  /// How many characters of text on one side of a word are enough for an excerpt of
  /// `wordCount` words that reaches out from it: the words it may take there (all of
  /// them, when the text ends on the other side), a long run taken whole, and one word
  /// more, which tells that the text goes on. From the start of a text: enough for the
  /// excerpt of its first words.
  static std::size_t reach(std::size_t wordCount);

 private:
  // The characters of the words as written are kept in an arena that drops the words
  // left behind from time to time; a word holds its offset there. Their folds are kept
  // in the folded window, separators included.
  struct Arena {
    std::u32string text;
    std::uint64_t base = 0;  // the offset of text[0] since the builder started
    std::uint64_t end() const { return base + text.size(); }
    std::u32string_view at(std::uint64_t start, std::size_t length) const {
      return std::u32string_view(text).substr(static_cast<std::size_t>(start - base), length);
    }
    void dropBefore(std::uint64_t start);
  };
  struct Word {
    std::uint64_t textAt = 0;       // in the arena of words as written
    std::uint64_t foldedStart = 0;  // in the folded text of the whole document
    std::uint64_t index = 0;        // counted from the first word of the document
    std::uint32_t textLength = 0;
    std::uint32_t foldedLength = 0;
    bool glued = false;             // continues the word before it (no space between)
  };
  // A word as makeExcerpt takes it.
  struct WordText {
    std::u32string_view text;
    std::u32string_view folded;
    bool glued;
  };

  void endWord(bool gluedNext);
  void takeWord(std::u32string_view text, std::u32string_view folded);
  std::u32string_view foldedRun(std::u32string_view text, std::size_t from, std::size_t to);
  void pushWord(Word word, std::u32string_view folded);
  void findOccurrences(std::uint64_t newStart);
  void keepInHead(const Word& word);
  void dropOldWords();
  void decide();
  std::u32string_view foldedOf(const Word& word) const {
    return std::u32string_view(foldedWindow_).substr(static_cast<std::size_t>(word.foldedStart - foldedWindowStart_), word.foldedLength);
  }
  Excerpt makeExcerpt(const std::vector<WordText>& words, bool cutBefore, bool cutAfter) const;

  std::vector<std::u32string> terms_;
  std::size_t longestTerm_ = 0;
  TextFold fold_;
  bool foldsEachCharacter_;
  std::size_t wordCount_;
  std::size_t wordsBefore_;

  std::u32string partial_;  // the word being read, when a piece ends inside it
  std::u32string foldedWord_;  // the fold of the last word, room kept from word to word
  // With foldsEachCharacter_: the fold of the piece being added, from its start up to
  // where its words were needed so far.
  std::u32string foldedPiece_;
  bool partialGlued_ = false;
  std::uint64_t wordsSeen_ = 0;
  Arena text_;                    // the words of window_
  // The first wordCount_ words that window_ dropped before an occurrence was seen (the
  // excerpt when no term occurs is the first words): as written, folded.
  Arena headText_, headFolded_;
  std::vector<Word> head_;
  std::uint64_t headEnd_ = 0;     // the first words: those before this index
  std::size_t endWordsAdded_ = 0;  // words of a run that the excerpt's end took in
  std::deque<Word> window_;       // the last words, kept to cut the excerpt from
  // The folded text of window_'s words (and, once an occurrence is seen, of every word
  // after them), separators included.
  std::u32string foldedWindow_;
  std::uint64_t foldedWindowStart_ = 0;

  bool candidate_ = false;        // an occurrence was seen
  std::uint64_t candidateStart_ = 0;
  std::uint64_t candidateEnd_ = 0;
  bool decided_ = false;          // no earlier occurrence can follow
  std::uint64_t firstIndex_ = 0;  // the excerpt's words, [firstIndex_, endIndex_)
  std::uint64_t endIndex_ = 0;
  bool complete_ = false;
};

#endif  // SITESEARCH_TEXT_EXCERPT_H_
