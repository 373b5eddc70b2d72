// What a search yields: one record per matching document, handed in walk order to a
// sink, which turns it into page text (or keeps it, to order or count it). The search
// itself writes no page text.
#ifndef SITESEARCH_SEARCH_SEARCH_RESULT_H_
#define SITESEARCH_SEARCH_SEARCH_RESULT_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {
class InputFile;
}

/// A title or description too long to hold in memory (megabytes): a span of the
/// document, which stays open, read when the page writes it.
class LongText {
 public:
  LongText(std::shared_ptr<platform::InputFile> file, std::uint64_t start, std::uint64_t length)
      : file_(std::move(file)), start_(start), length_(length) {}

  /// Hands the text to `piece` in bounded pieces, as the document holds it now (a
  /// document that shrank since it was searched gives less).
  void produce(const std::function<void(std::string_view)>& piece) const;
  /// The whole text.
  std::string read() const;

 private:
  std::shared_ptr<platform::InputFile> file_;
  std::uint64_t start_, length_;
};

/// How often one positive term of the query occurs in a document, by field.
struct TermOccurrences {
  std::uint32_t title = 0;
  std::uint32_t description = 0;
  std::uint32_t body = 0;

  bool operator==(const TermOccurrences&) const = default;
};

/// A stretch of an excerpt to mark: a term's occurrence, in code points of the excerpt.
struct ExcerptHighlight {
  std::size_t start = 0;
  std::size_t length = 0;
  bool operator==(const ExcerptHighlight&) const = default;
};

/// One matching document. The views are valid only during the sink's accept call.
struct SearchResult {
  /// The document's path after the search's root length, with every "\" turned into
  /// "/": what follows the root URL in its link.
  std::string_view path;
  /// The document's path as the walk spelled it to open it: where to examine it again.
  /// Empty when the result does not come from a walk.
  std::string_view walkPath;
  /// Its title as the document's bytes hold it, or its file name when it has none;
  /// `longTitle` instead when it is too long to hold.
  std::string_view title;
  const LongText* longTitle = nullptr;
  /// Its description as the document's bytes hold it (not upper-cased), when it has
  /// one; `longDescription` instead when too long to hold.
  bool hasDescription = false;
  std::string_view description;
  const LongText* longDescription = nullptr;
  /// It carries the diagram marker: it opens in the diagram target.
  bool diagram = false;

  /// The title and description are decoded text (visible-text mode: references
  /// decoded, white space collapsed), encoded as UTF-8, rather than the document's own
  /// bytes.
  bool decodedText = false;
  /// Visible-text mode with excerpts: about the configured number of words of visible
  /// text around the first occurrence of a positive term, UTF-8, with the occurrences
  /// to mark.
  std::string_view excerpt;
  const std::vector<ExcerptHighlight>* highlights = nullptr;
  /// With countTerms: one entry per positive term, in query order, and the body's
  /// length in words.
  const std::vector<TermOccurrences>* occurrences = nullptr;
  std::uint64_t bodyWords = 0;
};

/// Where a search delivers its results. Called on the thread that runs the search.
class ResultSink {
 public:
  virtual ~ResultSink() = default;
  /// One matching document, in walk order.
  virtual void accept(const SearchResult& result) = 0;
  /// Whether the reader has gone: the search then stops early.
  virtual bool closed() const = 0;
};

/// What a finished walk tells its caller.
struct SearchSummary {
  /// Results delivered to the sink.
  std::int32_t hits = 0;
  /// Whether the document opened last carries the diagram marker; nothing when no
  /// document could be opened.
  std::optional<bool> lastOpenedDiagram;
  /// The deadline stopped the search: documents were left unread.
  bool incomplete = false;
  /// With countTerms: documents examined, and for each positive term the number of
  /// them found to hold it, and their average body length in words (for relevance).
  /// Documents whose text is read are read to their end, so their counts are exact. A
  /// document that the raw test rules out (without reading its text) counts as
  /// examined and as holding no term: exact under "or", where it is ruled out only when
  /// no positive term can occur in it; under "and" it is ruled out once one term cannot,
  /// so the others may be undercounted. The average is over the documents whose text
  /// was read (the others' length is not known).
  std::uint64_t documentsSearched = 0;
  std::vector<std::uint64_t> documentFrequency;
  double averageBodyWords = 0;
};

#endif  // SITESEARCH_SEARCH_SEARCH_RESULT_H_
