// The modern answer through the built program: the modern page and the JSON answer for
// each setting and their combinations, compared whole with what the writers give for the
// expected results; paging against the one long page and the classic hit count; JSON
// validity over random documents; the site's own template.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <regex>

#include "page/json_answer.h"
#include "page/modern_page.h"
#include "tests/test_support.h"

namespace {

using testing_support::ProcessResult;
using testing_support::runProgram;
using testing_support::TempTree;
using nlohmann::json;

// Where two pages part, for the failure message: the text around the first difference.
std::string whereTheyDiffer(const std::string& got, const std::string& expected) {
  std::size_t at = 0;
  while (at < got.size() && at < expected.size() && got[at] == expected[at]) ++at;
  const std::size_t from = at < 80 ? 0 : at - 80;
  return "at byte " + std::to_string(at) + "\n got: ..." + got.substr(from, 200) +
         "\n expected: ..." + expected.substr(from, 200);
}

struct Document {
  std::string title, description;
};

// The fixture's documents by link path: what the modern writers show of each.
const std::map<std::string, Document> kShown = {
    {"a.html", {"Apple &amp; pie", "Sweet <b>things</b>"}},
    {"sub%20dir/caf%E9.htm", {"caf\xC3\xA9.htm", ""}},
    {"b.htm", {"Pears <script>x</script>", ""}},
    {"c.asp", {"Apples and pears", "Both 'fruits' & <more>"}},
    {"d.html", {"Quinces", ""}},
};

class ModernAnswerTest : public ::testing::Test {
 protected:
  TempTree cwd;
  TempTree site{{{"a.html",
                  "<title>Apple &amp; pie</title>"
                  "<meta name=\"description\" content=\"Sweet <b>things</b>\">apple"},
                 {"sub dir/caf\xE9.htm", "an apple a day"},
                 {"b.htm", "<title>Pears <script>x</script></title>pear"},
                 {"c.asp", "<TITLE>Apples and pears</TITLE>"
                           "<meta name=\"description\" content=\"Both 'fruits' & <more>\">apple pear"},
                 {"d.html", "<title>Quinces</title>quince"},
                 {"notes.txt", "apple"}}};

  ProcessResult request(const std::string& query, std::vector<std::string> env) {
    env.push_back("REQUEST_METHOD=GET");
    env.push_back("QUERY_STRING=" + query);
    env.push_back("DOCUMENT_ROOT=" + site.path());
    env.push_back("HTTP_HOST=example.org");
    env.push_back("SCRIPT_NAME=/cgi-bin/search");
    return runProgram(env, "", cwd.path());
  }
  std::string get(const std::string& query, std::vector<std::string> env = {}) {
    ProcessResult result = request(query, std::move(env));
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    return result.out;
  }

