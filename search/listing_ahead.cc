#include "search/listing_ahead.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include "search/walk_rules.h"

namespace {

// Listings made and not yet taken by the walk; each holds its directory open. A thread
// lists a directory when fewer than kListingsAhead of them come before it in walk order
// (directories found late, below one already listed, come before those found early),
// and never more than kMostListingsAhead in all, unless the walk waits for it. Once
// paused, the threads sleep until the walk has taken a quarter of the listings before
// the next directory, so that they are woken once per few listings rather than for each.
// With few descriptors to be had, fewer: a directory that cannot be opened for want of
// them would be missing from the page.
constexpr std::size_t kListingsAhead = 32;
constexpr std::size_t kMostListingsAhead = 4 * kListingsAhead;

}  // namespace

std::shared_ptr<Listing> listDirectory(const platform::Directory& parent, const std::string& name,
                                       std::size_t pathLength,
                                       const std::vector<platform::FileIdentity>& descentPath,
                                       const WalkRules& rules) {
  auto listing = std::make_shared<Listing>();
  listing->name = name;
  listing->pathLength = pathLength;
  listing->opened = listing->directory->openIn(parent, name, pathLength);
  if (!listing->opened) return listing;
  listing->onDescentPath = isOnDescentPath(listing->directory->identity(), descentPath);
  if (!listing->onDescentPath) listing->listed = listing->directory->list(listing->entries);
  if (listing->listed && !rules.searchesFolder(listing->entries)) {
    listing->marked = true;
    listing->entries.clear();
  }
  return listing;
}

// A directory found by the walk's descent: where it is, where it comes in walk order,
// and, once a thread has listed it, its listing and the subdirectories the walk will
// enter from it.
struct ListingAhead::Node {
  std::shared_ptr<platform::Directory> parent;
  std::string name;
  std::size_t pathLength = 0;
  std::string path;  // its full path, final "\" included, when the rules read paths
  std::vector<platform::FileIdentity> descentPath;  // down to and with the parent
  std::vector<std::uint32_t> order;  // its place in walk order, compared as a sequence

  bool done = false;
  std::shared_ptr<Listing> listing;
  std::vector<std::shared_ptr<Node>> children;
};

bool ListingAhead::WalkOrder::operator()(const std::shared_ptr<Node>& a,
                                         const std::shared_ptr<Node>& b) const {
  return a->order < b->order;
}

namespace {

// The subdirectories that `rules` enter from `entries[from ..]` of a directory at the
// end of `descentPath` (its full path `path`, read when the rules read paths, is
// `pathLength` bytes long), as nodes to list after `order`.
template <typename Node>
std::vector<std::shared_ptr<Node>> subdirectories(
    const std::shared_ptr<platform::Directory>& directory,
    const std::vector<platform::DirectoryEntry>& entries, std::size_t from,
    std::string_view path, std::size_t pathLength,
    const std::vector<platform::FileIdentity>& descentPath,
    const std::vector<std::uint32_t>& order, const WalkRules& rules) {
  std::vector<std::shared_ptr<Node>> found;
  for (std::size_t i = from; i < entries.size(); ++i) {
    const platform::DirectoryEntry& entry = entries[i];
    if (!rules.entersInto(entry, path, descentPath)) continue;
    auto node = std::make_shared<Node>();
    node->parent = directory;
    node->name = entry.name;
    node->pathLength = pathLength + entry.name.size() + 1;
    if (rules.readsPaths()) {
      node->path.assign(path);
      node->path += entry.name;
      node->path += '\\';
    }
    node->descentPath = descentPath;
    node->order = order;
    node->order.push_back(static_cast<std::uint32_t>(found.size()));
    found.push_back(std::move(node));
  }
  return found;
}

}  // namespace

ListingAhead::ListingAhead(const std::vector<Level>& levels,
                           const std::vector<platform::FileIdentity>& descentPath,
                           std::string_view walkPath, const WalkRules& rules, int threads)
    : rules_(rules),
      mostAhead_(std::clamp<std::size_t>(platform::openDescriptorLimit() / 8, 1, kMostListingsAhead)),
      ahead_(std::min(kListingsAhead, mostAhead_)),
      toResume_(ahead_ * 3 / 4) {
  // The walk stands in the last level; the rest of each level above comes after all of
  // the levels below it.
  for (std::size_t depth = 0; depth < levels.size(); ++depth) {
    const Level& level = levels[depth];
    auto node = std::make_shared<Node>();
    node->done = true;
    const std::vector<platform::FileIdentity> down(descentPath.begin(),
                                                   descentPath.begin() + static_cast<std::ptrdiff_t>(depth + 1));
    const std::string_view path =
        rules.readsPaths() ? walkPath.substr(0, level.pathLength) : std::string_view();
    node->children = subdirectories<Node>(level.directory, *level.entries, level.next, path,
                                          level.pathLength, down,
                                          {static_cast<std::uint32_t>(levels.size() - 1 - depth)},
                                          rules);
    toList_.insert(node->children.begin(), node->children.end());
    walk_.push_back(Visit{std::move(node)});
  }
  try {
    for (int i = 0; i < threads; ++i) threads_.emplace_back(&ListingAhead::work, this);
  } catch (...) {
    if (threads_.empty()) throw;  // with some threads the listing still goes on
  }
}

