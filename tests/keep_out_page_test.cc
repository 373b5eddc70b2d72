// What the operator keeps out of the search (exclusion patterns, hidden names, robots
// marks), seen on whole pages of the built program: what is listed, at one thread and
// with threads listing ahead, and that what is kept out is not even opened.
#include <sys/inotify.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "tests/test_support.h"

namespace {

using testing_support::ProcessResult;
using testing_support::runProgram;
using testing_support::TempTree;

// How far into a document the program looks for its robots meta.
constexpr std::size_t kRobotsReach = 1024 * 1024;

// The result paths of a page, after the root URL "/".
std::set<std::string> listedPaths(const std::string& page) {
  std::set<std::string> paths;
  const std::string start = "<LI><A HREF=\"/";
  for (std::size_t at = page.find(start); at != std::string::npos; at = page.find(start, at + 1)) {
    const std::size_t from = at + start.size();
    paths.insert(page.substr(from, page.find('"', from) - from));
  }
  return paths;
}

class KeepOutPageTest : public ::testing::Test {
 protected:
  TempTree cwd;
  TempTree site{{{"index.htm", "apples"},
                 {"members/fees.htm", "apples"},
                 {"members/inner/rota.htm", "apples"},
                 {"news/b.htm", "apples"},
                 {"news/b.bak.htm", "apples"},
                 {"news/drafts/a.htm", "apples"},
                 {"drafts/top.htm", "apples"},
                 {"old-x.htm", "apples"},
                 {"sub/old-y/c.htm", "apples"},
                 {"sub/index.htm", "apples"},
                 {"sub/a:b.htm", "apples"},
                 {"index.htm.d/x.htm", "apples"},
                 {".git/config.htm", "apples"},
                 {".hidden.htm", "apples"},
                 {"private/.nosearch", ""},
                 {"private/p.htm", "apples"},
                 {"private/deep/q.htm", "apples"}}};
  const std::set<std::string> all = {
      "index.htm",     "members/fees.htm", "members/inner/rota.htm", "news/b.htm",
      "news/b.bak.htm", "news/drafts/a.htm", "drafts/top.htm",        "old-x.htm",
      "sub/old-y/c.htm", "sub/index.htm",   "sub/a:b.htm",            "index.htm.d/x.htm",
      ".git/config.htm", ".hidden.htm",     "private/p.htm",          "private/deep/q.htm"};

  ProcessResult search(const std::vector<std::string>& settings, const std::string& threads,
                       const std::string& query = "searchstring=apples") {
    std::vector<std::string> env = {"REQUEST_METHOD=GET", "QUERY_STRING=" + query,
                                    "DOCUMENT_ROOT=" + site.path(), "SITESEARCH_SITE_URL=/",
                                    "SITESEARCH_THREADS=" + threads};
    env.insert(env.end(), settings.begin(), settings.end());
    return runProgram(env, "", cwd.path());
  }

