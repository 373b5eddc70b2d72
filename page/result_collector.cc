/*
 * Copies incoming results while a search runs and hands over one page at the end. Each accept
 * either stores everything, when ordering or a single page needs it, or rotates a buffer holding
 * the latest page and sets the requested page aside once the next one begins. finish computes the
 * slice from the final count, then picks from the ranked full set or from one of the two buffers.
 * It moves the stored results out, so it is called once, after the last accept.
 */
#include "page/result_collector.h"

#include <utility>

#include "page/relevance.h"

namespace {

CollectedResult ownedCopy(const SearchResult& result) {
  CollectedResult copy;
  copy.path = result.path;
  copy.walkPath = result.walkPath;
  copy.title = result.title;
  if (result.longTitle) copy.longTitle = *result.longTitle;
  copy.hasDescription = result.hasDescription;
  copy.description = result.description;
  if (result.longDescription) copy.longDescription = *result.longDescription;
  copy.diagram = result.diagram;
  copy.decodedText = result.decodedText;
  copy.excerpt = result.excerpt;
  // A null highlights pointer becomes an empty list, and view() then hands out a pointer to that
  // empty list rather than null.
  if (result.highlights) copy.highlights = *result.highlights;
  if (result.occurrences) {
    // Keeps "no counts given" apart from "counts given but empty", so that view() can restore the
    // null pointer.
    copy.counted = true;
    copy.occurrences = *result.occurrences;
  }
  copy.bodyWords = result.bodyWords;
  return copy;
}

// The limit counts bytes, so the cut can fall inside a multi-byte character.
std::string boundedText(const std::string& held, const std::optional<LongText>& long_,
                        std::size_t limit) {
  if (!long_) return held.substr(0, limit);
  std::string text;
  long_->produce([&](std::string_view piece) {
    // Pieces that arrive after the limit is reached are dropped. The text never grows past limit,
    // so the subtraction cannot wrap.
    if (text.size() < limit) text += piece.substr(0, limit - text.size());
  });
  return text;
}

// Documents are built in the order of results, so score i belongs to result i. A result without
// counts gets an empty term list and therefore scores 0.
std::vector<double> scoresOf(const std::vector<CollectedResult>& results,
                             const SearchSummary& summary) {
  std::vector<DocumentTerms> documents;
  documents.reserve(results.size());
  for (const CollectedResult& r : results) {
    DocumentTerms d;
    for (const TermOccurrences& o : r.occurrences) {
      d.terms.push_back(TermCounts{o.title, o.description, o.body});
    }
    d.bodyWords = r.bodyWords;
    documents.push_back(std::move(d));
  }
  CollectionStats stats;
  stats.documentsSearched = summary.documentsSearched;
  stats.documentFrequency = summary.documentFrequency;
  stats.averageBodyWords = summary.averageBodyWords;
  return relevanceScores(documents, stats);
}

}  // namespace

SearchResult CollectedResult::view() const {
  SearchResult r;
  r.path = path;
  r.walkPath = walkPath;
  r.title = title;
  r.longTitle = longTitle ? &*longTitle : nullptr;
  r.hasDescription = hasDescription;
  r.description = description;
  r.longDescription = longDescription ? &*longDescription : nullptr;
  r.diagram = diagram;
  r.decodedText = decodedText;
  r.excerpt = excerpt;
  r.highlights = &highlights;
  r.occurrences = counted ? &occurrences : nullptr;
  r.bodyWords = bodyWords;
  return r;
}

std::string CollectedResult::titleText(std::size_t limit) const {
  return boundedText(title, longTitle, limit);
}

std::string CollectedResult::descriptionText(std::size_t limit) const {
  return boundedText(description, longDescription, limit);
}

ResultCollector::ResultCollector(std::size_t pageSize, std::size_t requestedPage, bool relevance,
                                 std::function<bool()> closed)
    : pageSize_(pageSize),
      requestedPage_(requestedPage == 0 ? 1 : requestedPage),
      relevance_(relevance),
      keepAll_(relevance || pageSize == 0),
      closed_(std::move(closed)) {}

void ResultCollector::accept(const SearchResult& result) {
  const std::size_t index = total_++;
  if (keepAll_) {
    latest_.push_back(ownedCopy(result));
    return;
  }
  // pageSize_ is not 0 here, since keepAll_ covers that case. With 10 a page, index 9 is on page 1
  // and index 10 opens page 2.
  const std::size_t page = index / pageSize_ + 1;
  if (page != latestPage_) {
    // Runs when the first result of the following page arrives; if the search ends before that,
    // the requested page is still in latest_. The clear() afterwards gives the moved-from vector a
    // known empty state.
    if (latestPage_ == requestedPage_) requested_ = std::move(latest_);
    latest_.clear();
    latestPage_ = page;
  }
  // Once the page asked for is complete, later pages are counted only.
  if (latestPage_ <= requestedPage_) latest_.push_back(ownedCopy(result));
}

CollectedPage ResultCollector::finish(const SearchSummary& summary) {
  CollectedPage out;
  out.total = total_;
  out.slice = slicePage(total_, pageSize_, requestedPage_);
  if (keepAll_) {
    std::vector<double> scores =
        relevance_ ? scoresOf(latest_, summary) : std::vector<double>(latest_.size(), 0);
    // Without relevance all scores are 0, and the stable ranking leaves walk order as it was.
    const std::vector<std::size_t> order = relevanceOrder(scores);
    for (std::size_t i = out.slice.begin; i < out.slice.end; ++i) {
      // Each index occurs once in order, so no result is moved from twice.
      out.results.push_back(std::move(latest_[order[i]]));
      out.scores.push_back(scores[order[i]]);
    }
  } else {
    // The page asked for, or the last page when it lies past it (the latest one).
    const bool askedForIsEarlier = latestPage_ != requestedPage_ && out.slice.page == requestedPage_;
    // With 35 results and 10 a page, asking for page 2 takes requested_, as the latest page is 4;
    // asking for page 9 is clamped to 4 and takes latest_.
    out.results = std::move(askedForIsEarlier ? requested_ : latest_);
    out.scores.assign(out.results.size(), 0);
  }
  // Only the buffers are reset; total_ and latestPage_ keep their values, so a new search needs a
  // new collector.
  latest_.clear();
  requested_.clear();
  return out;
}
