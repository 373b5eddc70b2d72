#include "text/path_pattern.h"

#include <gtest/gtest.h>

#include <string>

namespace {

constexpr bool kFolder = true;
constexpr bool kFile = false;

struct Case {
  const char* setting;
  const char* path;
  bool isFolder;
  bool excluded;
};

// Each row compiles its own setting, so that a pattern that matches too much shows up
// against the paths meant to pass.
const Case kCases[] = {
    // A folder name at any depth; files of that name, other names and other case pass.
    {"members/", "members", kFolder, true},
    {"members/", "club/2020/members", kFolder, true},
    {"members/", "members", kFile, false},
    {"members/", "members.htm", kFile, false},
    {"members/", "Members", kFolder, false},
    {"members/", "xmembers", kFolder, false},
    // "**" at the start: the same, at any depth, the root's own level included.
    {"**/drafts/", "drafts", kFolder, true},
    {"**/drafts/", "news/old/drafts", kFolder, true},
    {"**/drafts/", "drafts", kFile, false},
    {"**/drafts/", "news/drafts.htm", kFile, false},
    {"**/secret.htm", "secret.htm", kFile, true},
    {"**/secret.htm", "a/b/secret.htm", kFile, true},
    {"**/secret.htm", "a/b/secret.html", kFile, false},
    {"**/a/b", "a/b", kFile, true},
    {"**/a/b", "x/y/a/b", kFile, true},
    {"**/a/b", "a/x/b", kFile, false},
    {"**/a/b", "x/a/b/c", kFile, false},
    // "**" in the middle: no component, one, or several.
    {"a/**/b", "a/b", kFile, true},
    {"a/**/b", "a/x/b", kFile, true},
    {"a/**/b", "a/x/y/z/b", kFolder, true},
    {"a/**/b", "a/b/c", kFile, false},
    {"a/**/b", "x/a/b", kFile, false},
    {"a/**/b", "a/xb", kFile, false},
    {"a/**/b", "b", kFile, false},
    {"a/**/b/**/c.htm", "a/1/b/2/3/c.htm", kFile, true},
    {"a/**/b/**/c.htm", "a/b/c.htm", kFile, true},
    {"a/**/b/**/c.htm", "a/1/c.htm", kFile, false},
    // "**" at the end: everything inside, and so the folder itself; not a file of that
    // name, nor a folder whose name only begins the same.
    {"archive/**", "archive/x.htm", kFile, true},
    {"archive/**", "archive/2019/x.htm", kFile, true},
    {"archive/**", "archive", kFolder, true},
    {"archive/**", "archive", kFile, false},
    {"archive/**", "archives/x.htm", kFile, false},
    {"archive/**", "news/archive/x.htm", kFile, false},
    // ... with a trailing "/": the folders inside, not the files beside them.
    {"archive/**/", "archive", kFolder, false},
    {"archive/**/", "archive/2019", kFolder, true},
    {"archive/**/", "archive/2019/06", kFolder, true},
    {"archive/**/", "archive/x.htm", kFile, false},
    {"**", "anything/at/all.htm", kFile, true},
    // Name patterns with "*": within the name, at any depth; "*" matches nothing too.
    {"*.bak.htm", "page.bak.htm", kFile, true},
    {"*.bak.htm", "a/b/page.bak.htm", kFile, true},
    {"*.bak.htm", ".bak.htm", kFile, true},
    {"*.bak.htm", "page.bak.html", kFile, false},
    {"*.bak.htm", "page.BAK.htm", kFile, false},
    {"*.bak.htm", "page.bak.htm.old", kFile, false},
    {"old-*", "old-index.htm", kFile, true},
    {"old-*", "news/old-2019", kFolder, true},
    {"old-*", "old-", kFile, true},
    {"old-*", "old", kFile, false},
    {"old-*", "bold-x.htm", kFile, false},
    {"old-*", "old-x/new.htm", kFile, false},  // the folder is asked on its own
    {"*a*b*c", "xaxbxbxc", kFile, true},
    {"*a*b*c", "xaxbxbx", kFile, false},
    {"a*b", "ab", kFile, true},
    {"a*b", "aXbYb", kFile, true},
    {"a*b", "aXbY", kFile, false},
    {"a**b", "aXYb", kFile, true},  // not a whole component: one "*"
    {"*/", "any", kFolder, true},
    {"*/", "any.htm", kFile, false},
    // Anchored patterns: from the root, the whole path; "*" stops at "/".
    {"/index.htm", "index.htm", kFile, true},
    {"/index.htm", "news/index.htm", kFile, false},
    {"news/*.htm", "news/a.htm", kFile, true},
    {"news/*.htm", "news/x/a.htm", kFile, false},
    {"news/*.htm", "x/news/a.htm", kFile, false},
    {"/private/", "private", kFolder, true},
    {"/private/", "x/private", kFolder, false},
    {"a//b", "a/b", kFile, true},
    {"news/2019/*.htm", "news\\2019\\a.htm", kFile, true},  // the walk's own separator
    // "?" and sets: one byte each, never "/".
    {"page?.htm", "page1.htm", kFile, true},
    {"page?.htm", "page.htm", kFile, false},
    {"page?.htm", "page12.htm", kFile, false},
    {"a?b", "a/b", kFile, false},
    {"news/20[01]?/", "news/2019", kFolder, true},
    {"news/20[01]?/", "news/2020", kFolder, false},
    {"[abc]*.htm", "b1.htm", kFile, true},
    {"[abc]*.htm", "d1.htm", kFile, false},
    {"[a-c]y", "by", kFile, true},
    {"[a-c]y", "dy", kFile, false},
    {"[!abc]x", "dx", kFile, true},
    {"[!abc]x", "ax", kFile, false},
    {"[^a]x", "bx", kFile, true},
    {"[^a]x", "ax", kFile, false},
    {"[]]x", "]x", kFile, true},
    {"[]]x", "ax", kFile, false},
    {"[!]]x", "ax", kFile, true},
    {"[!]]x", "]x", kFile, false},
    {"x[a-]", "x-", kFile, true},
    {"x[a-]", "xa", kFile, true},
    {"x[a-]", "xb", kFile, false},
    {"[z-a]x", "mx", kFile, false},
    {"[\\]]x", "]x", kFile, true},
    {"\xC3\xA9t\xC3\xA9*", "\xC3\xA9t\xC3\xA9.htm", kFile, true},  // bytes, not letters
    {"[\xE9]t\xE9", "\xE9t\xE9", kFile, true},
    {"[\xE9]t\xE9", "\xC9t\xE9", kFile, false},
    // An unmatched "[": the whole pattern is literal text, "*" and "?" included.
    {"[abc", "[abc", kFile, true},
    {"[abc", "a", kFile, false},
    {"*[x", "*[x", kFile, true},
    {"*[x", "a[x", kFile, false},
    {"a/[b/c", "a/[b/c", kFile, true},
    {"[a/b]", "[a/b]", kFile, true},  // "/" ends the set: "[a" is never closed
    {"[a/b]", "a", kFile, false},
    // Escapes: "\:" is a colon inside a pattern, "\*" a star; the colon splits.
    {"a\\:b.htm", "a:b.htm", kFile, true},
    {"a\\:b.htm", "a", kFile, false},
    {"a\\:b.htm", "b.htm", kFile, false},
    {"x.htm:a\\:b", "a:b", kFile, true},
    {"x.htm:a\\:b", "x.htm", kFile, true},
    {"\\*.htm", "*.htm", kFile, true},
    {"\\*.htm", "a.htm", kFile, false},
    {"a\\\\:b", "b", kFile, true},  // an escaped "\" before the colon: two patterns
    {"a\\\\:b", "a:b", kFile, false},
    // Several patterns at once.
    {"members/:*.bak.htm:old-*", "x/members", kFolder, true},
    {"members/:*.bak.htm:old-*", "x/y.bak.htm", kFile, true},
    {"members/:*.bak.htm:old-*", "old-y.htm", kFile, true},
    {"members/:*.bak.htm:old-*", "news/item.htm", kFile, false},
    {"::members/::", "members", kFolder, true},
    // Nothing to match: empty settings and patterns of slashes only.
    {"", "index.htm", kFile, false},
    {"/", "index.htm", kFile, false},
    {"*", "", kFile, false},
};

TEST(PathPatterns, MatchTable) {
  for (const Case& row : kCases) {
    const PathPatterns patterns = PathPatterns::compile(row.setting, nullptr);
    EXPECT_EQ(patterns.excludes(row.path, row.isFolder), row.excluded)
        << "setting \"" << row.setting << "\", " << (row.isFolder ? "folder" : "file")
        << " \"" << row.path << "\"";
  }
}

TEST(PathPatterns, EmptyOnlyWithoutPatterns) {
  for (const char* setting : {"", ":", "::", "/", "//:/"}) {
    EXPECT_TRUE(PathPatterns::compile(setting, nullptr).empty()) << setting;
  }
  for (const char* setting : {"a", "a/", "*.htm", "/a/b", "[x"}) {
    EXPECT_FALSE(PathPatterns::compile(setting, nullptr).empty()) << setting;
  }
  EXPECT_TRUE(PathPatterns().empty());
}

TEST(PathPatterns, WarnsOnceNamingEveryLiteralPattern) {
  std::string warning = "left from before";
  PathPatterns::compile("members/:*.htm:a[b-c]", &warning);
  EXPECT_EQ(warning, "");

  PathPatterns::compile("[abc", &warning);
  EXPECT_EQ(warning,
            "SITESEARCH_EXCLUDE: pattern \"[abc\" has an unmatched \"[\" and is matched as "
            "literal text");

  const PathPatterns patterns = PathPatterns::compile("ok.htm:x[y:a\\:[b", &warning);
  EXPECT_EQ(warning,
            "SITESEARCH_EXCLUDE: patterns \"x[y\", \"a:[b\" have an unmatched \"[\" and are "
            "matched as literal text");
  // The valid pattern beside them still counts.
  EXPECT_TRUE(patterns.excludes("ok.htm", kFile));
  EXPECT_TRUE(patterns.excludes("x[y", kFile));
  EXPECT_TRUE(patterns.excludes("a:[b", kFile));
}

TEST(PathPatterns, CopiesAndMovesKeepThePatterns) {
  PathPatterns original = PathPatterns::compile("members/:*.bak.htm:news/**", nullptr);
  PathPatterns copy = original;
  PathPatterns moved = std::move(original);
  for (const PathPatterns* patterns : {&copy, &moved}) {
    EXPECT_TRUE(patterns->excludes("members", kFolder));
    EXPECT_TRUE(patterns->excludes("a.bak.htm", kFile));
    EXPECT_TRUE(patterns->excludes("news/x.htm", kFile));
    EXPECT_FALSE(patterns->excludes("index.htm", kFile));
  }
}

}  // namespace