  // The link paths of the classic page for `words`, in its (the walk's) order.
  std::vector<std::string> classicOrder(const std::string& words) {
    const std::string page = get("searchstring=" + words);
    std::vector<std::string> paths;
    const std::regex link("HREF=\"HTTP://example.org/([^\"]*)\"");
    for (auto it = std::sregex_iterator(page.begin(), page.end(), link); it != std::sregex_iterator(); ++it) {
      std::string path = (*it)[1];
      path = std::regex_replace(path, std::regex(" "), "%20");
      path = std::regex_replace(path, std::regex("\xE9"), "%E9");
      paths.push_back(path);
    }
    return paths;
  }
};

// What the writers are given: `paths` in order, their slice [begin, end) shown.
ResultView viewOf(const std::vector<std::string>& paths, std::size_t begin, std::size_t end,
                  const std::string& rootUrl) {
  ResultView view;
  view.total = paths.size();
  view.actionUrl = "/cgi-bin/search";
  for (std::size_t i = begin; i < end; ++i) {
    const Document& d = kShown.at(paths[i]);
    view.results.push_back({rootUrl + paths[i], d.title, d.description, "", {}, "", 0});
  }
  return view;
}

struct Case {
  const char* name;
  std::vector<std::string> env;
  std::string query;
  std::vector<KeptParameter> kept;
  std::size_t pageSize, page, pages, begin, end;  // what the answer shows of the 3 apples
  std::string rootUrl;
  bool json = false;
  std::string lang = "en";
  std::optional<std::string> stylesheet = std::nullopt;
  std::string mode = "or";
};

// The modern style without the two modes that other settings bring (visible text and
// UTF-8): relevance order, 20 a page, root-relative links, the JSON answer allowed.
const std::vector<std::string> kModernStyle = {"SITESEARCH_STYLE=modern", "SITESEARCH_MATCH=markup",
                                               "SITESEARCH_CHARSET=latin-1"};

std::vector<std::string> with(std::vector<std::string> env, const std::string& more) {
  env.push_back(more);
  return env;
}

TEST_F(ModernAnswerTest, SettingsAndTheirCombinations) {
  const std::string host = "HTTP://example.org/";
  const std::vector<Case> cases = {
      {"modern page alone", {"SITESEARCH_PAGE=modern"}, "searchstring=apple",
       {{"searchstring", "apple"}}, 0, 1, 1, 0, 3, host},
      {"second page", {"SITESEARCH_PAGE=modern", "SITESEARCH_PAGE_SIZE=2"}, "searchstring=apple&page=2",
       {{"searchstring", "apple"}, {"page", "2"}}, 2, 2, 2, 2, 3, host},
      {"past the last page", {"SITESEARCH_PAGE=modern", "SITESEARCH_PAGE_SIZE=2"}, "page=9&searchstring=apple",
       {{"page", "9"}, {"searchstring", "apple"}}, 2, 2, 2, 2, 3, host},
      {"page not a number", {"SITESEARCH_PAGE=modern", "SITESEARCH_PAGE_SIZE=2"}, "searchstring=apple&page=-1",
       {{"searchstring", "apple"}, {"page", "-1"}}, 2, 1, 2, 0, 2, host},
      {"page zero", {"SITESEARCH_PAGE=modern", "SITESEARCH_PAGE_SIZE=1"}, "searchstring=apple&page=0",
       {{"searchstring", "apple"}, {"page", "0"}}, 1, 1, 3, 0, 1, host},
      {"site URL", {"SITESEARCH_PAGE=modern", "SITESEARCH_SITE_URL=https://x.org/docs"},
       "searchstring=apple", {{"searchstring", "apple"}}, 0, 1, 1, 0, 3, "https://x.org/docs/"},
      {"site URL set empty: as unset", {"SITESEARCH_PAGE=modern", "SITESEARCH_SITE_URL="},
       "searchstring=apple", {{"searchstring", "apple"}}, 0, 1, 1, 0, 3, host},
      {"language and style sheet",
       {"SITESEARCH_PAGE=modern", "SITESEARCH_LANG=de", "SITESEARCH_STYLESHEET=/s.css?a&b"},
       "searchstring=apple&x=%3C1%3E", {{"searchstring", "apple"}, {"x", "<1>"}}, 0, 1, 1, 0, 3, host,
       false, "de", "/s.css?a&b"},
      {"modern style", kModernStyle, "searchstring=apple&search=and",
       {{"searchstring", "apple"}, {"search", "and"}}, 20, 1, 1, 0, 3, "/", false, "en",
       std::nullopt, "and"},
      {"JSON allowed", {"SITESEARCH_JSON=1", "SITESEARCH_PAGE_SIZE=2"}, "searchstring=apple&format=json",
       {{"searchstring", "apple"}, {"format", "json"}}, 2, 1, 2, 0, 2, host, true},
      {"JSON in the modern style", kModernStyle, "format=json&searchstring=apple&page=1",
       {{"format", "json"}, {"searchstring", "apple"}, {"page", "1"}}, 20, 1, 1, 0, 3, "/", true},
      // A format=json that is not honoured leaves no trace: not in the form, not in links.
      {"JSON refused in the modern style", with(kModernStyle, "SITESEARCH_JSON=0"),
       "format=json&searchstring=apple", {{"searchstring", "apple"}}, 20, 1, 1, 0, 3, "/"},
      {"JSON not allowed on the modern page", {"SITESEARCH_PAGE=modern", "SITESEARCH_PAGE_SIZE=2"},
       "searchstring=apple&format=json", {{"searchstring", "apple"}}, 2, 1, 2, 0, 2, host},
      // The site reads requests as Latin-1 bytes: links repeat the bytes sent.
      {"Latin-1 parameter", {"SITESEARCH_PAGE=modern", "SITESEARCH_PAGE_SIZE=2"},
       "searchstring=apple&x=caf%E9", {{"searchstring", "apple"}, {"x", "caf\xC3\xA9", "x", "caf\xE9"}},
       2, 1, 2, 0, 2, host},
  };
  const std::vector<std::string> apples = classicOrder("apple");
  ASSERT_EQ(apples.size(), 3u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResultView view = viewOf(apples, c.begin, c.end, c.rootUrl);
    view.query.terms = {"apple"};
    view.query.searchString = "apple";
    view.query.mode = c.mode;
    view.pageSize = c.pageSize;
    view.page = c.page;
    view.pages = c.pages;
    view.kept = c.kept;
    view.settings.lang = c.lang;
    view.settings.stylesheet = c.stylesheet;
    view.settings.formCharset = "ISO-8859-1";  // every case's site is in the default charset
    const std::string expected = c.json ? std::string(kJsonHeader) + jsonAnswer(view)
                                        : std::string(kModernPageHeader) + renderModernPage(view).html;
    const std::string got = get(c.query, c.env);
    EXPECT_TRUE(got == expected) << whereTheyDiffer(got, expected);
  }
  // What the Latin-1 case's links and form send back.
  const std::string page = get("searchstring=apple&x=caf%E9", {"SITESEARCH_PAGE=modern", "SITESEARCH_PAGE_SIZE=2"});
  EXPECT_NE(page.find("?searchstring=apple&amp;x=caf%E9&amp;page=2\""), std::string::npos);
  EXPECT_NE(page.find("accept-charset=\"ISO-8859-1\""), std::string::npos);
  EXPECT_NE(get("searchstring=apple", {"SITESEARCH_PAGE=modern", "SITESEARCH_CHARSET=utf-8"}).find("accept-charset=\"utf-8\""),
            std::string::npos);
}

TEST_F(ModernAnswerTest, WithoutWordsTheFormAlone) {
  for (const std::string& query : {std::string(), std::string("searchstring=+&search=and")}) {
    ResultView view;
    view.actionUrl = "/cgi-bin/search";
    view.settings.formCharset = "ISO-8859-1";
    if (!query.empty()) {
      view.query.searchString = " ";
      view.query.mode = "and";
      view.kept = {{"searchstring", " "}, {"search", "and"}};
    }
    EXPECT_EQ(get(query, {"SITESEARCH_PAGE=modern"}),
              std::string(kModernPageHeader) + renderModernPage(view).html);
  }
  const json answer = json::parse(get("format=json", kModernStyle).substr(kJsonHeader.size()));
  EXPECT_EQ(answer["total"], 0);
  EXPECT_EQ(answer["pages"], 1);
  EXPECT_TRUE(answer["results"].empty());
}

// Settings that change nothing on the classic page: the JSON parameter where it is not
// allowed; the page size (the classic page has no pager); relevance order while the
// matching counts no terms (the walk order stays).
TEST_F(ModernAnswerTest, ClassicPageUnchanged) {
  for (const std::string words : {"apple", "pear", "apple+pear", "nothing"}) {
    SCOPED_TRACE(words);
    const std::string classic = get("searchstring=" + words);
    EXPECT_EQ(get("searchstring=" + words + "&format=json"), classic);
    EXPECT_EQ(get("format=json&searchstring=" + words, {"SITESEARCH_JSON=0", "SITESEARCH_PAGE_SIZE=1"}),
              classic);
    EXPECT_EQ(get("searchstring=" + words + "&page=2", {"SITESEARCH_ORDER=relevance"}), classic);
  }
}

// Every page of every size lists its share of the one long page, in its order, and the
// total is the classic page's hit count.
TEST_F(ModernAnswerTest, PagesTogetherAreTheLongPage) {
  for (int i = 0; i < 23; ++i) site.write("many/p" + std::to_string(i) + ".html", "apple " + std::to_string(i));
  for (const std::string order : {"walk", "relevance"}) {
    const std::vector<std::string> env = {"SITESEARCH_JSON=1", "SITESEARCH_ORDER=" + order};
    const json whole = json::parse(get("searchstring=apple&format=json", env).substr(kJsonHeader.size()));
    const std::string classic = get("searchstring=apple");
    const std::smatch hits = [&] {
      std::smatch m;
      std::regex_search(classic, m, std::regex("Found <B>([0-9]+)</B> hits"));
      return m;
    }();
    ASSERT_FALSE(hits.empty());
    ASSERT_EQ(whole["total"], std::stoi(hits[1]));
    ASSERT_EQ(whole["results"].size(), whole["total"].get<std::size_t>());
    for (int size : {1, 4, 7, 26, 40}) {
      SCOPED_TRACE(order + " order, page size " + std::to_string(size));
      json joined = json::array();
      std::size_t pages = 0;
      for (std::size_t page = 1; pages == 0 || page <= pages + 1; ++page) {
        const json answer = json::parse(
            get("searchstring=apple&format=json&page=" + std::to_string(page),
                {env[0], env[1], "SITESEARCH_PAGE_SIZE=" + std::to_string(size)})
                .substr(kJsonHeader.size()));
        EXPECT_EQ(answer["total"], whole["total"]);
        pages = answer["pages"];
        if (page > pages) {  // past the last: the last page again
          EXPECT_EQ(answer["page"], pages);
          break;
        }
        EXPECT_EQ(answer["page"], page);
        EXPECT_LE(answer["results"].size(), static_cast<std::size_t>(size));
        for (const json& r : answer["results"]) joined.push_back(r);
      }
      EXPECT_EQ(joined, whole["results"]);
    }
  }
}

// Whatever the bytes of titles, descriptions and file names, the answer is valid JSON
// and shows every match.
TEST_F(ModernAnswerTest, JsonOfRandomDocuments) {
  std::mt19937 random(14);
  std::uniform_int_distribution<int> byte(0, 255), length(0, 40);
  auto bytes = [&](bool nameSafe) {
    std::string text;
    for (int n = length(random); n > 0; --n) {
      char c = static_cast<char>(byte(random));
      // A zero byte ends a document's text; "/" would make a folder of a name.
      if (c == '\0' || (nameSafe && (c == '/' || c == '\\'))) c = 'x';
      text += c;
    }
    return text;
  };
  for (int round = 0; round < 8; ++round) {
    TempTree tree;
    const int documents = 1 + round;
    for (int i = 0; i < documents; ++i) {
      tree.write("d" + std::to_string(i) + bytes(true) + ".html",
                 "zebra <title>" + bytes(false) + "</title><meta name=\"description\" content=\"" +
                     bytes(false) + "\">" + bytes(false));
    }
    for (const char* env : {"SITESEARCH_JSON=1", "SITESEARCH_CHARSET=utf-8"}) {
      ProcessResult result = runProgram({"REQUEST_METHOD=GET", "QUERY_STRING=searchstring=zebra&format=json",
                                         "DOCUMENT_ROOT=" + tree.path(), "SITESEARCH_JSON=1", env},
                                        "", cwd.path());
      ASSERT_EQ(result.out.substr(0, kJsonHeader.size()), kJsonHeader);
      json answer;
      ASSERT_NO_THROW(answer = json::parse(result.out.substr(kJsonHeader.size()))) << result.out;
      EXPECT_EQ(answer["total"], documents);
      EXPECT_EQ(answer["results"].size(), static_cast<std::size_t>(documents));
    }
  }
}

TEST_F(ModernAnswerTest, SiteTemplate) {
  TempTree files;
  files.write("page.mustache",
              "{{lang}}|{{total}}|{{#results}}[{{title}}]({{{url}}}){{/results}}|{{searchString}}");
  files.write("broken.mustache", "{{#results}} never closed");
  const std::vector<std::string> apples = classicOrder("apple");

  std::string expected = "en|3|";
  for (const std::string& path : apples) {
    // Double braces escape; triple braces leave the (percent-encoded) link as it is.
    std::string title = kShown.at(path).title;
    title = std::regex_replace(title, std::regex("&"), "&amp;");
    title = std::regex_replace(title, std::regex("<"), "&lt;");
    title = std::regex_replace(title, std::regex(">"), "&gt;");
    title = std::regex_replace(title, std::regex("\""), "&quot;");
    expected += "[" + title + "](HTTP://example.org/" + path + ")";
  }
  expected += "|apple a&lt;b&quot;";
  EXPECT_EQ(get("searchstring=apple+a%3Cb%22", {"SITESEARCH_PAGE=modern",
                                                   "SITESEARCH_TEMPLATE=" + files.path("page.mustache")}),
            std::string(kModernPageHeader) + expected);

  // A template that cannot be used gives the built-in page and one line on standard error.
  const std::string builtIn = get("searchstring=apple", {"SITESEARCH_PAGE=modern"});
  for (const std::string& path : {files.path("broken.mustache"), files.path("missing.mustache"), files.path()}) {
    SCOPED_TRACE(path);
    ProcessResult result = request("searchstring=apple", {"SITESEARCH_PAGE=modern", "SITESEARCH_TEMPLATE=" + path});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, builtIn);
    EXPECT_EQ(result.err.rfind("sitesearch: template " + path + " ", 0), 0u) << result.err;
    EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << result.err;
  }
}

}  // namespace

