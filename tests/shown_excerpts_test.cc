// The excerpts of a paged modern answer, made after the walk for the results shown: the
// same as those of the one page of every result (whose excerpts the walk makes), on
// every page and in both orders; and what a second look does with a document that
// changed or went since the walk, or comes after the deadline.
#include "driver/shown_excerpts.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>

#include "page/json_answer.h"
#include "page/modern_page.h"
#include "search/directory_walk.h"
#include "search/query.h"
#include "tests/test_support.h"

namespace {

using nlohmann::json;
using testing_support::runProgram;
using testing_support::TempTree;

// Words around the terms, so that excerpts are cut and begin with "...".
std::string filler(int words, int seed) {
  static const char* const kWords[] = {"alpha", "beta", "gamma", "delta", "epsilon", "zeta", "eta", "theta"};
  std::string text;
  // A step of 5 through 8 words uses each word once before any repeats, and the seed sets the
  // start: seed 1 gives beta, eta, delta. None of the words is a search term, and the final blank
  // lets a term follow directly.
  for (int i = 0; i < words; ++i) text += std::string(kWords[(i * 5 + seed) % 8]) + " ";
  return text;
}

// Documents that rank apart: terms in the title, description and body, several times,
// far into the text, in inline markup, or only in the title (the excerpt is then the
// first words); names with a space and a non-ASCII letter, in folders.
TempTree& site() {
  // Built at the first call and then shared by all the answers, so no test may write to it. It is
  // never deleted.
  static TempTree* tree = [] {
    auto* t = new TempTree;
    t->write("a.html", "<title>Kiwi first</title><p>" + filler(60, 1) + "ripe kiwi " + filler(40, 2));
    // The tag splits the word inside "kiwi", so the text must be joined across inline markup
    // before terms are looked for.
    t->write("b.htm", "<title>Plums</title><meta name=\"description\" content=\"kiwi and plum\">" +
                          filler(10, 3) + "plum <b>ki</b>wi plum " + filler(70, 4));
    t->write("sub dir/caf\xC3\xA9.html", "<title>Caf\xC3\xA9</title>" + filler(200, 5) + "kiwi kiwi kiwi " +
                                             filler(20, 6) + "kiwi");
    t->write("sub dir/deep/c.asp", "<title>Kiwi only in the title</title>" + filler(80, 7));
    t->write("d.html", "<title>Plum &amp; kiwi</title>" + filler(3, 0) + "kiwi, plum." + filler(5, 1));
    t->write("e.htm", filler(500, 2) + "<div>ripe kiwi</div>" + filler(500, 3));
    t->write("f.html", "<title>F</title>" + filler(30, 4) + "plum");
    // Four documents of rising length, with "ripe kiwi" in the even ones and "kiwi and plum" in
    // the odd ones, so that the phrase query and the query for both words each match only some of
    // them.
    for (int i = 0; i < 4; ++i) {
      t->write("many/g" + std::to_string(i) + ".html",
               "<title>G" + std::to_string(i) + "</title>" + filler(20 + 7 * i, i) + (i % 2 ? "kiwi and plum " : "ripe kiwi ") +
                   filler(40, i));
    }
    return t;
  }();
  return *tree;
}

// Runs the whole program once as a CGI request, in an empty working directory of its own. A run
// that fails or writes to the error stream fails the test.
std::string answer(const std::string& query, const std::vector<std::string>& settings) {
  TempTree cwd;
  std::vector<std::string> env = {"REQUEST_METHOD=GET", "QUERY_STRING=" + query, "DOCUMENT_ROOT=" + site().path(),
                                  "HTTP_HOST=h", "SCRIPT_NAME=/s", "SITESEARCH_STYLE=modern",
                                  "SITESEARCH_EXCERPT=8"};
  env.insert(env.end(), settings.begin(), settings.end());
  const testing_support::ProcessResult result = runProgram(env, "", cwd.path());
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  return result.out;
}

// The modern page's excerpt paragraphs (markup included; "" for none) by result link.
std::map<std::string, std::string> pageExcerpts(const std::string& page) {
  std::map<std::string, std::string> excerpts;
  // [^] matches line ends as well, which a dot does not do in this grammar, and the lazy *? stops
  // at the first </li>, so that one match does not swallow several results.
  const std::regex result("<li>\n<a class=\"title\" href=\"([^\"]*)\"[^]*?</li>");
  const std::regex excerpt("<p class=\"excerpt\">[^]*?</p>");
  for (auto it = std::sregex_iterator(page.begin(), page.end(), result); it != std::sregex_iterator(); ++it) {
    // The block is copied into a named string because the match object holds iterators into it.
    // Searching a temporary would leave them dangling.
    const std::string block = (*it)[0];
    std::smatch m;
    excerpts[(*it)[1]] = std::regex_search(block, m, excerpt) ? m[0].str() : "";
  }
  return excerpts;
}

TEST(ShownExcerpts, EveryPageShowsTheExcerptsOfTheWholeList) {
  for (const std::string order : {"relevance", "walk"}) {
    for (const std::string words : {"kiwi", "kiwi+plum", "%22ripe+kiwi%22", "kiwi+plum&search=and"}) {
      SCOPED_TRACE(order + " order, " + words);
      // Page size 0 gives the one page that serves as the reference for both the JSON and the HTML
      // comparison.
      const std::vector<std::string> whole = {"SITESEARCH_ORDER=" + order, "SITESEARCH_PAGE_SIZE=0"};
      // The program's output starts with the HTTP header, which has to be cut off before the rest
      // can be parsed as JSON.
      const json all = json::parse(answer("searchstring=" + words + "&format=json", whole).substr(kJsonHeader.size()));
      const std::map<std::string, std::string> allExcerpts = pageExcerpts(answer("searchstring=" + words, whole));
      // Three results at two a page make at least two pages, so paging is really put to use for
      // each query.
      ASSERT_GE(all["results"].size(), 3u);
      std::map<std::string, json> byUrl;
      for (const json& r : all["results"]) byUrl[r["url"]] = r;
      std::size_t withHighlights = 0;

      json joined = json::array();
      // Rounds up for a page size of 2: three results give (3 + 1) / 2 = 2 pages, and four give 2
      // as well.
      const std::size_t pages = (all["results"].size() + 1) / 2;
      for (std::size_t page = 1; page <= pages + 1; ++page) {  // and one past the last
        const std::string query = "searchstring=" + words + "&page=" + std::to_string(page);
        const std::vector<std::string> paged = {"SITESEARCH_ORDER=" + order, "SITESEARCH_PAGE_SIZE=2"};
        const json got = json::parse(answer(query + "&format=json", paged).substr(kJsonHeader.size()));
        EXPECT_EQ(got["total"], all["total"]);
        for (const json& r : got["results"]) {
          // Compares the whole record, highlights included. A URL that the full list does not have
          // yields a null value here and so fails too.
          EXPECT_EQ(r, byUrl[r["url"]]);
          EXPECT_NE(r["excerpt"], "") << r["url"];
          withHighlights += !r["highlights"].empty();
          // The page past the end shows the last page again. Its results are checked like the
          // others but not joined, since they would then appear twice.
          if (page <= pages) joined.push_back(r);
        }
        const std::map<std::string, std::string> shown = pageExcerpts(answer(query, paged));
        // An excerpt map shorter than the result list would mean that the pattern missed an entry
        // or that two results share a link.
        EXPECT_EQ(shown.size(), got["results"].size());
        for (const auto& [url, excerpt] : shown) {
          EXPECT_NE(excerpt, "") << url;
          EXPECT_EQ(excerpt, allExcerpts.at(url)) << url;
        }
      }
      // Joined in page order, the pages must give the full list again, with nothing lost, repeated
      // or moved.
      EXPECT_EQ(joined, all["results"]);
      // If no result had highlights, the comparisons above would hold without testing them.
      EXPECT_GT(withHighlights, 0u);
    }
  }
}

// ---- The second look, between the walk and the answer ----

SearchOptions kiwiOptions(const TempTree& tree) {
  SearchOptions options;
  options.startDirectory = tree.path() + "\\";
  // The length includes the final backslash, so the walk reports paths such as "kept.html", and
  // the maps below can use the bare file names as keys.
  options.rootLength = options.startDirectory.size();
  options.words = {"kiwi", ""};
  options.extensions = {".HTM", ".HTML", ".ASP"};
  options.extensionCount = 3;
  options.charset = SearchOptions::Charset::kUtf8;
  options.visibleText = true;
  options.terms = parseQuery("kiwi");
  options.excerptWords = 6;
  options.countTerms = true;
  return options;
}

// Walks the tree in this process and returns the first page in relevance order. A page size of 0
// returns every result.
CollectedPage collect(const SearchOptions& options, std::size_t pageSize) {
  ResultCollector collector(pageSize, 1, true, [] { return false; });
  const SearchSummary summary = walkDirectory(options, collector);
  return collector.finish(summary);
}

TEST(ShownExcerpts, SecondLookAtDocumentsThatChangedOrWent) {
  const std::string text = filler(30, 1) + "kiwi " + filler(30, 2);
  TempTree tree{{{"kept.html", "<title>Kept</title>" + text},
                 {"gone.html", "<title>Gone</title>" + text},
                 {"no kiwi now.html", "<title>Changed</title>" + text},
                 {"retitled.html", "<title>Old title</title>" + text},
                 {"more kiwis.html", "<title>Counts</title>" + text},
                 {"same again.html", "<title>Same</title>" + text}}};
  const SearchOptions options = kiwiOptions(tree);
  std::map<std::string, CollectedResult> walked;  // with its excerpt, made by the walk
  // The loop binds to a member of the returned page, which keeps the whole temporary alive until
  // the loop ends, so its results can be moved out. Going through a function that returns a
  // reference would not extend its life in the same way.
  for (CollectedResult& r : collect(options, 0).results) walked[r.path] = std::move(r);
  ASSERT_EQ(walked.size(), 6u);

  // With excerptWords at 0 the walk makes no excerpts and leaves them to the second look. This
  // walk has to come before the files are changed, because its titles and counts are what the
  // second look is compared with.
  SearchOptions withoutExcerpts = options;
  withoutExcerpts.excerptWords = 0;
  CollectedPage page = collect(withoutExcerpts, 10);
  ASSERT_EQ(page.results.size(), 6u);
  const CollectedPage before = page;
  std::filesystem::remove(tree.path("gone.html"));
  tree.write("no kiwi now.html", "<title>Changed</title>" + filler(30, 1));
  tree.write("retitled.html", "<title>New title</title>" + text);
  // One more "kiwi" in the body leaves the title as it was and changes only the count. The excerpt
  // is dropped even though the document still matches.
  tree.write("more kiwis.html", "<title>Counts</title>kiwi " + text);
  // The file is new on disk but its text is the same, so the excerpt must be kept: what counts is
  // the content and not the time of writing.
  tree.write("same again.html", "<title>Same</title>" + text);  // rewritten as it was
  // Takes the options that ask for 6 words, not those of the walk that made the page, since with 0
  // there would be nothing to add.
  addShownExcerpts(page, options);

  const std::map<std::string, bool> keepsExcerpt = {{"kept.html", true},         {"gone.html", false},
                                                    {"no kiwi now.html", false}, {"retitled.html", false},
                                                    {"more kiwis.html", false},  {"same again.html", true}};
  for (std::size_t i = 0; i < page.results.size(); ++i) {
    const CollectedResult& got = page.results[i];
    SCOPED_TRACE(got.path);
    const CollectedResult& walkMade = walked.at(got.path);
    // If the walk had made no excerpt either, two empty strings would compare equal and prove
    // nothing.
    ASSERT_FALSE(walkMade.excerpt.empty());
    if (keepsExcerpt.at(got.path)) {
      EXPECT_EQ(got.excerpt, walkMade.excerpt);
      ASSERT_EQ(got.highlights.size(), walkMade.highlights.size());
      for (std::size_t h = 0; h < got.highlights.size(); ++h) {
        EXPECT_EQ(got.highlights[h].start, walkMade.highlights[h].start);
        EXPECT_EQ(got.highlights[h].length, walkMade.highlights[h].length);
      }
      EXPECT_FALSE(got.highlights.empty());
    } else {
      // A document that no longer agrees with the walk stays in the list but shows no excerpt, so
      // that no new text appears beside an old title or score.
      EXPECT_EQ(got.excerpt, "");
      EXPECT_TRUE(got.highlights.empty());
    }
    // Nothing else of the result changes.
    EXPECT_EQ(got.path, before.results[i].path);
    EXPECT_EQ(got.title, before.results[i].title);
    EXPECT_EQ(got.occurrences, before.results[i].occurrences);
    EXPECT_EQ(page.scores[i], before.scores[i]);
  }
  EXPECT_EQ(page.total, before.total);
}

TEST(ShownExcerpts, NoneAfterTheDeadline) {
  TempTree tree{{{"a.html", "<title>A</title>" + filler(20, 1) + "kiwi"}, {"b.html", "kiwi " + filler(20, 2)}}};
  SearchOptions options = kiwiOptions(tree);
  SearchOptions withoutExcerpts = options;
  withoutExcerpts.excerptWords = 0;
  CollectedPage page = collect(withoutExcerpts, 10);
  ASSERT_EQ(page.results.size(), 2u);
  // A copy of the same page gets its excerpts without a deadline first. This shows that the
  // documents can supply them, so that their absence further down is due to the deadline alone.
  CollectedPage inTime = page;
  addShownExcerpts(inTime, options);
  for (const CollectedResult& r : inTime.results) EXPECT_NE(r.excerpt, "") << r.path;

  // A deadline one second in the past has already run out at the call, so the test needs no
  // waiting and does not depend on the speed of the machine.
  options.deadline = std::chrono::steady_clock::now() - std::chrono::seconds(1);
  addShownExcerpts(page, options);
  for (const CollectedResult& r : page.results) {
    EXPECT_EQ(r.excerpt, "") << r.path;
    EXPECT_TRUE(r.highlights.empty()) << r.path;
  }
}

}  // namespace
