/*
 * Scores documents from their per-term counts and then ranks the scores. The scoring first settles
 * the collection figures (term frequencies, document count, average length), raising those that
 * contradict the given documents, then computes one idf per term, and only then sums each
 * document's terms. Scores keep the order of the input and ranking yields indexes, so a caller can
 * apply both to its own parallel list.
 */
#include "page/relevance.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace {

// The non-negative form of the inverse document frequency: a term found in every
// document still weighs a little, never less than nothing.
double inverseFrequency(double documents, double frequency) {
  // Needs frequency <= documents, which the caller ensures by clamping. With 10 documents all
  // holding the term this is log(1 + 0.5 / 10.5), about 0.047.
  return std::log(1.0 + (documents - frequency + 0.5) / (frequency + 0.5));
}

double weightedFrequency(const TermCounts& counts, const RelevanceWeights& w) {
  return w.title * counts.title + w.description * counts.description + w.body * counts.body;
}

// A score that is not a number sorts last instead of breaking the order.
double sortKey(double score) { return std::isnan(score) ? -HUGE_VAL : score; }

bool holds(const TermCounts& counts) {
  return counts.title != 0 || counts.description != 0 || counts.body != 0;
}

}  // namespace

std::vector<double> relevanceScores(const std::vector<DocumentTerms>& documents,
                                    const CollectionStats& collection,
                                    const RelevanceWeights& weights) {
  std::size_t termCount = collection.documentFrequency.size();
  // Sized to the longest term list seen, so that indexing seen and idf by a document's term
  // position stays in range.
  for (const DocumentTerms& d : documents) termCount = std::max(termCount, d.terms.size());

  std::vector<double> frequency(termCount, 0);
  std::vector<double> seen(termCount, 0);
  double lengthSum = 0;
  for (const DocumentTerms& d : documents) {
    lengthSum += static_cast<double>(d.bodyWords);
    for (std::size_t t = 0; t < d.terms.size(); ++t) {
      if (holds(d.terms[t])) seen[t] += 1;
    }
  }
  for (std::size_t t = 0; t < termCount; ++t) {
    const double given = t < collection.documentFrequency.size()
                             ? static_cast<double>(collection.documentFrequency[t])
                             : 0;
    frequency[t] = std::max(given, seen[t]);
  }
  const double documentCount = std::max(static_cast<double>(collection.documentsSearched),
                                        static_cast<double>(documents.size()));
  double averageLength = collection.averageBodyWords;
  // The negated comparison also catches a NaN average. The final fallback of 1 keeps the division
  // by averageLength below defined when no body has words.
  if (!(averageLength > 0) && !documents.empty()) averageLength = lengthSum / documents.size();
  if (!(averageLength > 0)) averageLength = 1;

  std::vector<double> idf(termCount);
  for (std::size_t t = 0; t < termCount; ++t) {
    idf[t] = inverseFrequency(documentCount, std::min(frequency[t], documentCount));
  }

  std::vector<double> scores;
  scores.reserve(documents.size());
  for (const DocumentTerms& d : documents) {
    // A body of average length gives norm = k1. With the default weights, one title hit then has
    // tf 3 and adds idf * 3 * 2.2 / 4.2, about 1.57 * idf; a longer body raises norm and lowers
    // that.
    const double norm = weights.k1 * (1 - weights.b + weights.b * d.bodyWords / averageLength);
    double score = 0;
    for (std::size_t t = 0; t < d.terms.size(); ++t) {
      const double tf = weightedFrequency(d.terms[t], weights);
      // Skipping absent terms also avoids 0 / 0 when k1 is 0.
      if (tf > 0) score += idf[t] * tf * (weights.k1 + 1) / (tf + norm);
    }
    scores.push_back(score);
  }
  return scores;
}

std::vector<std::size_t> relevanceOrder(const std::vector<double>& scores) {
  std::vector<std::size_t> order(scores.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return sortKey(scores[a]) > sortKey(scores[b]); });
  return order;
}