namespace {

// Relevance order through the program: the visible-text matching counts the terms, and
// BM25 orders by them. Each case is its own small site.
TEST(ModernAnswerRelevance, Bm25OrderOfWholeSearches) {
  const std::string filler = " alpha beta gamma delta epsilon zeta eta theta iota kappa";
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> documents;  // file, content
    std::string words;
    std::vector<std::string> firstTwo;  // the first two links, in order
  };
  const std::vector<Case> cases = {
      {"title beats body",
       {{"body.htm", "<title>Other</title>kiwi" + filler}, {"title.htm", "<title>kiwi</title>other" + filler},
        {"none.htm", "<title>None</title>none" + filler}},
       "kiwi", {"/title.htm", "/body.htm"}},
      {"description between title and body",
       {{"body.htm", "<title>A</title>kiwi" + filler},
        {"desc.htm", "<title>B</title><meta name=\"description\" content=\"kiwi\">other" + filler},
        {"none.htm", "<title>None</title>none" + filler}},
       "kiwi", {"/desc.htm", "/body.htm"}},
      {"more occurrences beat fewer",
       {{"one.htm", "<title>A</title>kiwi x x" + filler}, {"three.htm", "<title>B</title>kiwi kiwi kiwi" + filler},
        {"none.htm", "<title>None</title>none" + filler}},
       "kiwi", {"/three.htm", "/one.htm"}},
      {"rarer terms weigh more",
       {{"common.htm", "<title>A</title>kiwi" + filler}, {"rare.htm", "<title>B</title>plum" + filler},
        {"k1.htm", "<title>C</title>kiwi kiwi kiwi kiwi kiwi kiwi kiwi kiwi kiwi kiwi kiwi kiwi"},
        {"k2.htm", "<title>D</title>kiwi kiwi kiwi kiwi kiwi kiwi kiwi kiwi kiwi kiwi kiwi kiwi"},
        {"k3.htm", "<title>E</title>kiwi kiwi kiwi kiwi kiwi kiwi kiwi kiwi kiwi kiwi kiwi kiwi"}},
       "plum+kiwi", {}},
  };
  TempTree cwd;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempTree site;
    for (const auto& [file, content] : c.documents) site.write(file, content);
    const std::vector<std::string> env = {"REQUEST_METHOD=GET", "DOCUMENT_ROOT=" + site.path(),
                                          "SITESEARCH_MATCH=text", "SITESEARCH_ORDER=relevance",
                                          "SITESEARCH_JSON=1", "SITESEARCH_SITE_URL=/",
                                          "QUERY_STRING=searchstring=" + c.words + "&format=json"};
    ProcessResult result = runProgram(env, "", cwd.path());
    ASSERT_EQ(result.err, "");
    const json answer = json::parse(result.out.substr(kJsonHeader.size()));
    std::vector<std::string> urls;
    std::vector<double> scores;
    for (const json& r : answer["results"]) {
      urls.push_back(r["url"]);
      scores.push_back(r["score"]);
    }
    ASSERT_GE(urls.size(), 2u) << result.out;
    for (std::size_t i = 1; i < scores.size(); ++i) EXPECT_GE(scores[i - 1], scores[i]);
    if (c.firstTwo.empty()) {
      // The one document with the rare term comes first, though the others hold the
      // common one many times.
      EXPECT_EQ(urls.front(), "/rare.htm") << result.out;
      EXPECT_GT(scores[0], scores[1]);
    } else {
      EXPECT_EQ(std::vector<std::string>(urls.begin(), urls.begin() + 2), c.firstTwo) << result.out;
      EXPECT_GT(scores[0], scores[1]);
    }
  }
}

