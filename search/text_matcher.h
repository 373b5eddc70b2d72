// Matching on the visible text of a document (SITESEARCH_MATCH=text): the query's words
// and phrases are looked for in what a reader sees (text/visible_text.h), its title and
// its description, each folded by the charset's rule:
//
//   Latin-1  every character up to U+00FF folded by foldedByte; a character above U+00FF
//            matches no word.
//   UTF-8    the key F of text/unicode_text.h (accents kept or ignored).
//
// A document matches when it holds a positive term (mode "and": every positive term, in
// its body, title or description) and no excluded one; a query of exclusions alone
// matches nothing. Phrases are substrings of the text, as words are.
//
// Most documents are decided from their raw bytes without being tokenized: a word can be
// in the visible text only if the raw bytes hold it, or a character reference decodes to
// one of its characters, or inline markup splits it (a prefix of the word, then tags,
// then the rest of it), or, with UTF-8 and a word of ASCII, a non-ASCII character folds
// into a key that holds one of its bytes (or into nothing, accents ignored). A document
// that none of these admits for the query is not read as text; every other one is, and
// the reader decides.
//
// A matching document is read as text only as far as its outcome needs: the body text
// before the first place the raw test found a term possible is not kept (but for the
// stretch its excerpt may need), and once the positive terms are found in its body and
// its excerpt is complete (and no exclusion or count is asked for), the rest is read raw,
// and read on as text only when it holds a title or meta start tag. With countTerms or
// exclusions, every document read as text is read whole.
//
// The diagram marker is markup (a comment or a meta element, as sites write it), so it
// is looked for in the raw bytes, as in the default mode: by foldUpper with Latin-1, ASCII
// letters in either case with UTF-8.
#ifndef SITESEARCH_SEARCH_TEXT_MATCHER_H_
#define SITESEARCH_SEARCH_TEXT_MATCHER_H_

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "search/search_options.h"
#include "search/search_result.h"

/// What the visible-text matcher found in one document beyond the classic outcome.
struct TextFindings {
  /// The text was read (not decided from the raw bytes alone): bodyWords is known.
  bool read = false;
  /// Per positive term, in query order: whether the document holds it anywhere.
  std::vector<unsigned char> holds;
  /// With excerpts, for a match: UTF-8, and the runs to mark in code points.
  std::string excerpt;
  std::vector<ExcerptHighlight> highlights;
  /// With countTerms, for a match.
  std::vector<TermOccurrences> occurrences;
  std::uint64_t bodyWords = 0;
  /// A meta robots or sitesearch element holds "noindex" or "none".
  bool noindex = false;
};

/// One document's decision, filled in by TextMatcher::examine.
struct TextDecision {
  bool matched = false;
  bool diagram = false;
  bool diagramKnown = false;  // the text was read and searched for the marker
  bool timedOut = false;
  std::string title;  // UTF-8, decoded; the file name when the title is unusable
  bool hasDescription = false;
  std::string description;  // UTF-8, decoded
  TextFindings findings;
};

/// One per thread; reuses its buffers from one document to the next.
class TextMatcher {
 public:
  explicit TextMatcher(const SearchOptions& options);
  ~TextMatcher();
  TextMatcher(const TextMatcher&) = delete;
  TextMatcher& operator=(const TextMatcher&) = delete;

  /// Decides on the open `file`, whose first bytes `first` the caller may have read (the
  /// file is then positioned after them). `fileName` stands in for an unusable title.
  /// `wantMarker`: the marker is wanted even when the document does not match.
  TextDecision examine(platform::InputFile& file, std::string_view first,
                       std::string_view fileName, bool wantMarker,
                       std::optional<std::chrono::steady_clock::time_point> deadline);

  /// How many positive terms the query has (the size of TextFindings::holds).
  std::size_t positiveTerms() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

#endif  // SITESEARCH_SEARCH_TEXT_MATCHER_H_