  std::set<std::string> without(std::initializer_list<const char*> left) const {
    std::set<std::string> rest = all;
    for (const char* path : left) rest.erase(path);
    return rest;
  }
};

TEST_F(KeepOutPageTest, EachSettingLeavesOutWhatItNames) {
  struct Case {
    std::vector<std::string> settings;
    std::set<std::string> listed;
  };
  const Case cases[] = {
      {{}, all},
      {{"SITESEARCH_EXCLUDE="}, all},
      {{"SITESEARCH_EXCLUDE=members/"}, without({"members/fees.htm", "members/inner/rota.htm"})},
      {{"SITESEARCH_EXCLUDE=Members/"}, all},  // letter case as the file system has it
      {{"SITESEARCH_EXCLUDE=**/drafts/:*.bak.htm"},
       without({"news/drafts/a.htm", "drafts/top.htm", "news/b.bak.htm"})},
      {{"SITESEARCH_EXCLUDE=/drafts/"}, without({"drafts/top.htm"})},  // anchored at the root
      {{"SITESEARCH_EXCLUDE=old-*"}, without({"old-x.htm", "sub/old-y/c.htm"})},
      {{"SITESEARCH_EXCLUDE=index.htm"}, without({"index.htm", "sub/index.htm"})},
      {{"SITESEARCH_EXCLUDE=index.htm/"}, all},  // folders only: index.htm.d is no match either
      {{"SITESEARCH_EXCLUDE=sub/**"}, without({"sub/old-y/c.htm", "sub/index.htm", "sub/a:b.htm"})},
      {{"SITESEARCH_EXCLUDE=sub/a\\:b.htm::news/*.htm"},
       without({"sub/a:b.htm", "news/b.htm", "news/b.bak.htm"})},
      {{"SITESEARCH_HIDDEN=skip"}, without({".git/config.htm", ".hidden.htm"})},
      {{"SITESEARCH_HIDDEN=SKIP"}, without({".git/config.htm", ".hidden.htm"})},
      {{"SITESEARCH_HIDDEN=yes"}, all},  // not the setting's word
      {{"SITESEARCH_ROBOTS=honour"}, without({"private/p.htm", "private/deep/q.htm"})},
      {{"SITESEARCH_ROBOTS=ignore"}, all},
      {{"SITESEARCH_EXCLUDE=members/", "SITESEARCH_HIDDEN=skip", "SITESEARCH_ROBOTS=honour"},
       without({"members/fees.htm", "members/inner/rota.htm", ".git/config.htm", ".hidden.htm",
                "private/p.htm", "private/deep/q.htm"})},
  };
  for (const Case& row : cases) {
    std::string where;
    for (const std::string& setting : row.settings) where += setting + " ";
    for (const char* threads : {"1", "4"}) {
      const ProcessResult result = search(row.settings, threads);
      EXPECT_EQ(result.err, "") << where;
      EXPECT_EQ(listedPaths(result.out), row.listed) << where << threads << " threads";
      EXPECT_NE(result.out.find("Found <B>" + std::to_string(row.listed.size()) + "</B> hits"),
                std::string::npos)
          << where;
    }
  }
}

// A request for a sub-folder (base) is asked about as the walk would ask its way down
// from the site root: it cannot get round a rule.
TEST_F(KeepOutPageTest, ASubFolderRequestDoesNotGetRoundTheRules) {
  struct Case {
    const char* setting;
    const char* base;
  };
  const Case cases[] = {{"SITESEARCH_EXCLUDE=members/", "members"},
                        {"SITESEARCH_EXCLUDE=members/", "members/inner"},
                        {"SITESEARCH_EXCLUDE=/news/drafts/", "news/drafts"},
                        {"SITESEARCH_HIDDEN=skip", ".git"},
                        {"SITESEARCH_ROBOTS=honour", "private"},
                        {"SITESEARCH_ROBOTS=honour", "private/deep"}};
  for (const Case& row : cases) {
    const std::string query = std::string("searchstring=apples&base=") + row.base;
    const ProcessResult result = search({row.setting}, "1", query);
    EXPECT_EQ(listedPaths(result.out), std::set<std::string>()) << row.setting << " " << row.base;
    EXPECT_NE(result.out.find("<B>No hits found</B>"), std::string::npos) << row.base;
    // Without the rule the sub-folder is searched.
    EXPECT_FALSE(listedPaths(search({}, "1", query).out).empty()) << row.base;
  }
  // A rule about another folder leaves a sub-folder request alone; paths stay relative to
  // the site root.
  EXPECT_EQ(listedPaths(search({"SITESEARCH_EXCLUDE=/drafts/"}, "1", "searchstring=apples&base=news").out),
            (std::set<std::string>{"news/b.htm", "news/b.bak.htm", "news/drafts/a.htm"}));
}

// A pattern that cannot be read as one is taken as literal text; the error log says so
// once, and the page is whole.
TEST_F(KeepOutPageTest, AnInvalidPatternIsLiteralAndReportedOnce) {
  site.write("[old/x.htm", "apples");
  for (const char* threads : {"1", "4"}) {
    EXPECT_EQ(listedPaths(search({}, threads).out).count("[old/x.htm"), 1u);
    // "[old/" leaves out the folder named "[old"; "old-[x" names nothing here.
    const ProcessResult result = search({"SITESEARCH_EXCLUDE=[old/:members/:old-[x"}, threads);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(listedPaths(result.out), without({"members/fees.htm", "members/inner/rota.htm"}));
    const std::string& err = result.err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_EQ(err.rfind("sitesearch: SITESEARCH_EXCLUDE: ", 0), 0u) << err;
    EXPECT_NE(err.find("[old/"), std::string::npos) << err;
    EXPECT_NE(err.find("old-[x"), std::string::npos) << err;
    EXPECT_TRUE(result.out.size() > 16 &&
                result.out.compare(result.out.size() - 16, 16, "</BODY>\n</HTML>\n") == 0);
  }
}

// A matching document whose robots meta forbids listing it is left out, with the rule
// honoured; the meta is read as HTML reads it.
TEST(KeepOut, RobotsMetaVariants) {
  struct Case {
    std::string head;
    bool listed;
    bool last = false;  // the head is the end of the document
  };
  const Case cases[] = {
      {"<meta name=\"robots\" content=\"noindex\">", false},
      {"<META CONTENT=\"NOINDEX, FOLLOW\" NAME=\"ROBOTS\">", false},
      {"<meta name=robots content=none>", false},
      {"<meta name='sitesearch' content='nofollow noindex'>", false},
      {"<meta\nname=\"Robots\"\ncontent=\"index,NoIndex\"/>", false},
      {"<meta name=\"robots\" content=\"&#110;oindex\">", false},
      {"<meta name=\"robots\" content=\"index\"><meta name=\"robots\" content=\"noindex\">", false},
      {"<meta name=\"robots\" content=\"nofollow\">", true},
      {"<meta name=\"robots\" content=\"noindexing\">", true},
      {"<meta name=\"googlebot\" content=\"noindex\">", true},
      {"<meta content=\"noindex\">", true},
      {"<meta name=\"description\" content=\"noindex\">", true},
      {"<meta property=\"robots\" content=\"noindex\">", true},
      {"<!-- <meta name=\"robots\" content=\"noindex\"> -->", true},
      {"<script>var s = '<meta name=\"robots\" content=\"noindex\">';</script>", true},
      {"<title><meta name=robots content=noindex></title>", true},
      {"<template><meta name=robots content=noindex></template>", true},
      {"<meta name=\"robots\" content=\"noindex\" </head>", false},  // HTML ends it there
      {"<meta name=\"robots\" content=\"noindex\" ", true, true},  // never ends
      {std::string("\0<meta name=robots content=noindex>", 35), true, true},  // after the text's end
      {std::string(kRobotsReach, ' ') + "<meta name=robots content=noindex>", true},
  };
  TempTree cwd;
  TempTree site;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    site.write("p" + std::to_string(i) + ".htm",
               "<html><head><title>apples</title>" + cases[i].head +
                   (cases[i].last ? "" : "</head><body>apples</body></html>"));
  }
  for (const char* threads : {"1", "4"}) {
    for (bool honour : {false, true}) {
      std::vector<std::string> env = {"REQUEST_METHOD=GET", "QUERY_STRING=searchstring=apples",
                                      "DOCUMENT_ROOT=" + site.path(), "SITESEARCH_SITE_URL=/",
                                      std::string("SITESEARCH_THREADS=") + threads};
      if (honour) env.push_back("SITESEARCH_ROBOTS=honour");
      const std::set<std::string> listed = listedPaths(runProgram(env, "", cwd.path()).out);
      for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(listed.count("p" + std::to_string(i) + ".htm"), !honour || cases[i].listed)
            << cases[i].head.substr(0, 80) << (honour ? " honoured" : " ignored");
      }
    }
  }
}