// The average body length is that of every document searched, whether it may hold a
// term or not: markup in a document without the term (here a script) changes nothing.
TEST(ModernAnswerRelevance, AverageLengthOfEveryDocumentSearched) {
  std::string filler;
  for (int i = 0; i < 100; ++i) filler += "filler ";
  TempTree cwd;
  for (const std::string& markup : {std::string(), std::string("<script>apple</script>")}) {
    SCOPED_TRACE(markup);
    TempTree site;
    site.write("a.html", "<title>One</title><p>apple</p>");
    site.write("b.html", "<title>Two</title><p>apple apple x y z</p>");
    site.write("c.html", "<title>Three</title>" + markup + "<p>" + filler + "</p>");
    const std::vector<std::string> env = {"REQUEST_METHOD=GET", "SITESEARCH_SITE_ROOT=" + site.path(),
                                          "SITESEARCH_STYLE=modern", "QUERY_STRING=searchstring=apple&format=json"};
    const json answer = json::parse(runProgram(env, "", cwd.path()).out.substr(kJsonHeader.size()));
    ASSERT_EQ(answer["results"].size(), 2u);
    // BM25 with 3 documents, 2 holding the term, bodies of 1, 5 and 100 words.
    const double idf = std::log(1 + (3 - 2 + 0.5) / (2 + 0.5)), average = 106.0 / 3;
    const auto bm25 = [&](double tf, double length) {
      return idf * tf * 2.2 / (tf + 1.2 * (0.25 + 0.75 * length / average));
    };
    EXPECT_EQ(answer["results"][0]["url"], "/b.html");
    EXPECT_NEAR(answer["results"][0]["score"].get<double>(), bm25(2, 5), 1e-9);
    EXPECT_NEAR(answer["results"][1]["score"].get<double>(), bm25(1, 1), 1e-9);
  }
}

