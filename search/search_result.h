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

/// One matching document. The views are valid only during the sink's accept call.
struct SearchResult {
  /// The document's path after the search's root length, with every "\" turned into
  /// "/": what follows the root URL in its link.
  std::string_view path;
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
};

#endif  // SITESEARCH_SEARCH_SEARCH_RESULT_H_
