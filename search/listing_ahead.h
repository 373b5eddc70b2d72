// The directories of a walk, opened and listed ahead of it by threads of their own, and
// handed to it in the order it goes down into them. The walk hands documents to the
// matcher threads and must keep its order, so it is the one thread everything waits
// for: with its directories listed ahead, it does not wait for the file system. Several
// threads list at once (a listing costs tens of microseconds, mostly in the kernel),
// each taking the found directory that comes first in walk order. While reads wait for
// the disk, a thread that has listed a directory also asks the system to read its
// documents ahead, so that the matcher threads find them in memory.
#ifndef SITESEARCH_SEARCH_LISTING_AHEAD_H_
#define SITESEARCH_SEARCH_LISTING_AHEAD_H_

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "search/walk_rules.h"

/// One subdirectory that the walk comes to, opened and listed.
struct Listing {
  std::string name;            // of the directory, as its parent lists it
  std::size_t pathLength = 0;  // of its full path, final "\" included
  std::shared_ptr<platform::Directory> directory = std::make_shared<platform::Directory>();
  bool opened = false;
  bool onDescentPath = false;  // a link back to a directory on the way down
  bool listed = false;
  bool marked = false;         // kept out by a marker in its listing (WalkRules)
  std::vector<platform::DirectoryEntry> entries;
  std::exception_ptr failure;  // set when opening or listing it threw

  /// Whether the walk goes down into it.
  bool entered() const { return opened && !onDescentPath && listed && !marked; }
  /// Whether it is the listing of the subdirectory `name` whose path is `pathLength`
  /// bytes long: a walk checks every listing handed to it before it goes down.
  bool isOf(std::string_view folderName, std::size_t folderPathLength) const {
    return name == folderName && pathLength == folderPathLength;
  }
};

/// Opens `name` inside `parent` (the directory's full path, final "\" included, is
/// `pathLength` bytes long) and, unless it is on the way down, lists it; a listing that
/// `rules` do not search (searchesFolder) is marked, and its entries dropped.
std::shared_ptr<Listing> listDirectory(const platform::Directory& parent, const std::string& name,
                                       std::size_t pathLength,
                                       const std::vector<platform::FileIdentity>& descentPath,
                                       const WalkRules& rules);

class ListingAhead {
 public:
  /// A directory on the walk's way down, and the first of its entries still to come.
  struct Level {
    std::shared_ptr<platform::Directory> directory;
    std::shared_ptr<const std::vector<platform::DirectoryEntry>> entries;
    std::size_t next = 0;
    std::size_t pathLength = 0;  // of the directory's path
  };

  /// Starts listing where a walk stands, with `threads` threads: `levels` from the start
  /// directory down, with the identities of the same directories in `descentPath`, the
  /// last one's full path being `walkPath`. Each directory is entered by `rules`, which
  /// must outlive the object. Throws when not even one thread can be started.
  ListingAhead(const std::vector<Level>& levels,
               const std::vector<platform::FileIdentity>& descentPath, std::string_view walkPath,
               const WalkRules& rules, int threads);
  /// Stops the listing threads, wherever they are.
  ~ListingAhead();
  ListingAhead(const ListingAhead&) = delete;
  ListingAhead& operator=(const ListingAhead&) = delete;

  /// The next subdirectory in walk order: the one that rules.entersInto picks next, in a walk
  /// that goes down into every entered() listing. Waits until it is listed. Nothing
  /// once every directory found has been handed out.
  std::shared_ptr<const Listing> next();

 private:
  struct Node;
  struct WalkOrder {
    bool operator()(const std::shared_ptr<Node>& a, const std::shared_ptr<Node>& b) const;
  };
  struct Visit {
    std::shared_ptr<Node> node;
    std::size_t nextChild = 0;
  };

  void work();
  void stop();
  void adviseDocuments(const Listing& listing, std::string_view path, std::size_t pathLength) const;

  const WalkRules& rules_;
  std::mutex mutex_;
  std::condition_variable listed_;    // a directory was listed
  std::condition_variable room_;      // the lister threads may go on
  std::set<std::shared_ptr<Node>, WalkOrder> toList_;  // found, not yet taken by a thread
  std::vector<Visit> walk_;  // the walk's way down through the found directories
  bool mayTake() const;
  std::size_t takenBefore(const std::shared_ptr<Node>& node, std::size_t atMost) const;

  const std::size_t mostAhead_;  // listings taken and not yet walked into, at most
  const std::size_t ahead_;      // before the next directory to list, at most
  const std::size_t toResume_;   // before it, to resume after a pause
  std::set<std::shared_ptr<Node>, WalkOrder> taken_;  // by a thread, not yet by the walk
  std::size_t listing_ = 0;  // being listed now
  bool paused_ = false;      // the threads wait until the walk has caught up
  std::atomic<bool> wanted_ = false;  // the walk waits for the first directory still to list
  std::atomic<bool> stopping_ = false;  // also read by threads between listings
  std::vector<std::thread> threads_;
};

#endif  // SITESEARCH_SEARCH_LISTING_AHEAD_H_