// In mode "and", a document that holds some of the terms counts for them, whether or not
// markup (here a script) lets the others seem possible.
TEST(ModernAnswerRelevance, DocumentFrequenciesCountDocumentsWithSomeTerms) {
  TempTree cwd;
  for (const std::string& markup : {std::string(), std::string("<script>pear</script>")}) {
    SCOPED_TRACE(markup);
    TempTree site;
    site.write("a.html", "<title>One</title><p>apple pear</p>");
    site.write("b.html", "<title>Two</title>" + markup + "<p>apple</p>");
    const std::vector<std::string> env = {"REQUEST_METHOD=GET", "SITESEARCH_SITE_ROOT=" + site.path(),
                                          "SITESEARCH_STYLE=modern",
                                          "QUERY_STRING=searchstring=apple+pear&search=and&format=json"};
    const json answer = json::parse(runProgram(env, "", cwd.path()).out.substr(kJsonHeader.size()));
    ASSERT_EQ(answer["results"].size(), 1u);
    // 2 documents; "apple" in both, "pear" in one; bodies of 2 and 1 words.
    const auto idf = [](double holding) { return std::log(1 + (2 - holding + 0.5) / (holding + 0.5)); };
    const double part = 2.2 / (1 + 1.2 * (0.25 + 0.75 * 2 / 1.5));
    EXPECT_NEAR(answer["results"][0]["score"].get<double>(), (idf(2) + idf(1)) * part, 1e-9);
  }
}