ListingAhead::~ListingAhead() { stop(); }

void ListingAhead::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  room_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

std::shared_ptr<const Listing> ListingAhead::next() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!walk_.empty()) {
    Visit& visit = walk_.back();
    if (visit.nextChild == visit.node->children.size()) {
      walk_.pop_back();
      continue;
    }
    std::shared_ptr<Node> child = std::move(visit.node->children[visit.nextChild++]);
    if (!child->done && toList_.count(child) != 0) {
      // Not yet taken (the threads took directories that come later): the first one
      // they take is this.
      wanted_ = true;
      if (paused_) {
        paused_ = false;
        room_.notify_all();
      }
    }
    listed_.wait(lock, [&] { return child->done; });
    wanted_ = false;
    std::shared_ptr<Listing> listing = std::move(child->listing);
    taken_.erase(child);
    if (listing->entered()) walk_.push_back(Visit{std::move(child)});
    const bool resume = paused_ && !toList_.empty() &&
                        takenBefore(*toList_.begin(), toResume_ + 1) <= toResume_ &&
                        taken_.size() < mostAhead_;
    if (resume) paused_ = false;
    lock.unlock();
    if (resume) room_.notify_all();
    return listing;
  }
  return nullptr;
}

// How many of the directories taken by a thread come before `node` in walk order, counted
// up to `atMost`.
std::size_t ListingAhead::takenBefore(const std::shared_ptr<Node>& node, std::size_t atMost) const {
  std::size_t count = 0;
  for (auto it = taken_.begin(); it != taken_.end() && count < atMost && WalkOrder()(*it, node); ++it) {
    ++count;
  }
  return count;
}

// Whether a thread may list the first directory still to list now.
bool ListingAhead::mayTake() const {
  if (wanted_) return true;
  return takenBefore(*toList_.begin(), ahead_) < ahead_ && taken_.size() < mostAhead_;
}

// While reads wait for the disk, the documents of a directory listed ahead are asked
// for before the walk hands them out: the matcher threads each wait for one file at a
// time, and the disk serves many requests at once faster than one after another. A
// directory whose first document is in memory already is taken to be there as a whole;
// with the site in memory, the reads do not wait and nothing is asked.
void ListingAhead::adviseDocuments(const Listing& listing, std::string_view path,
                                   std::size_t pathLength) const {
  if (!listing.entered()) return;
  bool first = true;
  for (const platform::DirectoryEntry& entry : listing.entries) {
    if (stopping_.load(std::memory_order_relaxed) || wanted_.load(std::memory_order_relaxed) ||
        !platform::readsWaitForDisk()) {
      return;
    }
    if (!entry.isPlainFile || !rules_.offers(entry, path)) continue;
    const std::size_t length = pathLength + entry.name.size();
    if (!first) {
      platform::adviseWillRead(*listing.directory, entry.name, length);
    } else if (platform::adviseWillReadUnlessInMemory(*listing.directory, entry.name, length)) {
      return;
    }
    first = false;
  }
}

// Each thread takes the found directory that comes first in walk order, lists it and
// adds its subdirectories, until every directory is listed; it pauses once enough
// listings wait for the walk.
void ListingAhead::work() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    room_.wait(lock, [this] {
      return stopping_ || (!paused_ && !toList_.empty()) || (toList_.empty() && listing_ == 0);
    });
    if (stopping_ || toList_.empty()) break;
    if (!mayTake()) {
      paused_ = true;
      continue;
    }
    std::shared_ptr<Node> node = *toList_.begin();
    toList_.erase(toList_.begin());
    taken_.insert(node);
    wanted_ = false;
    ++listing_;
    lock.unlock();

    std::shared_ptr<Listing> listing;
    std::vector<std::shared_ptr<Node>> children;
    try {
      listing = listDirectory(*node->parent, node->name, node->pathLength, node->descentPath, rules_);
      if (listing->entered()) {
        std::vector<platform::FileIdentity> down = node->descentPath;
        down.push_back(listing->directory->identity());
        children = subdirectories<Node>(listing->directory, listing->entries, 0, node->path,
                                        node->pathLength, down, node->order, rules_);
      }
    } catch (...) {
      // Raised again where the walk takes it; the walk stops there.
      listing = std::make_shared<Listing>();
      listing->failure = std::current_exception();
      children.clear();
    }

    const std::shared_ptr<const Listing> listed = listing;
    lock.lock();
    node->parent.reset();
    node->listing = std::move(listing);
    toList_.insert(children.begin(), children.end());
    node->children = std::move(children);
    node->done = true;
    listed_.notify_all();
    if (!node->children.empty()) room_.notify_all();
    lock.unlock();
    adviseDocuments(*listed, node->path, node->pathLength);
    lock.lock();
    --listing_;
    // Others may wait for the end of the last listing.
    if (listing_ == 0) room_.notify_all();
  }
  lock.unlock();
  room_.notify_all();
}
