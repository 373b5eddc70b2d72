// Search settings: the base parameter's safety rule, the document root from the request
// or the server, and the checks on the request's document root and root URL.
#include "driver/search_settings.h"

#include <gtest/gtest.h>

#include "driver/operator_settings.h"

#include "tests/test_support.h"

namespace {

using testing_support::ScopedEnvironment;
using testing_support::TempTree;
using Env = std::vector<std::pair<std::string, std::string>>;

// Loads the settings for a GET request with `query` in environment `env`.
SearchSettings load(const std::string& query, Env env) {
  env.push_back({"REQUEST_METHOD", "GET"});
  env.push_back({"QUERY_STRING", query});
  // The scope has to be open before the request and the operator settings are read, and it lasts
  // until the function returns, so all of them see the same environment.
  ScopedEnvironment scope(env);
  std::string page;
  platform::Output out(&page);
  platform::Input in("");
  CgiRequest request(out, in);
  SearchSettings settings;
  loadSearchSettings(request, readBase(request), readOperatorSettings(), settings);
  return settings;
}

// Runs readBase alone on a GET request, without the document root logic that load() goes through.
std::string baseOf(const std::string& query) {
  ScopedEnvironment scope({{"REQUEST_METHOD", "GET"}, {"QUERY_STRING", query}});
  std::string page;
  platform::Output out(&page);
  platform::Input in("");
  CgiRequest request(out, in);
  return readBase(request);
}

TEST(ReadBase, AcceptsOnlyPlainRelativePaths) {
  for (const char* rejected : {"../x", "a/../b", "\\x", "/x", "C:x", "x:y", "..", "a\\..",
                               "a/..\\b"}) {
    EXPECT_EQ(baseOf(std::string("base=") + rejected), "") << rejected;
  }
  // Dots matter only when a component is exactly "..". Names such as "..a", "a.." and "..." are
  // ordinary, and accepted values come back unchanged, with their separators as written.
  for (const char* accepted : {"a/b", "a\\b", "docs", "..a", "a..", "a/.../b", "./a"}) {
    EXPECT_EQ(baseOf(std::string("base=") + accepted), accepted) << accepted;
  }
  EXPECT_EQ(baseOf("x=1"), "");
  // The value is decoded before it is checked: %2E%2E/x becomes ../x and is refused like the plain
  // form.
  EXPECT_EQ(baseOf("base=%2E%2E/x"), "");
}

TEST(LoadSearchSettings, ServerEnvironmentGivesRootAndCut) {
  SearchSettings s = load("", {{"DOCUMENT_ROOT", "D:\\site"}, {"HTTP_HOST", "example.org"}});
  // A backslash is put at the end of the root, and rootLength counts it: "D:\site\" has 8
  // characters. That is the length to cut from a full path to get the path below the root.
  EXPECT_EQ(s.documentRoot, "D:\\site\\");
  EXPECT_EQ(s.rootLength, 8);
  EXPECT_EQ(s.rootUrl, "HTTP://example.org/");

  s = load("base=docs", {{"DOCUMENT_ROOT", "D:\\site"}});
  EXPECT_EQ(s.documentRoot, "D:\\site\\docs\\");
  // The base extends the folder that is searched but not the cut, so the length stays 8 and result
  // paths keep their "docs\" part.
  EXPECT_EQ(s.rootLength, 8);
  EXPECT_EQ(s.rootUrl, "HTTP:///");

  // PATH_TRANSLATED serves when DOCUMENT_ROOT is unset. Only a final backslash counts as a
  // separator already there, so "/srv/www/" gets one more and the length is 9 + 1 = 10.
  s = load("", {{"PATH_TRANSLATED", "/srv/www/"}});
  EXPECT_EQ(s.documentRoot, "/srv/www/\\");
  EXPECT_EQ(s.rootLength, 10);

  // DOCUMENT_ROOT wins when both are set. An empty HTTP_HOST gives the same URL as a missing one.
  s = load("", {{"DOCUMENT_ROOT", "/a"}, {"PATH_TRANSLATED", "/b"}, {"HTTP_HOST", ""}});
  EXPECT_EQ(s.documentRoot, "/a\\");
  EXPECT_EQ(s.rootUrl, "HTTP:///");

  // The diagram target and the root URL are taken from the request only together with an accepted
  // DOCUMENT_ROOT parameter. Without that parameter they have no effect.
  s = load("DIAGRAM_TARGET=d&SEARCH_ROOT_URL=/x", {});
  EXPECT_EQ(s.documentRoot, "");
  EXPECT_EQ(s.rootLength, 0);
  EXPECT_EQ(s.diagramTarget, "");
  EXPECT_EQ(s.rootUrl, "HTTP:///");
}

// The operator's site root and site URL take the place of the server's DOCUMENT_ROOT
// and of "HTTP://" + HTTP_HOST + "/"; a DOCUMENT_ROOT parameter must then lie inside
// the site root.
TEST(LoadSearchSettings, SiteRootAndSiteUrlFromTheOperator) {
  TempTree tree;
  tree.makeDirectory("site/docs");
  tree.makeDirectory("server");
  const std::string site = tree.path("site");
  // The operator's root replaces the server's, and the base is still added below it. The cut
  // covers the site root and its one backslash, without "docs\". The site URL gets a final slash.
  SearchSettings s = load("base=docs", {{"SITESEARCH_SITE_ROOT", site},
                                        {"DOCUMENT_ROOT", tree.path("server")},
                                        {"HTTP_HOST", "h"},
                                        {"SITESEARCH_SITE_URL", "https://example.org/manual"}});
  EXPECT_EQ(s.documentRoot, site + "\\docs\\");
  EXPECT_EQ(s.rootLength, static_cast<int>(site.size() + 1));
  EXPECT_EQ(s.rootUrl, "https://example.org/manual/");
  // With the modern style and no site URL the root URL is "/", so HTTP_HOST no longer plays a part
  // in it.
  s = load("", {{"SITESEARCH_STYLE", "modern"}, {"HTTP_HOST", "h"}});
  EXPECT_EQ(s.rootUrl, "/");
  // A folder inside the site root is accepted from the request, and its SEARCH_ROOT_URL then takes
  // precedence over the URL of the server.
  s = load("DOCUMENT_ROOT=" + site + "/docs&SEARCH_ROOT_URL=/d",
           {{"SITESEARCH_SITE_ROOT", site}, {"DOCUMENT_ROOT", tree.path("server")}});
  EXPECT_EQ(s.documentRoot, site + "/docs\\");
  EXPECT_EQ(s.rootUrl, "/d/");
  s = load("DOCUMENT_ROOT=" + tree.path("server") + "&SEARCH_ROOT_URL=/d",
           {{"SITESEARCH_SITE_ROOT", site}, {"DOCUMENT_ROOT", tree.path("server")}});
  EXPECT_EQ(s.documentRoot, site + "\\") << "the server's root is no longer allowed";
}

TEST(LoadSearchSettings, RequestDocumentRootInsideTheAllowedRoot) {
  TempTree tree;
  tree.makeDirectory("docs/sub");
  const std::string root = tree.path();
  Env env = {{"DOCUMENT_ROOT", root}, {"HTTP_HOST", "h"}};

  // With an accepted request root the base is not added: the result ends in "/docs\" and not in
  // "sub\". The cut is the root's length plus 6, for "/docs" and the backslash. The root URL gets
  // a slash even when it ends in one, which gives "/site//".
  SearchSettings s = load("DOCUMENT_ROOT=" + root + "/docs&DIAGRAM_TARGET=dia&"
                          "NONDIAGRAM_TARGET=main&SEARCH_ROOT_URL=/site/&base=sub",
                          env);
  EXPECT_EQ(s.documentRoot, root + "/docs\\");
  EXPECT_EQ(s.rootLength, static_cast<int>(root.size() + 6));
  EXPECT_EQ(s.diagramTarget, "dia");
  EXPECT_EQ(s.nonDiagramTarget, "main");
  EXPECT_EQ(s.rootUrl, "/site//");

  // A final / is followed by a backslash all the same. Without SEARCH_ROOT_URL the URL comes from
  // HTTP_HOST, even though the root came from the request.
  s = load("DOCUMENT_ROOT=" + root + "/docs/", env);
  EXPECT_EQ(s.documentRoot, root + "/docs/\\");
  EXPECT_EQ(s.rootUrl, "HTTP://h/");

  // Backslashes in the parameter are understood as separators when the folder is looked up, and a
  // final one is not doubled. "\docs\sub\" adds 10 characters to the length.
  s = load("DOCUMENT_ROOT=" + root + "\\docs\\sub\\", env);
  EXPECT_EQ(s.documentRoot, root + "\\docs\\sub\\");
  EXPECT_EQ(s.rootLength, static_cast<int>(root.size() + 10));
}

TEST(LoadSearchSettings, RequestDocumentRootOutsideAllowedRootsFallsBack) {
  TempTree tree;
  tree.makeDirectory("site/docs");
  tree.makeDirectory("site/docs2");
  tree.makeDirectory("private");
  // The link lies inside the site but leads out of it, so a check on the text of the path alone
  // would let it through.
  tree.link("site/escape", tree.path("private"));
  tree.write("site/file.htm", "x");
  const std::string site = tree.path("site");
  const std::string fallback = site + "\\";
  const std::string ignoredExtras = "&DIAGRAM_TARGET=d&SEARCH_ROOT_URL=/u";

  // Each row has a reason of its own: outside the root, out through a link, out through "..", not
  // a folder, or not there. "docs2" begins with the text of the allowed "docs" without being
  // inside it, and with SITESEARCH_ROOTS set, lying inside DOCUMENT_ROOT is not enough. In the
  // last row DOCUMENT_ROOT is set but empty, which keeps PATH_TRANSLATED from taking its place.
  const struct {
    std::string documentRoot;
    Env env;
  } refused[] = {
      {tree.path("private"), {{"DOCUMENT_ROOT", site}}},
      {site + "/escape", {{"DOCUMENT_ROOT", site}}},
      {site + "/../private", {{"DOCUMENT_ROOT", site}}},
      {site + "/file.htm", {{"DOCUMENT_ROOT", site}}},
      {site + "/missing", {{"DOCUMENT_ROOT", site}}},
      {site + "2", {{"SITESEARCH_ROOTS", site + "/docs"}, {"DOCUMENT_ROOT", site}}},
      {site + "/docs2", {{"SITESEARCH_ROOTS", site + "/docs"}, {"DOCUMENT_ROOT", site}}},
      {site, {{"DOCUMENT_ROOT", ""}, {"PATH_TRANSLATED", site}}},
  };
  for (const auto& c : refused) {
    SearchSettings s = load("DOCUMENT_ROOT=" + c.documentRoot + ignoredExtras, c.env);
    // The fallback is always the server's DOCUMENT_ROOT, which is the second variable in the rows
    // that begin with SITESEARCH_ROOTS and the first in the others. In the last row it is empty,
    // so the expected root is a lone backslash.
    std::string expectedRoot = c.env[0].first == "SITESEARCH_ROOTS" ? c.env[1].second + "\\"
                                                                    : c.env[0].second + "\\";
    EXPECT_EQ(s.documentRoot, expectedRoot) << c.documentRoot;
    // A refused root takes the other parameters down with it: the target stays empty, and the URL
    // is the server's, here without a host.
    EXPECT_EQ(s.diagramTarget, "") << c.documentRoot;
    EXPECT_EQ(s.rootUrl, "HTTP:///") << c.documentRoot;
  }

  // Allowed through SITESEARCH_ROOTS (empty entries and unusable roots skipped), and
  // through PATH_TRANSLATED when DOCUMENT_ROOT is unset; "/" admits everything.
  const Env allowed[] = {
      {{"SITESEARCH_ROOTS", "::/nonexistent:" + tree.path("private")}},
      {{"PATH_TRANSLATED", tree.path()}},
      {{"SITESEARCH_ROOTS", "/"}},
  };
  for (const Env& env : allowed) {
    SearchSettings s = load("DOCUMENT_ROOT=" + tree.path("private") + ignoredExtras, env);
    EXPECT_EQ(s.documentRoot, tree.path("private") + "\\") << env[0].second;
    EXPECT_EQ(s.diagramTarget, "d");
  }
  // The folder exists, but with no root configured there is nothing it could lie inside, so it is
  // refused and no server root is left to fall back on.
  SearchSettings none = load("DOCUMENT_ROOT=" + site, {});
  EXPECT_EQ(none.documentRoot, "");
}

TEST(LoadSearchSettings, SearchRootUrlMustNotCarryAScriptOrControlBytes) {
  TempTree tree;
  // The document root must be one that is accepted, because otherwise SEARCH_ROOT_URL would be
  // ignored and each row would give the server's URL for the wrong reason.
  const std::string query = "DOCUMENT_ROOT=" + tree.path() + "&SEARCH_ROOT_URL=";
  const Env env = {{"DOCUMENT_ROOT", tree.path()}, {"HTTP_HOST", "h"}};
  // A colon before any /, ? or # makes the part in front of it a scheme, and of the schemes tried
  // only http and https pass, in either case. After one of those characters a colon is plain text,
  // as in "/site/a:b". Control bytes, 0x7F included, refuse the whole value, while a zero byte
  // ends it: "ab%00javascript:" is just "ab". An empty value is accepted and becomes "/".
  const struct {
    std::string url;
    std::string rootUrl;
  } cases[] = {
      {"javascript:alert(1)", "HTTP://h/"},
      {"JavaScript:alert(1)//", "HTTP://h/"},
      {"%20javascript:x", "HTTP://h/"},
      {"data:text/html,x", "HTTP://h/"},
      {"http%3A//a%0A", "HTTP://h/"},
      {"/x%09y", "HTTP://h/"},
      {"x%7F", "HTTP://h/"},
      {"http://example.org", "http://example.org/"},
      {"HTTPS://example.org/s", "HTTPS://example.org/s/"},
      {"/site/a:b", "/site/a:b/"},
      {"docs?a:b", "docs?a:b/"},
      {"#a:b", "#a:b/"},
      {"plain", "plain/"},
      {"", "/"},
      {"ab%00javascript:", "ab/"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(load(query + c.url, env).rootUrl, c.rootUrl) << c.url;
  }
}

}  // namespace

namespace {

// A SITESEARCH_THREADS value that is not a whole number from 1 counts as unset.
TEST(OperatorSettings, ThreadCountParsesOrFallsBackToTheDefault) {
  // The default is asked for and not written down as a number; the test fixes only its range, from
  // 1 to kDefaultSearchThreads.
  const int fallback = searchThreads(std::nullopt);
  EXPECT_GE(fallback, 1);
  EXPECT_LE(fallback, static_cast<int>(kDefaultSearchThreads));
  // Values above 64 are lowered to 64 and not treated as unset. A leading blank is accepted, but
  // anything after the digits is not, so " 4" gives 4 while "2x" gives the default.
  const std::pair<const char*, int> cases[] = {
      {"1", 1}, {"3", 3}, {"64", 64}, {"100", 64}, {"0", fallback}, {"-2", fallback},
      {"", fallback}, {"2x", fallback}, {"x", fallback}, {" 4", 4}};
  for (const auto& [value, threads] : cases) {
    EXPECT_EQ(searchThreads(std::string(value)), threads) << "'" << value << "'";
  }
}

// The modern style sets a modern site's defaults; a setting given on its own wins, and a
// value that does not parse counts as unset.
TEST(OperatorSettings, StyleDefaultsAndOverrides) {
  {
    // With nothing set, each modern feature is off and the numbers have their plain defaults. A
    // page size of 0 puts all results on one page.
    ScopedEnvironment env(Env{});
    const OperatorSettings s = readOperatorSettings();
    EXPECT_FALSE(s.modernStyle || s.utf8 || s.visibleText || s.relevanceOrder || s.modernPage ||
                 s.jsonAllowed || s.honourRobots || s.skipHidden || s.ignoreAccents);
    EXPECT_EQ(s.pageSize, 0);
    EXPECT_EQ(s.excerptWords, 30);
    EXPECT_FALSE(s.siteUrl.has_value());
    EXPECT_EQ(s.timeLimitText, "");
    EXPECT_EQ(s.maxSearches, 0);
    EXPECT_EQ(s.queueWaitSeconds, 2);
    EXPECT_EQ(s.language, "en");
  }
  {
    // The style name is matched without regard to case. The site URL becomes "/" here, which is
    // where the root URL "/" of the modern style comes from.
    ScopedEnvironment env(Env{{"SITESEARCH_STYLE", "Modern"}});
    const OperatorSettings s = readOperatorSettings();
    EXPECT_TRUE(s.modernStyle && s.utf8 && s.visibleText && s.relevanceOrder && s.modernPage &&
                s.jsonAllowed && s.honourRobots);
    EXPECT_EQ(s.pageSize, 20);
    EXPECT_EQ(s.siteUrl, "/");
  }
  {
    // Each setting given here turns back one default of the style. visibleText has no setting of
    // its own in this list and so stays on, which shows that the overrides work one by one.
    ScopedEnvironment env({{"SITESEARCH_STYLE", "modern"}, {"SITESEARCH_CHARSET", "latin1"},
                           {"SITESEARCH_ORDER", "walk"}, {"SITESEARCH_PAGE_SIZE", "5"},
                           {"SITESEARCH_JSON", "0"}, {"SITESEARCH_SITE_URL", "https://x/"},
                           {"SITESEARCH_PAGE", "classic"}});
    const OperatorSettings s = readOperatorSettings();
    EXPECT_FALSE(s.utf8 || s.relevanceOrder || s.jsonAllowed || s.modernPage);
    EXPECT_TRUE(s.visibleText);
    EXPECT_EQ(s.pageSize, 5);
    EXPECT_EQ(s.siteUrl, "https://x/");
  }
  {
    // Without the style, a bad value must lead to the plain default: "x" gives page size 0, "-1"
    // gives 30 words and "1e3" gives a wait of 2 seconds. The time limit is kept both as a number
    // and as the text that was written, so "1.50" keeps its last zero.
    ScopedEnvironment env({{"SITESEARCH_CHARSET", "UTF-8"}, {"SITESEARCH_PAGE_SIZE", "x"},
                           {"SITESEARCH_EXCERPT", "-1"}, {"SITESEARCH_TIME_LIMIT", "1.50"},
                           {"SITESEARCH_MAX_SEARCHES", "0"}, {"SITESEARCH_QUEUE_WAIT", "1e3"},
                           {"SITESEARCH_JSON", "yes"}});
    const OperatorSettings s = readOperatorSettings();
    EXPECT_TRUE(s.utf8);
    EXPECT_EQ(s.pageSize, 0);
    EXPECT_EQ(s.excerptWords, 30);
    EXPECT_EQ(s.timeLimitText, "1.50");
    EXPECT_DOUBLE_EQ(s.timeLimitSeconds, 1.5);
    EXPECT_EQ(s.maxSearches, 0);
    EXPECT_EQ(s.queueWaitSeconds, 2);
    EXPECT_FALSE(s.jsonAllowed);
  }
  // A limit of zero or below, or one that is not a single decimal number, leaves the text empty,
  // exactly as when no limit is set.
  for (const char* limit : {"0", "-1", "abc", "", ".", "1.2.3"}) {
    ScopedEnvironment env(Env{{"SITESEARCH_TIME_LIMIT", limit}});
    EXPECT_EQ(readOperatorSettings().timeLimitText, "") << limit;
  }
}

}  // namespace