// What is kept out is never opened: no folder of it is listed, no document of it read,
// whether the walk lists folders itself or threads list them ahead. The kernel reports
// every open below the watched folders.
TEST(KeepOut, WhatIsKeptOutIsNotOpened) {
  TempTree cwd;
  TempTree site;
  // Enough documents for the threads to start before most kept-out folders come.
  for (int i = 0; i < 40; ++i) {
    const std::string folder = "f" + std::to_string(i) + "/";
    for (int k = 0; k < 6; ++k) site.write(folder + "p" + std::to_string(k) + ".htm", "apples");
    site.write(folder + "members/m.htm", "apples");
    site.write(folder + "members/inner/n.htm", "apples");
    site.write(folder + "old.bak.htm", "apples");
    site.write(folder + "marked/.nosearch", "");
    site.write(folder + "marked/m.htm", "apples");
    site.write(folder + "marked/inner/n.htm", "apples");
    site.write(folder + ".svn/s.htm", "apples");
  }
  for (const char* threads : {"1", "4"}) {
    const int notify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(notify, 0);
    std::vector<std::string> watched;
    for (int i = 0; i < 40; ++i) {
      const std::string folder = site.path("f" + std::to_string(i));
      for (const char* kept : {"/members", "/members/inner", "/marked/inner", "/.svn"}) {
        watched.push_back(folder + kept);
      }
      watched.push_back(folder + "/old.bak.htm");
      watched.push_back(folder + "/marked/m.htm");
    }
    for (const std::string& path : watched) {
      ASSERT_GE(::inotify_add_watch(notify, path.c_str(), IN_OPEN | IN_ACCESS), 0) << path;
    }
    const ProcessResult result =
        runProgram({"REQUEST_METHOD=GET", "QUERY_STRING=searchstring=apples",
                    "DOCUMENT_ROOT=" + site.path(), "SITESEARCH_EXCLUDE=members/:*.bak.htm",
                    "SITESEARCH_HIDDEN=skip", "SITESEARCH_ROBOTS=honour",
                    std::string("SITESEARCH_THREADS=") + threads},
                   "", cwd.path());
    EXPECT_NE(result.out.find("Found <B>240</B> hits"), std::string::npos) << threads;
    char events[4096];
    const ssize_t got = ::read(notify, events, sizeof events);
    EXPECT_LE(got, 0) << "something kept out was opened, " << threads << " threads";
    ::close(notify);
    // The watch sees opens: the same search without the rules opens them all.
    const int control = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(::inotify_add_watch(control, watched[0].c_str(), IN_OPEN), 0);
    runProgram({"REQUEST_METHOD=GET", "QUERY_STRING=searchstring=apples",
                "DOCUMENT_ROOT=" + site.path(), std::string("SITESEARCH_THREADS=") + threads},
               "", cwd.path());
    EXPECT_GT(::read(control, events, sizeof events), 0);
    ::close(control);
  }
}

}  // namespace
