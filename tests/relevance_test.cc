// Relevance order: BM25 with the title worth more than the description, and that more
// than the body.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "page/relevance.h"

namespace {

// One document with one term.
DocumentTerms doc(std::uint32_t title, std::uint32_t description, std::uint32_t body,
                  std::uint64_t words = 100) {
  return {{{title, description, body}}, words};
}

CollectionStats searched(std::uint64_t documents, std::vector<std::uint64_t> frequency,
                         double averageWords = 0) {
  return {documents, std::move(frequency), averageWords};
}

TEST(Relevance, KnownValues) {
  // idf = ln(1 + (10 - 3 + 0.5) / (3 + 0.5)) = ln(22 / 7); with the average length, the
  // length factor is k1 = 1.2, so tf t scores idf * 2.2 t / (t + 1.2).
  const std::vector<double> scores = relevanceScores(
      {doc(0, 0, 2), doc(1, 0, 0), doc(0, 1, 0)}, searched(10, {3}, 100));
  ASSERT_EQ(scores.size(), 3u);
  const double idf = std::log(22.0 / 7.0);
  EXPECT_NEAR(scores[0], idf * 4.4 / 3.2, 1e-9);  // body twice: tf 2
  EXPECT_NEAR(scores[1], idf * 6.6 / 4.2, 1e-9);  // title once: tf 3
  EXPECT_NEAR(scores[2], idf * 4.4 / 3.2, 1e-9);  // description once: tf 2
}

TEST(Relevance, OrderShowsTheIntent) {
  const struct {
    const char* what;
    std::vector<DocumentTerms> documents;  // the second must rank above the first
    CollectionStats collection;
  } cases[] = {
      {"title beats body", {doc(0, 0, 1), doc(1, 0, 0)}, searched(50, {2})},
      {"description beats body", {doc(0, 0, 1), doc(0, 1, 0)}, searched(50, {2})},
      {"title beats description", {doc(0, 1, 0), doc(1, 0, 0)}, searched(50, {2})},
      {"more occurrences beat fewer", {doc(0, 0, 2), doc(0, 0, 5)}, searched(50, {2})},
      {"a shorter body beats a longer one", {doc(0, 0, 3, 2000), doc(0, 0, 3, 200)},
       searched(50, {2})},
      // Two terms: the rare one (in 2 of 100 documents) outweighs the common one (in 80).
      {"rarer terms weigh more",
       {{{{0, 0, 1}, {0, 0, 0}}, 100}, {{{0, 0, 0}, {0, 0, 1}}, 100}},
       searched(100, {80, 2})},
      // A document with both terms beats one with the same term twice.
      {"two terms beat one twice",
       {{{{0, 0, 2}, {0, 0, 0}}, 100}, {{{0, 0, 1}, {0, 0, 1}}, 100}},
       searched(100, {10, 10})},
  };
  for (const auto& c : cases) {
    const std::vector<double> scores = relevanceScores(c.documents, c.collection);
    ASSERT_EQ(scores.size(), 2u) << c.what;
    EXPECT_LT(scores[0], scores[1]) << c.what;
    EXPECT_EQ(relevanceOrder(scores), (std::vector<std::size_t>{1, 0})) << c.what;
  }
}

TEST(Relevance, OccurrencesSaturate) {
  // Ten times the occurrences give more, but far less than ten times the score.
  const std::vector<double> s = relevanceScores({doc(0, 0, 1), doc(0, 0, 10)}, searched(20, {2}));
  EXPECT_GT(s[1], s[0]);
  EXPECT_LT(s[1], 2.2 * s[0]);
}

TEST(Relevance, TiesKeepWalkOrder) {
  const std::vector<double> scores = relevanceScores(
      {doc(0, 0, 1), doc(1, 0, 0), doc(0, 0, 1), doc(0, 0, 1), doc(1, 0, 0)}, searched(9, {5}));
  EXPECT_EQ(relevanceOrder(scores), (std::vector<std::size_t>{1, 4, 0, 2, 3}));
  EXPECT_EQ(relevanceOrder({0, 0, 0, 0}), (std::vector<std::size_t>{0, 1, 2, 3}));
  EXPECT_EQ(relevanceOrder({1, NAN, 2, NAN, 1}), (std::vector<std::size_t>{2, 0, 4, 1, 3}));
  EXPECT_TRUE(relevanceOrder({}).empty());
}

TEST(Relevance, InconsistentStatisticsAreMended) {
  // No collection figures at all: counted from the documents given, and the scores stay
  // finite and positive, even with empty bodies.
  const std::vector<double> bare = relevanceScores({doc(1, 0, 0, 0), doc(0, 0, 0, 0)}, {});
  ASSERT_EQ(bare.size(), 2u);
  EXPECT_TRUE(std::isfinite(bare[0]));
  EXPECT_GT(bare[0], 0);
  EXPECT_EQ(bare[1], 0);  // the term is not in it
  // A frequency below what the documents show is raised to it.
  EXPECT_EQ(relevanceScores({doc(0, 0, 1), doc(0, 0, 1)}, searched(0, {0})),
            relevanceScores({doc(0, 0, 1), doc(0, 0, 1)}, searched(2, {2})));
  // A term found in every document still counts for something.
  const std::vector<double> everywhere = relevanceScores({doc(0, 0, 1)}, searched(1, {1}));
  EXPECT_GT(everywhere[0], 0);
}

}  // namespace
