// Between the search and a writer that cannot stream: a sink that keeps owned copies of
// the results a page needs, counts every match, and at the end gives the page's slice
// in its order (walk order, or relevance order with BM25 scores).
//
// In walk order with a page size it holds at most two pages' worth of results at any
// time (the page asked for and the latest one, which is the last page when the one
// asked for lies past it); the count stays exact. For relevance order, and with one page
// of everything, it holds them all.
#ifndef SITESEARCH_PAGE_RESULT_COLLECTOR_H_
#define SITESEARCH_PAGE_RESULT_COLLECTOR_H_

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "page/paging.h"
#include "search/search_result.h"

/// One result, owning its text.
struct CollectedResult {
  std::string path;
  std::string walkPath;
  std::string title;
  std::optional<LongText> longTitle;
  bool hasDescription = false;
  std::string description;
  std::optional<LongText> longDescription;
  bool diagram = false;
  bool decodedText = false;
  std::string excerpt;
  std::vector<ExcerptHighlight> highlights;
  bool counted = false;  ///< the search gave term counts
  std::vector<TermOccurrences> occurrences;
  std::uint64_t bodyWords = 0;

  /// The record as the search delivered it; valid while this object lives unchanged.
  SearchResult view() const;
  /// The title, at most `limit` bytes of it (a long one is read from its document).
  std::string titleText(std::size_t limit) const;
  /// The description, likewise.
  std::string descriptionText(std::size_t limit) const;
};

/// The results one page shows, in order, with their scores (all 0 in walk order).
struct CollectedPage {
  PageSlice slice;
  std::size_t total = 0;
  std::vector<CollectedResult> results;
  std::vector<double> scores;
};

class ResultCollector : public ResultSink {
 public:
  /// `pageSize` results a page (0: one page of all), page `requestedPage` (1-based, as
  /// paging's requestedPage gives it). `relevance`: every result is kept, to be ordered.
  /// `closed` tells whether the reader has gone.
  ResultCollector(std::size_t pageSize, std::size_t requestedPage, bool relevance,
                  std::function<bool()> closed);

  void accept(const SearchResult& result) override;
  bool closed() const override { return closed_(); }

  /// Matches seen so far: every one, kept or not.
  std::size_t total() const { return total_; }

  /// Ends the collection: the page's slice of the results, ordered. In relevance order
  /// the scores are BM25 over the term counts and `summary`'s collection statistics;
  /// results that came without term counts score 0, and equal scores keep walk order, so
  /// a search that counts nothing keeps the walk order.
  CollectedPage finish(const SearchSummary& summary);

 private:
  std::size_t pageSize_, requestedPage_;
  bool relevance_, keepAll_;
  std::function<bool()> closed_;
  std::size_t total_ = 0;
  // Walk order with a page size: the page asked for, once complete, and the latest page.
  std::vector<CollectedResult> requested_, latest_;
  std::size_t latestPage_ = 0;  // 1-based page number of latest_; 0 before any result
};

#endif  // SITESEARCH_PAGE_RESULT_COLLECTOR_H_
