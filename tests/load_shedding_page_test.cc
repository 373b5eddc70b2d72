// Load shedding (SITESEARCH_MAX_SEARCHES) on whole pages of the built program: the test
// holds the host's search slots itself and sees what a search does when none is free.
#include <sys/inotify.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "platform/search_slots.h"
#include "tests/test_support.h"

namespace {

using testing_support::page;
using testing_support::ProcessResult;
using testing_support::runProgram;
using testing_support::searchPage;
using testing_support::TempTree;

const std::string kBusyPage =
    "Status: 503 Service Unavailable\nRetry-After: 5\n" +
    page("Server busy", "Too many searches are running at once. Please try again in a few seconds.\n");

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

class LoadSheddingTest : public ::testing::Test {
 protected:
  TempTree cwd;
  TempTree run;  // holds the run directory
  TempTree site;
  const std::string runDirectory = run.path("slots");
  const std::string found =
      searchPage("<B>APPLES</B>", "<LI><A HREF=\"/a.htm\" TARGET=\"\">Apple page</A>\n", 1);

  LoadSheddingTest() { site.write("a.htm", "<title>Apple page</title>apples"); }

  ProcessResult search(const std::string& query, const std::string& wait,
                       const std::string& slots = "2") {
    return runProgram({"REQUEST_METHOD=GET", "QUERY_STRING=" + query,
                       "DOCUMENT_ROOT=" + site.path(), "SITESEARCH_SITE_URL=/",
                       "SITESEARCH_MAX_SEARCHES=" + slots, "SITESEARCH_RUN_DIR=" + runDirectory,
                       "SITESEARCH_QUEUE_WAIT=" + wait},
                      "", cwd.path());
  }

  // Takes every one of `count` slots.
  std::vector<platform::SearchSlot> holdSlots(int count) {
    std::vector<platform::SearchSlot> held;
    for (int i = 0; i < count; ++i) {
      std::string error;
      std::optional<platform::SearchSlot> slot = platform::acquireSearchSlot(runDirectory, count, 0, &error);
      EXPECT_TRUE(slot) << error;
      if (slot) held.push_back(std::move(*slot));
    }
    return held;
  }
};

TEST_F(LoadSheddingTest, AFreeSlotLetsTheSearchRunAndIsFreedAfter) {
  for (int round = 0; round < 3; ++round) {
    const ProcessResult result = search("searchstring=apples", "0");
    EXPECT_EQ(result.out, found);
    EXPECT_EQ(result.err, "");
  }
  // One slot of two taken by someone else: the other one serves.
  std::optional<platform::SearchSlot> other = platform::acquireSearchSlot(runDirectory, 2, 0, nullptr);
  ASSERT_TRUE(other);
  EXPECT_EQ(search("searchstring=apples", "0").out, found);
  // The program left both slots free.
  other.reset();
  EXPECT_EQ(holdSlots(2).size(), 2u);
}

// With every slot taken for the whole wait, the answer is the short 503 page, and the
// error log has one line; the site is not opened while the search waits.
TEST_F(LoadSheddingTest, NoFreeSlotAfterTheWaitGivesTheBusyPage) {
  std::vector<platform::SearchSlot> held = holdSlots(2);
  const int notify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(notify, 0);
  ASSERT_GE(::inotify_add_watch(notify, site.path().c_str(), IN_OPEN | IN_ACCESS), 0);
  const auto start = std::chrono::steady_clock::now();
  const ProcessResult result = search("searchstring=apples&search=and", "0.3");
  EXPECT_GE(secondsSince(start), 0.3) << "it waited for a slot";
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, kBusyPage);
  EXPECT_EQ(result.err,
            "sitesearch: too many searches at once (SITESEARCH_MAX_SEARCHES=2): the request was "
            "answered 503\n");
  char events[1024];
  EXPECT_LE(::read(notify, events, sizeof events), 0) << "the site was opened";
  ::close(notify);
  // A slot freed during the wait is taken.
  held.pop_back();
  EXPECT_EQ(search("searchstring=apples", "0.3").out, found);
}

// A request without search words searches nothing: it never waits, not even when
// every slot is taken and the wait is long.
TEST_F(LoadSheddingTest, ARequestWithoutWordsNeverWaits) {
  std::vector<platform::SearchSlot> held = holdSlots(2);
  for (const char* query : {"", "searchstring=", "searchstring=+++", "search=and"}) {
    const auto start = std::chrono::steady_clock::now();
    const ProcessResult result = search(query, "600");
    EXPECT_LT(secondsSince(start), 60.0) << "waited for a slot: " << query;
    EXPECT_EQ(result.out, page("Search result", "no search parameters entered")) << query;
    EXPECT_EQ(result.err, "") << query;
  }
}

// Slots that cannot be used do not stop the search; the error log says why. Settings
// that do not parse count as unset: no limit.
TEST_F(LoadSheddingTest, UnusableSlotsOrSettingsLeaveTheSearchAlone) {
  site.write("not-a-folder", "x");
  const std::string file = site.path("not-a-folder");
  for (const std::string& directory : {run.path("missing/parent/slots"), file}) {
    const ProcessResult result =
        runProgram({"REQUEST_METHOD=GET", "QUERY_STRING=searchstring=apples",
                    "DOCUMENT_ROOT=" + site.path(), "SITESEARCH_SITE_URL=/",
                    "SITESEARCH_MAX_SEARCHES=1", "SITESEARCH_RUN_DIR=" + directory},
                   "", cwd.path());
    EXPECT_EQ(result.out, found) << directory;
    EXPECT_EQ(result.err.rfind("sitesearch: search slots cannot be used (run directory \"" + directory, 0), 0u)
        << result.err;
    EXPECT_NE(result.err.find("); the search runs without one\n"), std::string::npos) << result.err;
  }
  std::vector<platform::SearchSlot> held = holdSlots(1);
  for (const char* slots : {"0", "-1", "many", ""}) {
    const ProcessResult result = search("searchstring=apples", "0", slots);
    EXPECT_EQ(result.out, found) << slots;
    EXPECT_EQ(result.err, "") << slots;
  }
}

}  // namespace
