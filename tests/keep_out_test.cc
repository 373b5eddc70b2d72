/*
 * Pins down three text rules on tables of inputs: which names count as hidden, which name is the
 * marker, and which robots content forbids listing, with near misses beside the matches.
 */
#include "text/keep_out.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(KeepOut, HiddenNamesBeginWithADot) {
  for (const char* name : {".git", ".svn", ".well-known", ".htaccess", ".#page.htm", ".htm",
                           "...", ".nosearch"}) {
    EXPECT_TRUE(isHiddenName(name)) << name;
  }
  // A leading dot alone is not enough: "." and ".." stand for directories themselves, while "..."
  // above is an ordinary hidden name.
  for (const char* name : {"", ".", "..", "page.htm", "a.", "x.git", " .git"}) {
    EXPECT_FALSE(isHiddenName(name)) << name;
  }
}

TEST(KeepOut, NoSearchMarkerIsExactlyItsName) {
  EXPECT_TRUE(isNoSearchMarker(".nosearch"));
  // Case, a suffix, a missing character or a leading blank each break the match.
  for (const char* name : {".NOSEARCH", ".nosearch.htm", "nosearch", ".nosearc", " .nosearch"}) {
    EXPECT_FALSE(isNoSearchMarker(name)) << name;
  }
}

TEST(KeepOut, RobotsContentForbidsWithNoindexOrNone) {
  struct Case {
    const char* content;
    bool forbids;
  };
  // Directives are whole comma-separated words, trimmed and compared without case: "index ,
  // nofollow,  none" forbids through its last word, but "noindexing" merely contains one.
  for (const Case& row : {Case{"noindex", true},
                          Case{"NOINDEX", true},
                          Case{"NoIndex, follow", true},
                          Case{"follow,noindex", true},
                          Case{"index , nofollow,  none", true},
                          Case{"  none  ", true},
                          Case{"NONE", true},
                          Case{"\tnoindex\n", true},
                          Case{"", false},
                          Case{"index, follow", false},
                          Case{"nofollow", false},
                          Case{"noindexing", false},
                          Case{"nonexistent", false},
                          Case{"no index", false},
                          Case{"noarchive,nosnippet", false},
                          Case{"max-snippet:-1", false}}) {
    EXPECT_EQ(robotsContentForbidsListing(row.content), row.forbids) << '"' << row.content << '"';
  }
}

}  // namespace
