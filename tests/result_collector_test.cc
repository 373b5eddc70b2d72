// The collecting sink: the page's slice in walk order from the few results it keeps, and
// relevance order from the term counts a search hands over.
#include <gtest/gtest.h>

#include "page/result_collector.h"

namespace {

// One document as the search would report it. Each entry of counts holds one term's occurrences in
// title, description and body order, so {{0, 0, 3}} is a single term found three times in the
// body.
struct Fake {
  std::string path;
  std::vector<TermOccurrences> counts;  // empty: the search counted nothing
  std::uint64_t bodyWords = 10;
};

// Feeds `documents` to a collector as a search would (the records' text lives only
// during accept) and finishes it.
CollectedPage collect(const std::vector<Fake>& documents, std::size_t pageSize, std::size_t page,
                      bool relevance, const SearchSummary& summary = {}) {
  ResultCollector collector(pageSize, page, relevance, [] { return false; });
  for (const Fake& d : documents) {
    std::string path = d.path, title = "T " + d.path;
    std::vector<TermOccurrences> counts = d.counts;
    SearchResult r;
    r.path = path;
    r.title = title;
    // A null pointer stands for a search that counted nothing. An empty vector in the Fake is
    // turned into null here, so that no case hands over a list with no terms in it.
    r.occurrences = counts.empty() ? nullptr : &counts;
    r.bodyWords = d.bodyWords;
    collector.accept(r);
    // Overwriting the text right after accept shows that the collector copied it. Had it kept a
    // reference into these strings, the page would come back with rows of '#' and the comparisons
    // in paths() would fail.
    path.assign(path.size(), '#');  // the search reuses its buffers
    title.assign(title.size(), '#');
  }
  return collector.finish(summary);
}

// Gives the paths in page order and checks on the way that each title still belongs to its path,
// so a sort that moved one without the other would be noticed.
std::vector<std::string> paths(const CollectedPage& page) {
  std::vector<std::string> out;
  for (const CollectedResult& r : page.results) {
    EXPECT_EQ(r.title, "T " + r.path);
    out.push_back(r.path);
  }
  return out;
}

// Tries each total from 0 to 9 against page sizes 1 to 4, which covers empty, partly filled and
// exactly filled last pages.
TEST(ResultCollector, WalkOrderPagesAreSlicesOfTheWholeList) {
  for (std::size_t total = 0; total <= 9; ++total) {
    std::vector<Fake> documents;
    std::vector<std::string> all;
    for (std::size_t i = 0; i < total; ++i) {
      documents.push_back({"d" + std::to_string(i), {}});
      all.push_back("d" + std::to_string(i));
    }
    // A page size of 0 means one page with the whole list.
    EXPECT_EQ(paths(collect(documents, 0, 1, false)), all);
    for (std::size_t size = 1; size <= 4; ++size) {
      // Page 7 lies past the end for most of these lists, and the greatest size_t would overflow a
      // careless page * size. Both must end up on the last page.
      for (std::size_t page : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{7},
                               static_cast<std::size_t>(-1)}) {
        SCOPED_TRACE(std::to_string(total) + " results, " + std::to_string(size) + " a page, page " +
                     std::to_string(page));
        const CollectedPage got = collect(documents, size, page, false);
        EXPECT_EQ(got.total, total);
        const PageSlice& s = got.slice;
        ASSERT_LE(s.end, all.size());
        EXPECT_EQ(paths(got), std::vector<std::string>(all.begin() + s.begin, all.begin() + s.end));
        // Rounds up: 9 results at 4 a page give (9 + 3) / 4 = 3 pages. No results still make one
        // empty page, so the page number never drops to 0.
        const std::size_t pages = total == 0 ? 1 : (total + size - 1) / size;
        EXPECT_EQ(s.pages, pages);
        EXPECT_EQ(s.page, std::min(page, pages));
        // Walk order computes no relevance, yet there is still one score for each result, so both
        // lists can be read by the same index.
        EXPECT_EQ(got.scores, std::vector<double>(got.results.size(), 0));
      }
    }
  }
}

// BM25 as the search hands the counts over: one term, ten documents searched unless
// the case says otherwise.
TEST(ResultCollector, RelevanceOrder) {
  SearchSummary summary;
  summary.documentsSearched = 10;
  summary.documentFrequency = {3};
  summary.averageBodyWords = 10;
  struct Case {
    const char* name;
    std::vector<Fake> documents;
    std::vector<std::string> order;
    SearchSummary summary;
  };
  SearchSummary twoTerms = summary;
  // The first term is in nine of the ten documents and the second in one. The two documents of
  // that case match in counts and length, so only the rarity of the term can put "rare" first.
  twoTerms.documentFrequency = {9, 1};
  const std::vector<Case> cases = {
      {"title beats body", {{"body", {{0, 0, 1}}}, {"title", {{1, 0, 0}}}}, {"title", "body"}, summary},
      {"description between", {{"body", {{0, 0, 1}}}, {"desc", {{0, 1, 0}}}, {"title", {{1, 0, 0}}}},
       {"title", "desc", "body"}, summary},
      {"more occurrences beat fewer", {{"one", {{0, 0, 1}}}, {"three", {{0, 0, 3}}}, {"two", {{0, 0, 2}}}},
       {"three", "two", "one"}, summary},
      {"shorter body beats longer", {{"long", {{0, 0, 1}}, 40}, {"short", {{0, 0, 1}}, 5}},
       {"short", "long"}, summary},
      {"rarer term weighs more", {{"common", {{0, 0, 1}, {0, 0, 0}}}, {"rare", {{0, 0, 0}, {0, 0, 1}}}},
       {"rare", "common"}, twoTerms},
      {"ties keep walk order", {{"b", {{0, 0, 1}}}, {"a", {{0, 0, 1}}}, {"c", {{0, 0, 1}}}},
       {"b", "a", "c"}, summary},
      {"nothing counted: walk order", {{"z", {}}, {"y", {}}, {"x", {}}}, {"z", "y", "x"}, SearchSummary{}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CollectedPage page = collect(c.documents, 0, 1, true, c.summary);
    EXPECT_EQ(paths(page), c.order);
    // Scores must run parallel to the sorted results; left in walk order they would rise somewhere
    // in most cases. Equal neighbours are allowed because of ties.
    for (std::size_t i = 1; i < page.scores.size(); ++i) EXPECT_GE(page.scores[i - 1], page.scores[i]);
  }
  // Paging slices the ordered list.
  std::vector<Fake> documents;
  // Document d0 has one occurrence and d6 has seven, so the full order is d6 down to d0. Page 2 of
  // three results is then d3, d2, d1, and page 9 falls back to page 3, which holds only d0.
  for (std::uint32_t i = 0; i < 7; ++i) documents.push_back({"d" + std::to_string(i), {{0, 0, i + 1}}});
  EXPECT_EQ(paths(collect(documents, 3, 2, true, summary)), (std::vector<std::string>{"d3", "d2", "d1"}));
  EXPECT_EQ(paths(collect(documents, 3, 9, true, summary)), (std::vector<std::string>{"d0"}));
}

}  // namespace
