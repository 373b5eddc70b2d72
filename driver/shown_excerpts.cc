#include "driver/shown_excerpts.h"

#include <chrono>

#include "search/document_matcher.h"

namespace {

// The longest page whose excerpts are left to a second look. Looking again at a
// document costs more than making its excerpt during the walk (whose threads share that
// work), so a long page of a search that matches not many more documents would cost
// more than it saves: such a page makes its excerpts in the walk. On a site of 20,000
// generated documents, the second look at the 18,192 matches of a page of 100,000 took
// twice as long as the whole walk that made every excerpt.
constexpr std::size_t kLongestPageLookedAtAgain = 50;

// Whether the second look at a document found it as the walk did: else the document
// changed in between, and an excerpt of it now could contradict the rest of its result.
bool foundAsWalkDid(const DocumentOutcome& again, const CollectedResult& result) {
  if (!again.matched || !again.text) return false;
  const TextFindings& findings = *again.text;
  return again.title == result.title && again.hasDescription == result.hasDescription &&
         again.description == result.description && again.diagram == result.diagram &&
         findings.occurrences == result.occurrences && findings.bodyWords == result.bodyWords;
}

bool deadlinePassed(const SearchOptions& options) {
  return options.deadline && std::chrono::steady_clock::now() >= *options.deadline;
}

}  // namespace

bool excerptsOfShownOnly(const SearchOptions& options, std::size_t pageSize) {
  return options.visibleText && options.excerptWords > 0 && pageSize > 0 &&
         pageSize <= kLongestPageLookedAtAgain;
}

void addShownExcerpts(CollectedPage& page, const SearchOptions& options) {
  DocumentMatcher matcher(options);
  if (options.deadline) matcher.setDeadline(*options.deadline);
  if (options.honourRobots) matcher.honourRobots();
  for (CollectedResult& result : page.results) {
    result.excerpt.clear();
    result.highlights.clear();
    if (deadlinePassed(options)) continue;
    try {
      const DocumentOutcome again = matcher.examine(result.walkPath);
      if (!foundAsWalkDid(again, result)) continue;
      result.excerpt = again.text->excerpt;
      result.highlights = again.text->highlights;
    } catch (...) {
      // The result is shown without its excerpt rather than not at all.
      result.excerpt.clear();
      result.highlights.clear();
    }
  }
}