namespace {

// The walk asks pathPatternsMayMatch before it builds an entry's path: it must never
// turn away a path that excludesPath would exclude.
TEST(PathPatterns, TheQuickRejectionNeverHidesAnExclusion) {
  const PathPatterns patterns =
      PathPatterns::compile("/private/:news/20[01]?/:a/b/*.htm:**/x/**:docs/**/old/", nullptr);
  const std::pair<std::string, std::string> entries[] = {
      {"", "private"},        {"", "news"},           {"news/", "2010"},   {"news/", "2020"},
      {"a/", "b"},            {"a/b/", "c.htm"},      {"a/b/c/", "d.htm"}, {"q/", "x"},
      {"docs/y/", "old"},     {"docs/", "old"},       {"other/", "private"}, {"private/", "a.htm"}};
  for (bool folder : {true, false}) {
    for (const auto& [path, name] : entries) {
      const bool excluded = patterns.excludesPath(path + name, folder);
      if (excluded) {
        EXPECT_TRUE(patterns.pathPatternsMayMatch(path, name)) << path << name;
      }
      EXPECT_EQ(patterns.excludes(path + name, folder),
                excluded || patterns.excludesName(name, folder)) << path << name;
    }
  }
  EXPECT_TRUE(patterns.excludes("q/x", true)) << "**/x/** leaves out the folder x";
  EXPECT_FALSE(patterns.excludes("q/x", false));
  EXPECT_FALSE(patterns.pathPatternsMayMatch("other/", "a.htm"));
}

}  // namespace
