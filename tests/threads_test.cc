// With several matcher threads the page is byte for byte the page of one thread: the
// same lines in walk order, the same targets, the same hit count.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <random>

#include "tests/test_support.h"

namespace {

using testing_support::runProgram;
using testing_support::runProgramWithLimit;
using testing_support::TempTree;

// A tree of a few hundred documents in nested folders, some diagrams, some without a
// title, some that cannot be read, with words spread so that queries hit many of them;
// with links to folders (one back up the tree, one across it), a deep chain of folders,
// empty folders and a folder named like a document, so that the order of the folders
// walked into is put to the test as well; and one document with a title of megabytes.
void fillTree(const TempTree& tree) {
  std::mt19937 random(7);
  const char* const words[] = {"river", "stone", "bridge", "caf\xE9", "lantern", "orchard"};
  for (int i = 0; i < 400; ++i) {
    std::string folder = "d" + std::to_string(i % 7) + "/e" + std::to_string(i % 5) + "/";
    std::string page;
    if (i % 3 != 0) page += "<title>Page " + std::to_string(i) + "</title>";
    if (i % 4 == 0) page += "<meta name=\"description\" content=\"About " + std::to_string(i) + "\">";
    if (i % 11 == 0) page += "content_is_a_velmorand_diagram";
    for (int w = 0; w < 3; ++w) page += std::string(" ") + words[random() % 6];
    page += std::string(random() % 5000, '.');
    const char* extension = i % 5 == 0 ? ".asp" : (i % 2 ? ".htm" : ".HTML");
    tree.write(folder + "doc" + std::to_string(i) + extension, page);
  }
  std::string chain = "deep";
  for (int level = 0; level < 40; ++level) {
    chain += "/l" + std::to_string(level);
    if (level % 3 == 0) tree.write(chain + "/page.htm", "river at level " + std::to_string(level));
    if (level % 7 == 0) tree.makeDirectory(chain + "/empty" + std::to_string(level));
  }
  tree.link("d1/e1/up", tree.path("d1"));
  tree.link("d2/across", tree.path("d3/e3"));
  tree.link("deep/l0/l1/back", tree.path("deep"));
  tree.makeDirectory("d4/folder.htm");
  // A title too long to hold: its link text is copied from the document when written.
  tree.write("d5/e1/long.htm", "<title>" + std::string(2 << 20, 'L') + "</title> river stone");
}

TEST(Threads, PagesAreIdenticalAtEveryThreadCount) {
  TempTree tree;
  fillTree(tree);
  TempTree cwd;
  const std::string queries[] = {
      "searchstring=river",
      "searchstring=river+stone&search=and",
      "searchstring=bridge+lantern+orchard",
      "searchstring=caf%E9+nothing&search=x",
      "searchstring=page+about&DOCUMENT_ROOT=" + tree.path() +
          "&DIAGRAM_TARGET=dia&NONDIAGRAM_TARGET=main",
      "searchstring=zzzz",
  };
  for (const std::string& query : queries) {
    std::string reference;
    for (const char* threads : {"1", "2", "4", "16"}) {
      auto result = runProgram({"REQUEST_METHOD=GET", "QUERY_STRING=" + query,
                                "DOCUMENT_ROOT=" + tree.path(), "HTTP_HOST=h",
                                std::string("SITESEARCH_THREADS=") + threads},
                               "", cwd.path());
      EXPECT_EQ(result.err, "");
      if (reference.empty()) {
        reference = result.out;
        EXPECT_NE(reference.find("</HTML>\n"), std::string::npos);
        if (query == "searchstring=river") {
          EXPECT_NE(reference.find(std::string(2 << 20, 'L') + "</A>\n"), std::string::npos);
        }
      } else {
        EXPECT_EQ(result.out, reference) << query << " at " << threads << " threads";
      }
    }
  }
}

// When threads or their buffers cannot be had, the search runs on one thread and the
// page is the same.
TEST(Threads, LittleMemoryFallsBackToOneThread) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer runtime needs more address space than the limit";
#else
  TempTree tree;
  fillTree(tree);
  const std::vector<std::string> env = {"REQUEST_METHOD=GET", "QUERY_STRING=searchstring=river",
                                        "DOCUMENT_ROOT=" + tree.path(), "HTTP_HOST=h",
                                        "SITESEARCH_THREADS=16"};
  const std::string reference = runProgram(env).out;
  ASSERT_NE(reference.find("hits for"), std::string::npos);
  for (long limitKiB : {12000L, 30000L, 60000L}) {
    EXPECT_EQ(runProgramWithLimit(env, RLIMIT_AS, limitKiB * 1024), reference) << limitKiB << " KiB";
  }
#endif
}

// Directories are listed ahead of the walk, each held open until the walk comes to it;
// with few descriptors to be had, fewer are listed ahead, and none is missed.
TEST(Threads, FewDescriptorsMissNoDirectory) {
  TempTree tree;
  for (int a = 0; a < 20; ++a) {
    for (int b = 0; b < 15; ++b) {
      tree.write("f" + std::to_string(a) + "/g" + std::to_string(b) + "/page.htm", "river");
    }
  }
  std::vector<std::string> env = {"REQUEST_METHOD=GET", "QUERY_STRING=searchstring=river",
                                  "DOCUMENT_ROOT=" + tree.path(), "HTTP_HOST=h",
                                  "SITESEARCH_THREADS=1"};
  const std::string reference = runProgram(env).out;
  ASSERT_NE(reference.find("Found <B>300</B> hits"), std::string::npos);
  env.back() = "SITESEARCH_THREADS=8";
  for (long descriptors : {48L, 64L, 128L}) {
    EXPECT_EQ(runProgramWithLimit(env, RLIMIT_NOFILE, descriptors), reference)
        << descriptors << " descriptors";
  }
}

}  // namespace
