// Search slots across processes: forked children take and hold slots, and report each
// take and release through one pipe, in the order in which they happened.
#include "platform/search_slots.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/test_support.h"

namespace {

using testing_support::TempTree;

void sleepSeconds(double seconds) {
  struct timespec wait{static_cast<time_t>(seconds),
                       static_cast<long>((seconds - static_cast<long>(seconds)) * 1e9)};
  while (::nanosleep(&wait, &wait) != 0) {
  }
}

// Runs `body` in a child process, which ends with its result and never returns here.
template <typename Body>
pid_t forkChild(Body body) {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(body());
  return pid;
}

// The exit code of the child, or -signal.
int waitFor(pid_t pid) {
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1000;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

// Children that would wait for ever: ended when the test leaves, whatever happened.
struct Sleepers {
  std::vector<pid_t> pids;
  ~Sleepers() {
    for (pid_t pid : pids) {
      if (::kill(pid, SIGKILL) == 0) ::waitpid(pid, nullptr, 0);
    }
  }
};

class Pipe {
 public:
  Pipe() {
    int ends[2];
    if (::pipe(ends) == 0) {
      read_ = ends[0];
      write_ = ends[1];
    }
  }
  ~Pipe() {
    closeWriteEnd();
    if (read_ >= 0) ::close(read_);
  }
  void closeWriteEnd() {
    if (write_ >= 0) ::close(write_);
    write_ = -1;
  }
  // One record of two bytes: a write this small reaches the pipe whole.
  void send(char what, int index) const {
    const char record[2] = {what, static_cast<char>('0' + index)};
    if (::write(write_, record, 2) != 2) ::_exit(90);
  }
  // Waits up to `seconds` for a record; empty when none came.
  std::string receive(double seconds) const {
    struct pollfd ready{read_, POLLIN, 0};
    if (::poll(&ready, 1, static_cast<int>(seconds * 1000)) != 1) return std::string();
    char record[2];
    return ::read(read_, record, 2) == 2 ? std::string(record, 2) : std::string();
  }
  // Every record until all writers have gone.
  std::string receiveAll() const {
    std::string all;
    char buffer[256];
    for (ssize_t got; (got = ::read(read_, buffer, sizeof buffer)) > 0;) all.append(buffer, got);
    return all;
  }

 private:
  int read_ = -1;
  int write_ = -1;
};

TEST(SearchSlots, NeverMoreHoldersThanSlots) {
  TempTree tree;
  const std::string run = tree.path("run");
  constexpr int kSlots = 3;
  constexpr int kSearches = 9;
  Pipe events;
  std::vector<pid_t> children;
  for (int i = 0; i < kSearches; ++i) {
    children.push_back(forkChild([&] {
      std::string error;
      auto slot = platform::acquireSearchSlot(run, kSlots, 30.0, &error);
      if (!slot) return 1;
      events.send('+', slot->index());
      sleepSeconds(0.15);
      // Reported before the slot goes with the process: a later '+' comes after it.
      events.send('-', slot->index());
      return 0;
    }));
  }
  events.closeWriteEnd();
  const std::string records = events.receiveAll();
  for (pid_t child : children) EXPECT_EQ(waitFor(child), 0);

  ASSERT_EQ(records.size(), 4u * kSearches);
  int holding = 0;
  int most = 0;
  std::vector<bool> held(kSlots, false);
  for (std::size_t at = 0; at < records.size(); at += 2) {
    const int index = records[at + 1] - '0';
    ASSERT_TRUE(index >= 0 && index < kSlots) << records;
    if (records[at] == '+') {
      EXPECT_FALSE(held[index]) << "slot " << index << " taken twice at once: " << records;
      held[index] = true;
      most = std::max(most, ++holding);
    } else {
      EXPECT_TRUE(held[index]) << records;
      held[index] = false;
      --holding;
    }
  }
  EXPECT_EQ(holding, 0);
  // Nine searches of 0.15 s each, all started at once: the slots fill up, and no more.
  EXPECT_EQ(most, kSlots) << records;
}

TEST(SearchSlots, WaiterTakesTheSlotThatFrees) {
  TempTree tree;
  const std::string run = tree.path("run");
  // The holder is a process of its own: a child forked while this process held the
  // slot would hold it as well.
  Pipe events;
  Pipe orders;
  const pid_t holder = forkChild([&] {
    auto slot = platform::acquireSearchSlot(run, 1, 0, nullptr);
    if (!slot) return 1;
    events.send('+', slot->index());
    if (orders.receive(30.0).empty()) return 2;
    slot.reset();
    events.send('-', 0);
    // Stays on, so that only the slot's own release can have freed it.
    orders.receive(30.0);
    return 0;
  });
  ASSERT_EQ(events.receive(10.0), "+0");
  const pid_t waiter = forkChild([&] {
    auto slot = platform::acquireSearchSlot(run, 1, 30.0, nullptr);
    if (!slot) return 1;
    events.send('+', slot->index());
    return 0;
  });
  EXPECT_EQ(events.receive(0.3), "") << "took a slot that was held";
  orders.send('r', 0);
  EXPECT_EQ(events.receive(10.0), "-0");
  EXPECT_EQ(events.receive(10.0), "+0");
  EXPECT_EQ(waitFor(waiter), 0);
  orders.send('x', 0);
  EXPECT_EQ(waitFor(holder), 0);
}

TEST(SearchSlots, WaiterGivesUpAfterItsWait) {
  TempTree tree;
  const std::string run = tree.path("run");
  auto first = platform::acquireSearchSlot(run, 2, 0, nullptr);
  auto second = platform::acquireSearchSlot(run, 2, 0, nullptr);
  ASSERT_TRUE(first && second);
  EXPECT_NE(first->index(), second->index());

  std::string error = "left from before";
  EXPECT_FALSE(platform::acquireSearchSlot(run, 2, 0, &error).has_value());
  EXPECT_EQ(error, "");  // busy, not broken

  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(platform::acquireSearchSlot(run, 2, 0.3, &error).has_value());
  const std::chrono::duration<double> waited = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(error, "");
  EXPECT_GE(waited.count(), 0.3);

  // A slot moved to another owner stays held; once it goes, it is free again.
  platform::SearchSlot moved = std::move(*second);
  second.reset();
  EXPECT_FALSE(platform::acquireSearchSlot(run, 2, 0, nullptr).has_value());
  { platform::SearchSlot gone = std::move(moved); }
  EXPECT_TRUE(platform::acquireSearchSlot(run, 2, 0, nullptr).has_value());
}

TEST(SearchSlots, KilledHolderFreesItsSlot) {
  TempTree tree;
  const std::string run = tree.path("run");
  Pipe events;
  Sleepers sleepers;
  std::vector<pid_t>& holders = sleepers.pids;
  std::vector<int> indexes;
  for (int i = 0; i < 2; ++i) {
    holders.push_back(forkChild([&] {
      auto slot = platform::acquireSearchSlot(run, 2, 30.0, nullptr);
      if (!slot) return 1;
      events.send('+', slot->index());
      for (;;) ::pause();
    }));
    const std::string record = events.receive(10.0);
    ASSERT_EQ(record.size(), 2u);
    indexes.push_back(record[1] - '0');
  }
  EXPECT_FALSE(platform::acquireSearchSlot(run, 2, 0, nullptr).has_value());
  ::kill(holders[0], SIGKILL);
  EXPECT_EQ(waitFor(holders[0]), -SIGKILL);
  holders.erase(holders.begin());
  auto freed = platform::acquireSearchSlot(run, 2, 5.0, nullptr);
  ASSERT_TRUE(freed.has_value());
  EXPECT_EQ(freed->index(), indexes[0]);
}

TEST(SearchSlots, CreatesTheRunDirectoryPrivate) {
  TempTree tree;
  const std::string run = tree.path("run");
  const mode_t saved = ::umask(0);
  auto slot = platform::acquireSearchSlot(run, 4, 0, nullptr);
  ::umask(saved);
  ASSERT_TRUE(slot.has_value());
  struct stat info;
  ASSERT_EQ(::stat(run.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0700u);
  EXPECT_TRUE(std::filesystem::exists(run + "/slot-" + std::to_string(slot->index())));
}

TEST(SearchSlots, ReportsWhatCannotBeUsed) {
  TempTree tree;
  tree.write("file", "x");
  // A folder that anyone may write to, as /tmp is, and what others may have put there.
  tree.makeDirectory("shared/wide");
  tree.makeDirectory("shared/mine");
  ASSERT_EQ(::chmod(tree.path("shared").c_str(), 01777), 0);
  ASSERT_EQ(::chmod(tree.path("shared/wide").c_str(), 0777), 0);
  ASSERT_EQ(::chmod(tree.path("shared/mine").c_str(), 0700), 0);
  tree.link("shared/link", tree.path("shared/mine"));
  struct Case {
    std::string directory;
    int slots;
    std::string problem;  // empty: usable
  };
  std::vector<Case> cases = {
      {tree.path("missing/run"), 1, "cannot create it: No such file or directory"},
      {tree.path("file"), 1, "not a folder"},
      {tree.path("run"), 0, "the number of slots is below 1"},
      {"", 1, "no folder given"},
      {tree.path("shared/wide"), 1, "others may write to it"},
      {tree.path("shared/link"), 1, "not a folder (or a link)"},
      {tree.path("shared/mine"), 1, ""},
      {tree.path("shared/fresh"), 1, ""},
  };
  if (::geteuid() == 0) {
    tree.makeDirectory("shared/theirs");
    ASSERT_EQ(::chown(tree.path("shared/theirs").c_str(), 12345, 12345), 0);
    cases.push_back({tree.path("shared/theirs"), 1, "belongs to another user"});
  }
  for (const Case& row : cases) {
    std::string error = "left from before";
    const auto slot = platform::acquireSearchSlot(row.directory, row.slots, 0, &error);
    if (row.problem.empty()) {
      EXPECT_TRUE(slot.has_value()) << row.directory << ": " << error;
      EXPECT_EQ(error, "");
    } else {
      EXPECT_FALSE(slot.has_value()) << row.directory;
      EXPECT_EQ(error, "run directory \"" + row.directory + "\": " + row.problem);
    }
  }
}

}  // namespace
