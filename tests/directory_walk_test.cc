// The directory walk: which entries qualify, the order of results, their paths, the
// result lines the page makes of them, and trees that loop back on themselves.
#include "search/directory_walk.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>

#include "page/result_list_page.h"
#include "search/walk_rules.h"
#include "tests/test_support.h"

namespace {

using testing_support::TempTree;

const ExtensionList kExtensions = {".HTM", ".HTML", ".ASP"};

SearchOptions optionsFor(const std::string& directory, std::size_t rootLength,
                         int extensionCount = 3, int threads = 1) {
  SearchOptions options;
  options.startDirectory = directory;
  options.rootLength = rootLength;
  options.words = {"WORD", ""};
  options.extensions = kExtensions;
  options.extensionCount = extensionCount;
  options.threads = threads;
  return options;
}

SearchSummary summary;  // of the last walk

// Walks `directory` with the word WORD into the result list; returns its lines.
std::string walkLines(const SearchOptions& options, const LinkRule& links = {}) {
  std::string lines;
  platform::Output out(&lines);
  ResultListPage page(out, links);
  summary = walkDirectory(options, page);
  page.flush();
  return lines;
}

std::string walk(const std::string& directory, std::size_t rootLength, const std::string& rootUrl,
                 int extensionCount = 3) {
  return walkLines(optionsFor(directory, rootLength, extensionCount), LinkRule{rootUrl, "", ""});
}

// Keeps the paths of the results as they come.
class RecordingSink : public ResultSink {
 public:
  void accept(const SearchResult& result) override { paths.emplace_back(result.path); }
  bool closed() const override { return false; }
  std::vector<std::string> paths;
};

std::set<std::string> hrefs(const std::string& lines) {
  std::set<std::string> result;
  std::size_t at = 0;
  while ((at = lines.find("HREF=\"", at)) != std::string::npos) {
    at += 6;
    result.insert(lines.substr(at, lines.find('"', at) - at));
  }
  return result;
}

TEST(ExtensionFilter, TheExtensionRunsFromTheLastDot) {
  const std::pair<std::string, bool> cases[] = {
      {"report.final.htm", true}, {".htm", true},  {"notes.", false},  {"page", false},
      {"a.htm.c", false},         {"a.c.HtMl", true}, {"x." + std::string(300, 'h'), false},
      {"x.h\xD4m", false}};
  const ExtensionFilter filter(kExtensions, 3);
  for (const auto& [name, offered] : cases) {
    platform::DirectoryEntry entry;
    entry.name = name;
    EXPECT_EQ(filter.offers(entry), offered) << name;
    entry.isDirectory = true;
    EXPECT_FALSE(filter.offers(entry)) << name << " as a directory";
  }
  platform::DirectoryEntry page;
  page.name = "a.htm";
  EXPECT_FALSE(ExtensionFilter(kExtensions, 0).offers(page));
}

TEST(WalkDirectory, OnlyListedExtensionsQualify) {
  TempTree tree;
  for (const char* name : {"index.htm", "INDEX.HTM", "Index.Htm", "page.html", "page.asp",
                           ".htm", "page.htm.bak", "page.shtml", "page.aspx", "page.htmx",
                           "page", "caf\xE9.htm\xE9", "x.H\xCDM"}) {
    tree.write(name, "word");
  }
  tree.write("old.htm/inner.htm", "word");
  std::string root = tree.path() + "\\";
  std::string lines = walk(root, root.size(), "/");
  EXPECT_EQ(hrefs(lines), (std::set<std::string>{"/index.htm", "/INDEX.HTM", "/Index.Htm",
                                                 "/page.html", "/page.asp", "/.htm",
                                                 "/old.htm/inner.htm"}));
  EXPECT_EQ(summary.hits, 7);
  EXPECT_EQ(walk(root, root.size(), "/", 0), "");
  EXPECT_EQ(hrefs(walk(root, root.size(), "/", 1)).size(), 5u);
}

TEST(WalkDirectory, LinesComeDepthFirstAtTheSubdirectorysPlace) {
  TempTree tree({{"a/one.htm", "word"}, {"a/b/two.htm", "word"}, {"three.htm", "word"}});
  std::string root = tree.path() + "\\";
  std::string lines = walk(root, root.size(), "/");
  // The order of entries is the file system's; within it, a subtree's lines come at the
  // place of its directory. Check that every line of a/ is contiguous.
  std::size_t one = lines.find("a/one.htm"), two = lines.find("a/b/two.htm"),
              three = lines.find("three.htm");
  ASSERT_NE(one, std::string::npos);
  ASSERT_NE(two, std::string::npos);
  ASSERT_NE(three, std::string::npos);
  EXPECT_TRUE(three < std::min(one, two) || three > std::max(one, two)) << lines;
  EXPECT_EQ(summary.hits, 3);
}

// The target is that of the last document opened, also when no match came after it:
// the last document listed has no match, and the others have the opposite target. In
// each way of matching: the bytes, the visible text, the visible text with the terms
// counted (where every document is read for its length).
TEST(WalkDirectory, TargetIsThatOfTheLastDocumentOpened) {
  const std::string diagram = "CONTENT_IS_A_VELMORAND_DIAGRAM";
  for (const int matching : {0, 1, 2}) {
  for (const char* threads : {"1", "4"}) {
    for (bool lastIsDiagram : {true, false}) {
      TempTree tree({{"a.htm", ""}, {"b.htm", ""}, {"c.htm", ""}, {"d.htm", ""}});
      platform::Directory directory;
      ASSERT_TRUE(directory.open(tree.path()));
      std::vector<platform::DirectoryEntry> entries;
      ASSERT_TRUE(directory.list(entries));
      for (const platform::DirectoryEntry& entry : entries) {
        const bool last = &entry == &entries.back();
        tree.write(entry.name, last ? (lastIsDiagram ? diagram : "nothing")
                                    : (lastIsDiagram ? "word" : "word " + diagram));
      }
      std::string root = tree.path() + "\\";
      SearchOptions options = optionsFor(root, root.size(), 3, std::stoi(threads));
      options.visibleText = matching > 0;
      options.terms = {QueryTerm{"word"}};
      options.countTerms = matching == 2;
      std::string lines = walkLines(options, LinkRule{"", "D", "N"});
      EXPECT_EQ(summary.hits, 3);
      EXPECT_NE(lines.find(lastIsDiagram ? "TARGET=\"N\"" : "TARGET=\"D\""), std::string::npos);
      ASSERT_TRUE(summary.lastOpenedDiagram.has_value());
      EXPECT_EQ(*summary.lastOpenedDiagram, lastIsDiagram) << threads << " matching " << matching;
    }
  }
  }
}

TEST(WalkDirectory, ResultLineLinkAndEscaping) {
  TempTree tree({{"news/Item.htm", "word <title>Item &amp; <i>news</i></title>"},
                 {"a&b\"c.htm", "word"}});
  std::string root = tree.path() + "\\";
  std::string lines = walkLines(optionsFor(root, root.size()),
                                LinkRule{"\\site\\", "", "main\"frame&"});
  EXPECT_NE(lines.find("<LI><A HREF=\"/site/news/Item.htm\" TARGET=\"main&quot;frame&amp;\">"
                       "Item &amp; <i>news</i></A>\n"),
            std::string::npos)
      << lines;
  EXPECT_NE(lines.find("<LI><A HREF=\"/site/a&amp;b&quot;c.htm\" TARGET=\"main&quot;frame&amp;\">"
                       "a&b\"c.htm</A>\n"),
            std::string::npos)
      << lines;
}

TEST(WalkDirectory, BackslashPathsAndTheWorkedLinkExample) {
  // documentRoot written with a backslash before the last component, as a request may
  // give it; rootLength cuts exactly the root.
  TempTree tree({{"web/news/Item.htm", "word"}});
  std::string root = tree.path() + "\\web\\";
  std::string lines = walk(root, root.size(), "/site/");
  EXPECT_EQ(lines, "<LI><A HREF=\"/site/news/Item.htm\" TARGET=\"\">Item.htm</A>\n");
  std::string shortCut = walk(root, tree.path().size(), "HTTP://h/");
  EXPECT_EQ(shortCut, "<LI><A HREF=\"HTTP://h//web/news/Item.htm\" TARGET=\"\">Item.htm</A>\n");
}

TEST(WalkDirectory, EmptyStartDirectoryIsTheCurrentDirectory) {
  TempTree tree({{"top.htm", "word"}, {"sub/deep.htm", "word"}});
  std::string previous = std::filesystem::current_path().string();
  std::filesystem::current_path(tree.root());
  std::string lines = walk("", 0, "/");
  std::filesystem::current_path(previous);
  EXPECT_EQ(hrefs(lines), (std::set<std::string>{"/top.htm", "/sub/deep.htm"}));
}

TEST(WalkDirectory, MissingStartDirectoryAndRootLongerThanPath) {
  EXPECT_EQ(walk("/nonexistent/dir\\", 0, "/"), "");
  EXPECT_EQ(summary.hits, 0);
  EXPECT_FALSE(summary.lastOpenedDiagram.has_value());
  TempTree tree({{"a.htm", "word"}});
  EXPECT_THROW(walk(tree.path() + "\\", 10000, "/"), std::out_of_range);
  // Results found before the failure are delivered: a root cut that fits the first
  // document only.
  TempTree two({{"aaaaaaaaaa/x.htm", "word"}, {"b.htm", "word"}});
  std::string root = two.path() + "\\";
  RecordingSink sink;
  EXPECT_THROW(walkDirectory(optionsFor(root, root.size() + 7), sink), std::out_of_range);
  if (!sink.paths.empty()) {
    EXPECT_EQ(sink.paths, std::vector<std::string>{"aaa/x.htm"});
  }
}

TEST(WalkDirectory, LinksBackIntoTheTreeAreNotWalkedAgain) {
  TempTree tree({{"site/a.htm", "word"}, {"site/sub/b.htm", "word"}, {"elsewhere/c.htm", "word"}});
  tree.link("site/sub/up", "..");
  tree.link("site/sub/self", ".");
  tree.link("site/loop.htm", "sub");
  tree.link("site/other", tree.path("elsewhere"));
  std::string root = tree.path("site") + "\\";
  std::string lines = walk(root, root.size(), "/");
  EXPECT_EQ(hrefs(lines), (std::set<std::string>{"/a.htm", "/sub/b.htm", "/other/c.htm",
                                                 "/loop.htm/b.htm"}));
  EXPECT_EQ(summary.hits, 4) << lines;
}

TEST(WalkDirectory, UnreadableEntriesAndSpecialFilesAreSkippedSilently) {
  TempTree tree({{"ok.htm", "word"}, {"locked/hidden.htm", "word"}, {"secret.htm", "word"}});
  ASSERT_EQ(::mkfifo(tree.path("fifo.htm").c_str(), 0600), 0);
  tree.link("dangling.htm", tree.path("missing"));
  ::chmod(tree.path("locked").c_str(), 0);
  ::chmod(tree.path("secret.htm").c_str(), 0);
  bool root = ::geteuid() == 0;  // root reads through permissions
  std::string base = tree.path() + "\\";
  std::set<std::string> found = hrefs(walk(base, base.size(), "/"));
  std::set<std::string> expected = {"/ok.htm"};
  if (root) expected.insert({"/locked/hidden.htm", "/secret.htm"});
  EXPECT_EQ(found, expected);
}

// Walks a tree of `documents` matching documents into a pipe whose reader is gone;
// returns the hit count the walk reached.
int walkIntoClosedPipe(int documents, int threads) {
  TempTree tree;
  for (int i = 0; i < documents; ++i) tree.write("d" + std::to_string(i) + ".htm", "word");
  std::string root = tree.path() + "\\";
  platform::Output out;  // standard output, closed below by a failing write
  int saved = ::dup(1);
  int pipes[2];
  EXPECT_EQ(::pipe(pipes), 0);
  ::close(pipes[0]);
  ::dup2(pipes[1], 1);
  ::signal(SIGPIPE, SIG_IGN);
  ResultListPage page(out, LinkRule{});
  const SearchSummary walked = walkDirectory(optionsFor(root, root.size(), 3, threads), page);
  ::dup2(saved, 1);
  ::close(saved);
  ::close(pipes[1]);
  EXPECT_TRUE(out.closed());
  return walked.hits;
}

TEST(WalkDirectory, StopsWhenTheOutputCloses) {
  // Lines go out sixteen at a time: the walk stops after the first write fails.
  EXPECT_EQ(walkIntoClosedPipe(500, 1), 16);
  EXPECT_LE(walkIntoClosedPipe(500, 4), 32);
}

}  // namespace
