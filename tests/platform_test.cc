// The platform layer's file access as the walk uses it: what a listing says of its
// entries, files opened on the listing's word that turn out to be something else, and
// the hints that ask for files before they are read.
#include "platform/platform.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <map>
#include <string>
#include <vector>

#include "tests/test_support.h"

namespace {

using testing_support::TempTree;

std::map<std::string, platform::DirectoryEntry> listing(const platform::Directory& directory) {
  std::vector<platform::DirectoryEntry> entries;
  EXPECT_TRUE(directory.list(entries));
  std::map<std::string, platform::DirectoryEntry> byName;
  for (platform::DirectoryEntry& entry : entries) byName[entry.name] = entry;
  return byName;
}

TEST(Listing, SaysWhichEntriesArePlainFiles) {
  TempTree tree({{"page.htm", "x"}, {"folder/inner.htm", "y"}});
  tree.link("link.htm", tree.path("page.htm"));
  tree.link("folderlink", tree.path("folder"));
  ASSERT_EQ(::mkfifo(tree.path("fifo.htm").c_str(), 0600), 0);
  platform::Directory directory;
  ASSERT_TRUE(directory.open(tree.path()));
  auto entries = listing(directory);
  ASSERT_EQ(entries.size(), 5u);
  struct Expected {
    const char* name;
    bool plainFile, isDirectory;
  };
  for (const Expected& expected : {Expected{"page.htm", true, false},
                                   Expected{"link.htm", false, false},
                                   Expected{"folder", false, true},
                                   Expected{"folderlink", false, true},
                                   Expected{"fifo.htm", false, false}}) {
    const platform::DirectoryEntry& entry = entries[expected.name];
    EXPECT_EQ(entry.isPlainFile, expected.plainFile) << expected.name;
    EXPECT_EQ(entry.isDirectory, expected.isDirectory) << expected.name;
  }
  // Listing again gives the same entries: the listing starts from the top each time.
  EXPECT_EQ(listing(directory).size(), 5u);
}

// Reads a file opened as listed, `piece` bytes at a time, until it ends.
std::string readAll(platform::InputFile& file, std::size_t piece) {
  std::string text;
  std::vector<char> buffer(piece);
  while (!file.ended()) {
    const std::size_t got = file.read(buffer.data(), buffer.size());
    if (got == 0) break;
    text.append(buffer.data(), got);
  }
  return text;
}

TEST(ListedFile, PlainFilesAreReadWhole) {
  const std::string big(10000, 'b');
  TempTree tree({{"empty.htm", ""}, {"small.htm", "hello"}, {"exact.htm", std::string(64, 'e')},
                 {"big.htm", big}});
  platform::Directory directory;
  ASSERT_TRUE(directory.open(tree.path()));
  struct Case {
    const char* name;
    std::string content;
  };
  for (const Case& c : {Case{"empty.htm", ""}, Case{"small.htm", "hello"},
                        Case{"exact.htm", std::string(64, 'e')}, Case{"big.htm", big}}) {
    platform::InputFile file;
    ASSERT_EQ(file.openListedFileIn(directory, c.name, 10), platform::OpenResult::kOpened) << c.name;
    EXPECT_EQ(readAll(file, 64), c.content) << c.name;
    EXPECT_TRUE(file.ended()) << c.name;
    EXPECT_FALSE(file.refused()) << c.name;
  }
  platform::InputFile file;
  EXPECT_EQ(file.openListedFileIn(directory, "gone.htm", 10), platform::OpenResult::kMissing);
}

// An entry listed as a plain file can be replaced before it is opened; what took its
// place is not read as a document.
TEST(ListedFile, WhatReplacedAPlainFileIsRefused) {
  TempTree tree({{"target.htm", "secret"}});
  tree.makeDirectory("folder.htm");
  tree.link("link.htm", tree.path("target.htm"));
  ASSERT_EQ(::mkfifo(tree.path("fifo.htm").c_str(), 0600), 0);
  platform::Directory directory;
  ASSERT_TRUE(directory.open(tree.path()));

  for (const char* name : {"folder.htm", "fifo.htm"}) {
    platform::InputFile file;
    ASSERT_EQ(file.openListedFileIn(directory, name, 10), platform::OpenResult::kOpened) << name;
    std::vector<char> buffer(64);
    EXPECT_EQ(file.read(buffer.data(), buffer.size()), 0u) << name;
    EXPECT_TRUE(file.refused()) << name;
    EXPECT_TRUE(file.ended()) << name;
  }
  // A link is not followed, so it never reads what it points to.
  platform::InputFile file;
  EXPECT_EQ(file.openListedFileIn(directory, "link.htm", 10), platform::OpenResult::kFailed);
  // The path length limit holds as for every other open.
  EXPECT_EQ(file.openListedFileIn(directory, "target.htm", 1 << 20), platform::OpenResult::kFailed);
}

// Whether the first byte of the file at `path` is in memory: a read that must not wait
// for the disk gets it.
bool firstByteInMemory(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  char byte;
  struct iovec one = {&byte, 1};
  const bool inMemory = fd >= 0 && ::preadv2(fd, &one, 1, 0, RWF_NOWAIT) == 1;
  if (fd >= 0) ::close(fd);
  return inMemory;
}

// Drops the file's pages from memory, when the file system lets a process do that.
// Pages just written or read may still be held for a moment, so it tries a few times.
bool dropFromMemory(const std::string& path) {
  for (int attempt = 0; attempt < 50; ++attempt) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    ::fdatasync(fd);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
    if (!firstByteInMemory(path)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// Waits up to five seconds for the system to bring the file's first byte into memory.
bool comesIntoMemory(const std::string& path) {
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!firstByteInMemory(path)) {
    if (std::chrono::steady_clock::now() >= giveUp) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// A hint asks for a file whose first byte is not in memory and leaves every other one
// alone, links not followed; the system then reads the file in the background, and what
// is read afterwards is the file as it is.
TEST(ReadAhead, AsksOnlyForWhatIsNotInMemory) {
  const std::string content(100000, 'r');
  TempTree tree({{"page.htm", content}, {"empty.htm", ""}, {"target.htm", "t"}});
  tree.link("link.htm", tree.path("target.htm"));
  ASSERT_EQ(::mkfifo(tree.path("fifo.htm").c_str(), 0600), 0);
  platform::Directory directory;
  ASSERT_TRUE(directory.open(tree.path()));
  for (const char* name : {"page.htm", "empty.htm", "link.htm", "fifo.htm", "gone.htm"}) {
    EXPECT_TRUE(platform::adviseWillReadUnlessInMemory(directory, name, 10)) << name;
  }

  const std::string page = tree.path("page.htm");
  // On a busy machine the page can come back before it is looked at (the kernel's own
  // read-ahead): such a round proves nothing either way and is tried again.
  bool askedWhileOut = false;
  for (int round = 0; round < 5 && !askedWhileOut; ++round) {
    if (!dropFromMemory(page)) GTEST_SKIP() << "the file system keeps files in memory";
    EXPECT_TRUE(platform::adviseWillReadUnlessInMemory(directory, "page.htm", 1 << 20))
        << "a path too long is left alone";
    askedWhileOut = !firstByteInMemory(page) && !platform::adviseWillReadUnlessInMemory(directory, "page.htm", 10);
  }
  EXPECT_TRUE(askedWhileOut) << "a page out of memory is asked for";
  EXPECT_TRUE(comesIntoMemory(page));

  if (!dropFromMemory(page)) GTEST_SKIP() << "the file stays in memory";
  platform::adviseWillRead(directory, "page.htm", 10);
  EXPECT_TRUE(comesIntoMemory(page));
  platform::InputFile file;
  ASSERT_EQ(file.openListedFileIn(directory, "page.htm", 10), platform::OpenResult::kOpened);
  EXPECT_EQ(readAll(file, 4096), content);
}

}  // namespace
