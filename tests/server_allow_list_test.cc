// The server allow-list file in the work directory.
#include "driver/server_allow_list.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/platform.h"
#include "tests/test_support.h"

namespace {

using testing_support::ScopedEnvironment;
using testing_support::TempTree;
using namespace std::string_literals;

struct Check {
  bool allowed;
  std::string serverNameAfter;
};

// Sets SERVER_NAME, or leaves it out for a null pointer, and runs the check. The name is read back
// afterwards and while the scope is still open, because the check may change the variable itself.
Check check(const std::string& workDirectory, const char* serverName) {
  std::vector<std::pair<std::string, std::string>> env;
  if (serverName != nullptr) env.push_back({"SERVER_NAME", serverName});
  ScopedEnvironment scope(env);
  bool allowed = isServerAllowed(workDirectory);
  return {allowed, platform::environmentVariable("SERVER_NAME").value_or("(unset)")};
}

TEST(ServerAllowList, FileContentDecides) {
  // An entry counts only with its closing semicolon, and the whole name must match: "XYZ" does not
  // admit "Z". The key is found anywhere in the text, so "MYSERVER=" works too, and several
  // entries may share a line. A zero byte ends the content. Case is ignored for ASCII letters
  // only, so the bytes 0xE9 and 0xC9 differ. An empty name matches an empty entry.
  const struct {
    std::string content;
    const char* serverName;
    bool allowed;
  } cases[] = {
      {"SERVER=www.example.org;", "www.example.org", true},
      {"server=www.example.org;", "WWW.EXAMPLE.ORG", true},
      {"SERVER=WWW.EXAMPLE.ORG;", "www.example.org", true},
      {"SERVER=www.example.org", "www.example.org", false},
      {"SERVER=XYZ;", "Z", false},
      {"MYSERVER=host;", "host", true},
      {"junk SERVER=a; SERVER=b;\nSERVER=c;", "b", true},
      {"", "host", false},
      {"\0SERVER=host;"s, "host", false},
      {"SERVER=a;\0SERVER=host;"s, "host", false},
      {"SERVER=caf\xE9;", "CAF\xC9", false},
      {"SERVER=caf\xE9;", "caf\xE9", true},
      {"SERVER=;", "", true},
      {"SERVER=host;", nullptr, false},
  };
  for (const auto& c : cases) {
    TempTree tree({{"VELMORAND.SEC", c.content}});
    EXPECT_EQ(check(tree.path(), c.serverName).allowed, c.allowed)
        << c.content << " / " << (c.serverName ? c.serverName : "(unset)");
  }
}

TEST(ServerAllowList, ReadingTheFileUpperCasesServerNameInPlace) {
  TempTree tree({{"VELMORAND.SEC", "SERVER=other;"}});
  // The name is put in upper case once the file has been read, even when the answer is no. Without
  // a file the variable keeps its spelling.
  Check refused = check(tree.path(), "www.Example.org");
  EXPECT_FALSE(refused.allowed);
  EXPECT_EQ(refused.serverNameAfter, "WWW.EXAMPLE.ORG");
  TempTree empty;
  Check missing = check(empty.path(), "www.Example.org");
  EXPECT_TRUE(missing.allowed);
  EXPECT_EQ(missing.serverNameAfter, "www.Example.org");
}

TEST(ServerAllowList, MissingFileAdmitsOtherFailuresRefuse) {
  TempTree tree;
  EXPECT_TRUE(check(tree.path(), "any").allowed);
  EXPECT_TRUE(check(tree.path("no/such/dir"), "any").allowed);
  EXPECT_TRUE(check(tree.path() + "\\", "any").allowed) << "a doubled separator is one";
  tree.write("file", "x");
  EXPECT_TRUE(check(tree.path("file"), "any").allowed) << "a file on the way is ENOTDIR";

  TempTree dir;
  dir.makeDirectory("VELMORAND.SEC");
  // Something that is there but is not a regular file refuses, unlike a missing file, which
  // admits.
  EXPECT_FALSE(check(dir.path(), "any").allowed);
  TempTree fifo;
  // Opening a FIFO for reading normally blocks until a writer comes, so a check that did this
  // would hang here. The unchanged name shows that it stopped before the step that changes it.
  ASSERT_EQ(::mkfifo(fifo.path("VELMORAND.SEC").c_str(), 0600), 0);
  Check viaFifo = check(fifo.path(), "any");
  EXPECT_FALSE(viaFifo.allowed);
  EXPECT_EQ(viaFifo.serverNameAfter, "any");
  TempTree device;
  // /dev/zero never comes to an end, so the check must refuse it without trying to read it whole.
  device.link("VELMORAND.SEC", "/dev/zero");
  EXPECT_FALSE(check(device.path(), "any").allowed);
  TempTree dangling;
  dangling.link("VELMORAND.SEC", dangling.path("gone"));
  // A link to nothing counts as a missing file, so it admits.
  EXPECT_TRUE(check(dangling.path(), "any").allowed);

  // Root may read a file whatever its mode, so this part makes sense only for other users. The
  // content would admit "any", which leaves the failed read as the only reason to refuse.
  if (::geteuid() != 0) {
    TempTree locked({{"VELMORAND.SEC", "SERVER=ANY;"}});
    ::chmod(locked.path("VELMORAND.SEC").c_str(), 0);
    EXPECT_FALSE(check(locked.path(), "any").allowed);
  }
}

}  // namespace
