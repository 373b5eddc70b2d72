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
                     (listing.onDescentPath ? " loop" : "") + (listing.listed ? " listed:" : "");
  for (const platform::DirectoryEntry& entry : listing.entries) text += " " + entry.name;
  return text;
}

using NextListing = std::function<std::shared_ptr<const Listing>(
    const platform::Directory& parent, const std::string& name, std::size_t pathLength,
    const std::vector<platform::FileIdentity>& descentPath)>;

// The walk's descent from where it stands (`levels`, the identities of the same
// directories in `descentPath`), taking each subdirectory from `next`; the description
// of every one, in order.
std::vector<std::string> descend(std::vector<ListingAhead::Level> levels,
                                 std::vector<platform::FileIdentity> descentPath,
                                 const NextListing& next) {
  std::vector<std::string> seen;
  std::vector<std::string> paths(levels.size(), "");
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
    if (!entersInto(entry, descentPath)) continue;
    const std::string path = paths.back() + "/" + entry.name;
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
// 80 folders, links back up and across, a file here and there.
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
}

TEST(ListingAhead, HandsEveryDirectoryInWalkOrderAtAnyThreadCount) {
  TempTree tree;
  fillTree(tree);
  auto root = std::make_shared<platform::Directory>();
  ASSERT_TRUE(root->open(tree.path() + "\\"));
  auto entries = std::make_shared<std::vector<platform::DirectoryEntry>>();
  ASSERT_TRUE(root->list(*entries));
  const std::size_t rootLength = tree.path().size() + 1;

  // From the start of the tree, and from inside it, as the walk stands once it starts
  // its threads: one level down, some entries of each level done.
  auto a2 = listDirectory(*root, "a2", rootLength + 3, {root->identity()});
  ASSERT_TRUE(a2->entered());
  std::size_t a2InRoot = 0;
  while ((*entries)[a2InRoot].name != "a2") ++a2InRoot;
  const std::vector<std::pair<std::vector<ListingAhead::Level>, std::vector<platform::FileIdentity>>> starts = {
      {{ListingAhead::Level{root, entries, 0, rootLength}}, {root->identity()}},
      {{ListingAhead::Level{root, entries, a2InRoot + 1, rootLength},
        ListingAhead::Level{a2->directory,
                            std::shared_ptr<const std::vector<platform::DirectoryEntry>>(a2, &a2->entries),
                            2, rootLength + 3}},
       {root->identity(), a2->directory->identity()}},
  };
  for (std::size_t start = 0; start < starts.size(); ++start) {
    const auto& [levels, descentPath] = starts[start];
    const std::vector<std::string> expected =
        descend(levels, descentPath, [](const platform::Directory& parent, const std::string& name,
                                        std::size_t pathLength,
                                        const std::vector<platform::FileIdentity>& down) {
          return listDirectory(parent, name, pathLength, down);
        });
    ASSERT_GT(expected.size(), 150u);
    for (int threads : {1, 2, 3, 8}) {
      ListingAhead ahead(levels, descentPath, threads);
      const std::vector<std::string> seen =
          descend(levels, descentPath, [&](const platform::Directory&, const std::string& name,
                                           std::size_t pathLength,
                                           const std::vector<platform::FileIdentity>&) {
            std::shared_ptr<const Listing> listing = ahead.next();
            EXPECT_TRUE(listing && listing->isOf(name, pathLength)) << name;
            return listing;
          });
      EXPECT_EQ(seen, expected) << "start " << start << ", " << threads << " threads";
      EXPECT_EQ(ahead.next(), nullptr) << "start " << start << ", " << threads << " threads";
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
  std::vector<std::string> folders;
  for (const platform::DirectoryEntry& entry : *entries) {
    if (entersInto(entry, {root->identity()})) folders.push_back(entry.name);
  }
  ASSERT_GE(folders.size(), 2u);
  ListingAhead ahead({ListingAhead::Level{root, entries, 0, rootLength}}, {root->identity()}, 2);
  std::shared_ptr<const Listing> first = ahead.next();
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->isOf(folders[0], rootLength + folders[0].size() + 1));
  // The walk skipped the first folder and came to the second one.
  EXPECT_FALSE(first->isOf(folders[1], rootLength + folders[1].size() + 1));
  EXPECT_FALSE(first->isOf(folders[0], rootLength + folders[0].size() + 2)) << "another depth";
}

}  // namespace