// Scores are the same when most documents hold a term (and the program reads each one
// whole at once): 30 documents, 20 with the term, 10 without (one with it in a script).
TEST(ModernAnswerRelevance, ScoresWhenMostDocumentsHoldTheTerm) {
  TempTree cwd, site;
  for (int i = 0; i < 30; ++i) {
    const std::string name = "d" + std::to_string(100 + i) + ".html";
    if (i % 3 != 2) {
      site.write(name, "<title>Page</title><p>apple and more</p>");
    } else {
      site.write(name, "<title>Page</title>" + std::string(i == 29 ? "<script>apple</script>" : "") +
                           "<p>one two three four five six seven eight nine ten</p>");
    }
  }
  const std::vector<std::string> env = {"REQUEST_METHOD=GET", "SITESEARCH_SITE_ROOT=" + site.path(),
                                        "SITESEARCH_STYLE=modern", "SITESEARCH_THREADS=1",
                                        "QUERY_STRING=searchstring=apple&format=json"};
  const json answer = json::parse(runProgram(env, "", cwd.path()).out.substr(kJsonHeader.size()));
  EXPECT_EQ(answer["total"], 20);
  const double idf = std::log(1 + (30 - 20 + 0.5) / (20 + 0.5)), average = (20 * 3 + 10 * 10) / 30.0;
  const double score = idf * 2.2 / (1 + 1.2 * (0.25 + 0.75 * 3 / average));
  for (const json& result : answer["results"]) EXPECT_NEAR(result["score"].get<double>(), score, 1e-9);
}

