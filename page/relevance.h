// Relevance order: BM25 with field weights (BM25F style) over the documents of one
// search. A term found in the title counts three times, in the description twice, in
// the body once; these weighted counts are summed into one term frequency per document,
// which BM25 then saturates (k1) and normalises by the body length (b). The body alone
// sets the length: titles and descriptions are short and of much the same size on
// every page, and normalising them as well would mostly add noise.
#ifndef SITESEARCH_PAGE_RELEVANCE_H_
#define SITESEARCH_PAGE_RELEVANCE_H_

#include <cstddef>
#include <cstdint>
#include <vector>

/// Occurrences of one positive term (word or phrase) in one document.
struct TermCounts {
  std::uint32_t title = 0;
  std::uint32_t description = 0;
  std::uint32_t body = 0;
};

/// What relevance needs of one matching document.
struct DocumentTerms {
  std::vector<TermCounts> terms;  ///< one entry per positive term, in query order
  std::uint64_t bodyWords = 0;    ///< length of the visible body text in words
};

/// What relevance needs of the whole search.
struct CollectionStats {
  std::uint64_t documentsSearched = 0;  ///< every document examined, matching or not
  /// Per positive term, the documents examined that contain it (anywhere).
  std::vector<std::uint64_t> documentFrequency;
  /// Mean body length of the documents examined; 0: the mean of the scored documents.
  double averageBodyWords = 0;
};

struct RelevanceWeights {
  double k1 = 1.2;
  double b = 0.75;
  double title = 3;
  double description = 2;
  double body = 1;
};

/// The BM25 score of each document of `documents`, in the same order. Inconsistent
/// statistics are mended, not trusted: a collection smaller than `documents`, or a
/// document frequency below the number of given documents that hold the term, is raised
/// to what the documents show; a missing frequency is counted from them.
std::vector<double> relevanceScores(const std::vector<DocumentTerms>& documents,
                                    const CollectionStats& collection,
                                    const RelevanceWeights& weights = {});

/// Indexes into `scores` from the highest score to the lowest; equal scores keep their
/// order (the walk order).
std::vector<std::size_t> relevanceOrder(const std::vector<double>& scores);

#endif  // SITESEARCH_PAGE_RELEVANCE_H_
