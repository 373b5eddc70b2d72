// Listing ahead of the walk: whatever the number of threads listing at once, and however
// far they run ahead, the walk gets every directory it enters in its own order, exactly
// as it would list them itself.
#include "search/listing_ahead.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "search/walk_rules.h"
#include "tests/test_support.h"

namespace {

using testing_support::TempTree;

// What the walk saw of one subdirectory it came to.
std::string describe(const std::string& path, const Listing& listing) {
  std::string text = path + (listing.opened ? " opened" : " closed") +
                     (listing.onDescentPath ? " loop" : "") + (listing.marked ? " marked" : "") +
                     (listing.listed ? " listed:" : "");
  for (const platform::DirectoryEntry& entry : listing.entries) text += " " + entry.name;
  return text;
}

using NextListing = std::function<std::shared_ptr<const Listing>(
    const platform::Directory& parent, const std::string& name, std::size_t pathLength,
    const std::vector<platform::FileIdentity>& descentPath)>;

// The walk's descent by `rules` from where it stands (`levels`, the identities of the
// same directories in `descentPath`, the last one's full path `walkPath`), taking each
// subdirectory from `next`; the description of every one, in order.
std::vector<std::string> descend(std::vector<ListingAhead::Level> levels,
                                 std::vector<platform::FileIdentity> descentPath,
                                 const std::string& walkPath, const WalkRules& rules,
                                 const NextListing& next) {
  std::vector<std::string> seen;
  std::vector<std::string> paths;
  for (const ListingAhead::Level& level : levels) paths.push_back(walkPath.substr(0, level.pathLength));
  std::vector<std::shared_ptr<const Listing>> keep;  // the listings walked in
  while (!levels.empty()) {
    ListingAhead::Level& level = levels.back();
    if (level.next == level.entries->size()) {
      levels.pop_back();
      descentPath.pop_back();
      paths.pop_back();
      continue;
    }
    const platform::DirectoryEntry& entry = (*level.entries)[level.next++];
    if (!rules.entersInto(entry, paths.back(), descentPath)) continue;
    const std::string path = paths.back() + entry.name + "\\";
    const std::size_t pathLength = level.pathLength + entry.name.size() + 1;
    std::shared_ptr<const Listing> listing = next(*level.directory, entry.name, pathLength, descentPath);
    EXPECT_TRUE(listing != nullptr) << path;
    if (!listing) break;
    seen.push_back(describe(path, *listing));
    if (!listing->entered()) continue;
    keep.push_back(listing);
    descentPath.push_back(listing->directory->identity());
    levels.push_back(ListingAhead::Level{
        listing->directory,
        std::shared_ptr<const std::vector<platform::DirectoryEntry>>(listing, &listing->entries), 0,
        pathLength});
    paths.push_back(path);
  }
  return seen;
}

// A tree wider and deeper than the listings allowed ahead: 6 x 6 x 4 folders, a chain of
// 80 folders, links back up and across, a file here and there; hidden folders and a
// marked one for the rules that keep entries out.
void fillTree(const TempTree& tree) {
  for (int a = 0; a < 6; ++a) {
    for (int b = 0; b < 6; ++b) {
      for (int c = 0; c < 4; ++c) {
        tree.makeDirectory("a" + std::to_string(a) + "/b" + std::to_string(b) + "/c" + std::to_string(c));
      }
      tree.write("a" + std::to_string(a) + "/b" + std::to_string(b) + "/page.htm", "x");
    }
  }
  std::string chain = "a5/b5/c3";
  for (int level = 0; level < 80; ++level) chain += "/l" + std::to_string(level);
  tree.makeDirectory(chain);
  tree.link("a1/b1/up", tree.path("a1"));
  tree.link("a2/across", tree.path("a3/b3"));
  tree.link(chain + "/top", tree.path());
  tree.makeDirectory(".git/objects/00");
  tree.makeDirectory("a0/.svn/text");
  tree.write("a4/b2/.nosearch", "");
}

// The search options of a walk of the whole tree, with or without rules that keep
// entries out.
SearchOptions treeOptions(const TempTree& tree, bool keepOut) {
  SearchOptions options;
  options.startDirectory = tree.path() + "\\";
  options.rootLength = options.startDirectory.size();
  if (keepOut) {
    options.excluded = PathPatterns::compile("b3/:a1/b0/**:/a5/b5/c3/l1", nullptr);
    options.skipHidden = true;
    options.honourRobots = true;
  }
  return options;
}

TEST(ListingAhead, HandsEveryDirectoryInWalkOrderAtAnyThreadCount) {
  TempTree tree;
  fillTree(tree);
  auto root = std::make_shared<platform::Directory>();
  ASSERT_TRUE(root->open(tree.path() + "\\"));
  auto entries = std::make_shared<std::vector<platform::DirectoryEntry>>();
  ASSERT_TRUE(root->list(*entries));
  const std::string rootPath = tree.path() + "\\";
  const std::size_t rootLength = rootPath.size();

  for (bool keepOut : {false, true}) {
    const SearchOptions options = treeOptions(tree, keepOut);
    const WalkRules rules(options);
    // From the start of the tree, and from inside it, as the walk stands once it starts
    // its threads: one level down, some entries of each level done.
    auto a2 = listDirectory(*root, "a2", rootLength + 3, {root->identity()}, rules);
    ASSERT_TRUE(a2->entered());
    std::size_t a2InRoot = 0;
    while ((*entries)[a2InRoot].name != "a2") ++a2InRoot;
    struct Start {
      std::vector<ListingAhead::Level> levels;
      std::vector<platform::FileIdentity> descentPath;
      std::string walkPath;
    };
    const std::vector<Start> starts = {
        {{ListingAhead::Level{root, entries, 0, rootLength}}, {root->identity()}, rootPath},
        {{ListingAhead::Level{root, entries, a2InRoot + 1, rootLength},
          ListingAhead::Level{a2->directory,
                              std::shared_ptr<const std::vector<platform::DirectoryEntry>>(a2, &a2->entries),
                              2, rootLength + 3}},
         {root->identity(), a2->directory->identity()},
         rootPath + "a2\\"},
    };
    for (std::size_t start = 0; start < starts.size(); ++start) {
      const auto& [levels, descentPath, walkPath] = starts[start];
      const std::vector<std::string> expected = descend(
          levels, descentPath, walkPath, rules,
          [&](const platform::Directory& parent, const std::string& name, std::size_t pathLength,
              const std::vector<platform::FileIdentity>& down) {
            return listDirectory(parent, name, pathLength, down, rules);
          });
      ASSERT_GT(expected.size(), 100u);
      if (keepOut && start == 0) {
        // The rules left out what they name, and nothing else.
        std::string all;
        for (const std::string& line : expected) all += line + "\n";
        for (const char* left : {"\\b3\\", "\\.git\\", "\\.svn\\", "a1\\b0\\", "c3\\l1\\"}) {
          EXPECT_EQ(all.find(left), std::string::npos) << left;
        }
        EXPECT_NE(all.find("a4\\b2\\ opened marked listed:\n"), std::string::npos);
        EXPECT_EQ(all.find("a4\\b2\\c"), std::string::npos);
        for (const char* kept : {"a1\\b1\\ opened", "a5\\b5\\c3\\l0\\ opened", "a4\\b1\\c0"}) {
          EXPECT_NE(all.find(kept), std::string::npos) << kept;
        }
      }
      for (int threads : {1, 2, 3, 8}) {
        ListingAhead ahead(levels, descentPath, walkPath, rules, threads);
        const std::vector<std::string> seen = descend(
            levels, descentPath, walkPath, rules,
            [&](const platform::Directory&, const std::string& name, std::size_t pathLength,
                const std::vector<platform::FileIdentity>&) {
              std::shared_ptr<const Listing> listing = ahead.next();
              EXPECT_TRUE(listing && listing->isOf(name, pathLength)) << name;
              return listing;
            });
        const std::string where = "keep out " + std::to_string(keepOut) + ", start " +
                                  std::to_string(start) + ", " + std::to_string(threads) + " threads";
        EXPECT_EQ(seen, expected) << where;
        EXPECT_EQ(ahead.next(), nullptr) << where;
      }
    }
  }
}

// A walk whose rules differ from the listing threads' (it leaves out a folder they
// list) is handed a listing of another folder than the one it comes to; it can tell.
TEST(ListingAhead, AListingOfAnotherFolderIsTold) {
  TempTree tree;
  fillTree(tree);
  auto root = std::make_shared<platform::Directory>();
  ASSERT_TRUE(root->open(tree.path() + "\\"));
  auto entries = std::make_shared<std::vector<platform::DirectoryEntry>>();
  ASSERT_TRUE(root->list(*entries));
  const std::size_t rootLength = tree.path().size() + 1;
  const SearchOptions options = treeOptions(tree, false);
  const WalkRules rules(options);
  std::vector<std::string> folders;
  for (const platform::DirectoryEntry& entry : *entries) {
    if (rules.entersInto(entry, options.startDirectory, {root->identity()})) folders.push_back(entry.name);
  }
  ASSERT_GE(folders.size(), 2u);
  ListingAhead ahead({ListingAhead::Level{root, entries, 0, rootLength}}, {root->identity()},
                     options.startDirectory, rules, 2);
  std::shared_ptr<const Listing> first = ahead.next();
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->isOf(folders[0], rootLength + folders[0].size() + 1));
  // The walk skipped the first folder and came to the second one.
  EXPECT_FALSE(first->isOf(folders[1], rootLength + folders[1].size() + 1));
  EXPECT_FALSE(first->isOf(folders[0], rootLength + folders[0].size() + 2)) << "another depth";
}

}  // namespace