// A long title or description is shown cut at whole characters (4096 bytes at most).
TEST(ModernAnswerTexts, LongFieldsAreCutBetweenCharacters) {
  std::string title = "a", description = "b";
  for (int i = 0; i < 2048; ++i) title += "\xC3\xA9";              // e acute
  for (int i = 0; i < 1100; ++i) description += "\xF0\x9F\x98\x80";  // a four-byte emoji
  TempTree cwd, site;
  site.write("a.html", "<title>" + title + "</title><meta name=description content=\"" + description + "\"><p>zebra");
  const std::vector<std::string> env = {"REQUEST_METHOD=GET", "SITESEARCH_SITE_ROOT=" + site.path(),
                                        "SITESEARCH_STYLE=modern", "QUERY_STRING=searchstring=zebra&format=json"};
  const json answer = json::parse(runProgram(env, "", cwd.path()).out.substr(kJsonHeader.size()));
  ASSERT_EQ(answer["results"].size(), 1u);
  EXPECT_EQ(answer["results"][0]["title"], title.substr(0, 1 + 2047 * 2));
  EXPECT_EQ(answer["results"][0]["description"], description.substr(0, 1 + 1023 * 4));
}

// Equal scores keep the walk order, which the classic page shows.
TEST(ModernAnswerRelevance, TiesKeepWalkOrder) {
  TempTree cwd, site;
  for (const char* name : {"m.htm", "c.htm", "x.htm", "a.htm", "q.htm"}) {
    site.write(name, "<title>Same</title>kiwi and more words");
  }
  const std::vector<std::string> base = {"REQUEST_METHOD=GET", "DOCUMENT_ROOT=" + site.path(),
                                         "HTTP_HOST=h", "SITESEARCH_MATCH=text"};
  std::vector<std::string> classicEnv = base;
  classicEnv.push_back("QUERY_STRING=searchstring=kiwi");
  const std::string classic = runProgram(classicEnv, "", cwd.path()).out;
  std::vector<std::string> walk;
  const std::regex link("HREF=\"HTTP://h/([^\"]*)\"");
  for (auto it = std::sregex_iterator(classic.begin(), classic.end(), link); it != std::sregex_iterator(); ++it) {
    walk.push_back("/" + (*it)[1].str());
  }
  std::vector<std::string> env = base;
  for (const char* more : {"SITESEARCH_ORDER=relevance", "SITESEARCH_JSON=1", "SITESEARCH_SITE_URL=/",
                           "QUERY_STRING=searchstring=kiwi&format=json"}) {
    env.push_back(more);
  }
  const json answer = json::parse(runProgram(env, "", cwd.path()).out.substr(kJsonHeader.size()));
  std::vector<std::string> urls;
  for (const json& r : answer["results"]) {
    urls.push_back(r["url"]);
    EXPECT_EQ(r["score"], answer["results"][0]["score"]);
  }
  EXPECT_EQ(walk.size(), 5u);
  EXPECT_EQ(urls, walk);
}

}  // namespace
