// Whole pages of the built program, run as a CGI process with a given environment and
// standard input, compared byte for byte.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "tests/test_support.h"

namespace {

using testing_support::page;
using testing_support::ProcessResult;
using testing_support::runProgram;
using testing_support::searchPage;
using testing_support::TempTree;
namespace fs = std::filesystem;

const std::string kNoWords = page("Search result", "no search parameters entered");
const std::string kUnknown = page("UNKNOWN REQUEST", "UNKNOWN request KVX ERROR 0xFFFFFFFF.\n");

// Runs a request and checks what every request must do: exit normally, print nothing
// on standard error.
std::string run(const std::vector<std::string>& env, const std::string& input = "",
                const std::string& cwd = "") {
  ProcessResult result = runProgram(env, input, cwd);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  return result.out;
}

class PageTest : public ::testing::Test {
 protected:
  // The program's work directory is its current directory: keep each test's apart.
  TempTree cwd;
  TempTree site{{{"docs/guide.htm",
                  "<html><head><title>The Guide</title>"
                  "<meta name=\"description\" content=\"How to start\"></head>"
                  "<body>Apples &amp; pears</body></html>"},
                 {"docs/notes.txt", "apples"},
                 {"other.html", "nothing to see"}}};
  std::string get(const std::string& query, std::vector<std::string> extra = {}) {
    extra.push_back("REQUEST_METHOD=GET");
    extra.push_back("QUERY_STRING=" + query);
    extra.push_back("DOCUMENT_ROOT=" + site.path());
    extra.push_back("HTTP_HOST=example.org:8080");
    extra.push_back("SCRIPT_NAME=/cgi-bin/search");
    return run(extra, "", cwd.path());
  }
};

TEST_F(PageTest, SearchWithOneHit) {
  EXPECT_EQ(get("searchstring=apples"),
            searchPage("<B>APPLES</B>",
                       "<LI><A HREF=\"HTTP://example.org:8080/docs/guide.htm\" TARGET=\"\">"
                       "The Guide</A><BR>HOW TO START\n",
                       1));
}

TEST_F(PageTest, SearchWithoutHitsAndModes) {
  EXPECT_EQ(get("searchstring=kiwi"), searchPage("<B>KIWI</B>", "", 0));
  EXPECT_EQ(get("searchstring=apples+kiwi&search=and"),
            searchPage("<B>APPLES</B> and <B>KIWI</B>", "", 0));
  EXPECT_EQ(get("searchstring=one%20two&search=AND"),
            searchPage("<B>ONE</B> AND <B>TWO</B>", "", 0));
  EXPECT_EQ(get("searchstring=a%3Cb+x%26y&search=%22%3E"),
            searchPage("<B>A&lt;B</B> &quot;&gt; <B>X&amp;Y</B>", "", 0));
  EXPECT_EQ(get("searchstring=kiwi&search="), searchPage("<B>KIWI</B>", "", 0));
}

TEST_F(PageTest, NoSearchWords) {
  for (const char* query : {"", "searchstring=", "searchstring=+++", "searchstring=%20",
                            "SearchString=apples", "x=1&&&"}) {
    EXPECT_EQ(get(query), kNoWords) << query;
  }
}

TEST_F(PageTest, OtherMethodsGetTheUnknownRequestPage) {
  EXPECT_EQ(run({"REQUEST_METHOD=POST", "CONTENT_LENGTH=20", "DOCUMENT_ROOT=" + site.path()},
                "searchstring=apples", cwd.path()),
            kUnknown);
  for (const char* method : {"REQUEST_METHOD=HEAD", "REQUEST_METHOD=get", "REQUEST_METHOD="}) {
    EXPECT_EQ(run({method, "QUERY_STRING=searchstring=apples"}, "", cwd.path()), kUnknown);
  }
  EXPECT_EQ(run({}, "", cwd.path()), kUnknown);
}

TEST_F(PageTest, DebugListingNeedsTheOperatorSwitch) {
  const std::vector<std::string> env = {
      "REQUEST_METHOD=GET", "QUERY_STRING=debug=&searchstring=", "HTTP_COOKIE=a<b&c=\"d\"",
      "SITESEARCH_DEBUG=1", "SCRIPT_NAME=/cgi-bin/search"};
  std::string listing;
  for (const char* line : {"REQUEST_METHOD=GET", "QUERY_STRING=debug=&amp;searchstring=",
                           "HTTP_COOKIE=a&lt;b&amp;c=&quot;d&quot;", "SITESEARCH_DEBUG=1",
                           "SCRIPT_NAME=/cgi-bin/search"}) {
    listing += std::string(line) + "\n";
  }
  EXPECT_EQ(run(env, "", cwd.path()),
            page("Search result", listing + "no search parameters entered"));

  for (const char* debugSwitch : {"SITESEARCH_DEBUG=0", "SITESEARCH_DEBUG=", "SITESEARCH_DEBUG=1 ",
                                  "OTHER=1"}) {
    std::vector<std::string> withoutSwitch = env;
    withoutSwitch[3] = debugSwitch;
    EXPECT_EQ(run(withoutSwitch, "", cwd.path()), kNoWords) << debugSwitch;
  }
  for (const char* query : {"QUERY_STRING=debugx=1", "QUERY_STRING=DEBUG=1",
                            "QUERY_STRING=debug"}) {
    std::vector<std::string> notDebug = env;
    notDebug[1] = query;
    EXPECT_EQ(run(notDebug, "", cwd.path()), kNoWords) << query;
  }
}

TEST_F(PageTest, RefusedServerGetsTheRefusalPageWhateverItsMethod) {
  cwd.write("VELMORAND.SEC", "SERVER=allowed.example;");
  const std::string refused =
      page("Server not certified",
           "The requesting server is not certified.\nServer name:EVIL.EXAMPLE&lt;&gt;");
  for (const char* method : {"REQUEST_METHOD=GET", "REQUEST_METHOD=POST", "REQUEST_METHOD=PUT"}) {
    EXPECT_EQ(run({method, "QUERY_STRING=debug=&searchstring=x", "SITESEARCH_DEBUG=1",
                   "SERVER_NAME=evil.example<>", "SCRIPT_NAME=/cgi-bin/search"},
                  "", cwd.path()),
              refused);
  }
  EXPECT_EQ(run({"REQUEST_METHOD=GET", "QUERY_STRING=searchstring=x"}, "", cwd.path()),
            page("Server not certified", "The requesting server is not certified.\nServer name:"));
  EXPECT_EQ(get("searchstring=kiwi", {"SERVER_NAME=Allowed.Example"}),
            searchPage("<B>KIWI</B>", "", 0));
}

TEST_F(PageTest, WorkDirectoryFollowsScriptNameAndBase) {
  // SCRIPT_NAME /a/b/c/search.exe with base x/y names b\c\x\y below the current directory.
  cwd.makeDirectory("b/c/x");
  run({"REQUEST_METHOD=GET", "QUERY_STRING=base=x/y", "SCRIPT_NAME=/a/b/c/search.exe"}, "",
      cwd.path());
  EXPECT_TRUE(fs::is_directory(cwd.root() / "b/c/x/y"));

  // Without b/c the creation fails and the work directory becomes cwd\base.
  TempTree fresh;
  fresh.makeDirectory("x");
  fresh.write("x/y/VELMORAND.SEC", "SERVER=NOT-THIS;");
  EXPECT_EQ(run({"REQUEST_METHOD=GET", "QUERY_STRING=base=x/y", "SCRIPT_NAME=/a/b/c/search.exe",
                 "SERVER_NAME=host"},
                "", fresh.path()),
            page("Server not certified", "The requesting server is not certified.\nServer name:HOST"));

  // A POST body's base creates its directory too, before the method is looked at.
  run({"REQUEST_METHOD=POST", "CONTENT_LENGTH=9", "SCRIPT_NAME=/cgi-bin/search"}, "base=docs",
      cwd.path());
  EXPECT_TRUE(fs::is_directory(cwd.root() / "docs"));

  // A SCRIPT_NAME without "/" is kept whole, and base follows it as a directory below.
  cwd.makeDirectory("search.exe");
  run({"REQUEST_METHOD=GET", "QUERY_STRING=base=sub", "SCRIPT_NAME=search.exe"}, "", cwd.path());
  EXPECT_TRUE(fs::is_directory(cwd.root() / "search.exe/sub"));

  // An empty SCRIPT_NAME adds nothing: base alone names the directory.
  run({"REQUEST_METHOD=GET", "QUERY_STRING=base=plain", "SCRIPT_NAME="}, "", cwd.path());
  EXPECT_TRUE(fs::is_directory(cwd.root() / "plain"));

  // An unsafe base is ignored: nothing is created outside.
  run({"REQUEST_METHOD=GET", "QUERY_STRING=base=../escaped", "SCRIPT_NAME=/cgi-bin/search"}, "",
      cwd.path());
  EXPECT_FALSE(fs::exists(cwd.root().parent_path() / "escaped"));
}

TEST_F(PageTest, BaseNarrowsTheSearchToASubfolder) {
  site.write("docs/more/extra.asp", "apples again");
  site.write("top.htm", "apples");
  std::string result = get("searchstring=APPLES&base=docs/more");
  EXPECT_EQ(result, searchPage("<B>APPLES</B>",
                               "<LI><A HREF=\"HTTP://example.org:8080/docs/more/extra.asp\" "
                               "TARGET=\"\">extra.asp</A>\n",
                               1));
}

TEST_F(PageTest, RequestDocumentRootWithTargetsAndRootUrl) {
  site.write("docs/diagram.htm", "apples CONTENT_IS_A_VELMORAND_DIAGRAM <title>Flow chart</title>");
  std::string query = "searchstring=flow&DOCUMENT_ROOT=" + site.path("docs") +
                      "&DIAGRAM_TARGET=diagrams&NONDIAGRAM_TARGET=main&SEARCH_ROOT_URL=/manual";
  EXPECT_EQ(get(query), searchPage("<B>FLOW</B>",
                                   "<LI><A HREF=\"/manual/diagram.htm\" TARGET=\"diagrams\">"
                                   "Flow chart</A>\n",
                                   1));
  // The same parameter pointing outside the server's root is ignored entirely.
  TempTree outside({{"diagram.htm", "flow"}});
  std::string refusedQuery = "searchstring=flow&DOCUMENT_ROOT=" + outside.path() +
                             "&DIAGRAM_TARGET=diagrams&SEARCH_ROOT_URL=/manual";
  EXPECT_EQ(get(refusedQuery),
            searchPage("<B>FLOW</B>",
                       "<LI><A HREF=\"HTTP://example.org:8080/docs/diagram.htm\" TARGET=\"\">"
                       "Flow chart</A>\n",
                       1));
}

// "#", "?" and "%" in a document's path would make its link lead elsewhere (the browser
// cuts at "#" and "?", the server decodes "%41"): they are percent-encoded, in the path
// only, never in the root URL; every other byte is written as before.
TEST_F(PageTest, LinksLeadToTheirDocumentWhateverTheFileName) {
  TempTree tree({{"q&a#1 50%41?x=1.htm", "kiwi"}, {"dir#?%/caf\xE9 <b>.htm", "kiwi"}});
  // The root URL, decoded to /r#?#, stays as it is.
  std::string query = "searchstring=kiwi&DOCUMENT_ROOT=" + tree.path() + "&SEARCH_ROOT_URL=/r%23?#";
  std::string page = get(query, {"SITESEARCH_ROOTS=" + tree.path()});
  EXPECT_NE(page.find("<LI><A HREF=\"/r#?#/q&amp;a%231 50%2541%3Fx=1.htm\" TARGET=\"\">"
                      "q&a#1 50%41?x=1.htm</A>\n"),
            std::string::npos)
      << page;
  EXPECT_NE(page.find("<LI><A HREF=\"/r#?#/dir%23%3F%25/caf\xE9 &lt;b&gt;.htm\" TARGET=\"\">"
                      "caf\xE9 <b>.htm</A>\n"),
            std::string::npos)
      << page;
}

// A search that reaches its time limit ends its page properly with what it found, says
// so on the page and in the error log, and does it in time.
TEST_F(PageTest, TimeLimitEndsThePageWithWhatWasFound) {
  TempTree tree;
  for (int i = 0; i < 3000; ++i) {
    tree.write("d" + std::to_string(i % 30) + "/p" + std::to_string(i) + ".htm",
               std::string(20000, 'x') + " apples");
  }
  for (const char* threads : {"1", "4"}) {
    const auto start = std::chrono::steady_clock::now();
    ProcessResult result = runProgram({"REQUEST_METHOD=GET", "QUERY_STRING=searchstring=apples",
                                       "DOCUMENT_ROOT=" + tree.path(), "HTTP_HOST=h",
                                       "SITESEARCH_TIME_LIMIT=0.002",
                                       std::string("SITESEARCH_THREADS=") + threads},
                                      "", cwd.path());
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(seconds, 0.002 + 0.5 + 1.0) << "a generous bound for a loaded machine";
    const std::string& page = result.out;
    const std::size_t stopped = page.find("<B>Search stopped after 0.002 s: the results are incomplete</B>\n</UL>\n");
    ASSERT_NE(stopped, std::string::npos) << page.substr(0, 300);
    const std::size_t lines = [&] {
      std::size_t count = 0;
      for (std::size_t at = page.find("<LI>"); at != std::string::npos; at = page.find("<LI>", at + 1)) ++count;
      return count;
    }();
    EXPECT_LT(lines, 3000u);
    const std::string summary = lines == 0 ? "<B>No hits found</B> !!!\n"
                                           : "Found <B>" + std::to_string(lines) + "</B> hits for <B>APPLES</B>";
    EXPECT_NE(page.find(summary, stopped), std::string::npos);
    EXPECT_TRUE(page.size() > 16 && page.compare(page.size() - 16, 16, "</BODY>\n</HTML>\n") == 0);
    EXPECT_NE(result.err.find("search stopped after 0.002 s"), std::string::npos) << result.err;
  }
  // Without the setting, or with one that does not parse, every document is listed.
  for (const char* limit : {"", "SITESEARCH_TIME_LIMIT=soon"}) {
    std::vector<std::string> env = {"REQUEST_METHOD=GET", "QUERY_STRING=searchstring=apples",
                                    "DOCUMENT_ROOT=" + tree.path(), "HTTP_HOST=h"};
    if (*limit) env.push_back(limit);
    EXPECT_NE(run(env, "", cwd.path()).find("Found <B>3000</B> hits"), std::string::npos) << limit;
  }
}

}  // namespace

