#include "search/listing_ahead.h"

#include <algorithm>
#include <string>

namespace {

// Listings handed over and not yet taken; each holds its directory open. Once that
// many wait, the lister sleeps until the walk has taken half of them, so that it is
// woken once per few listings rather than for each.
constexpr std::size_t kListingsAhead = 32;
constexpr std::size_t kListingsToResume = kListingsAhead / 2;

}  // namespace

bool isOnDescentPath(const platform::FileIdentity& identity,
                     const std::vector<platform::FileIdentity>& descentPath) {
  return std::find(descentPath.begin(), descentPath.end(), identity) != descentPath.end();
}

bool entersInto(const platform::DirectoryEntry& entry,
                const std::vector<platform::FileIdentity>& descentPath) {
  return entry.isDirectory && !(entry.identity && isOnDescentPath(*entry.identity, descentPath));
}

std::shared_ptr<Listing> listDirectory(const platform::Directory& parent, const std::string& name,
                                       std::size_t pathLength,
                                       const std::vector<platform::FileIdentity>& descentPath) {
  auto listing = std::make_shared<Listing>();
  listing->opened = listing->directory->openIn(parent, name, pathLength);
  if (!listing->opened) return listing;
  listing->onDescentPath = isOnDescentPath(listing->directory->identity(), descentPath);
  if (!listing->onDescentPath) listing->listed = listing->directory->list(listing->entries);
  return listing;
}

ListingAhead::ListingAhead(std::vector<Level> levels,
                           std::vector<platform::FileIdentity> descentPath)
    : thread_(&ListingAhead::work, this, std::move(levels), std::move(descentPath)) {}

ListingAhead::~ListingAhead() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  taken_.notify_all();
  thread_.join();
}

std::shared_ptr<const Listing> ListingAhead::next() {
  std::unique_lock<std::mutex> lock(mutex_);
  handed_.wait(lock, [this] { return !ready_.empty() || finished_; });
  if (ready_.empty()) return nullptr;
  std::shared_ptr<Listing> listing = std::move(ready_.front());
  ready_.pop_front();
  const bool resume = listerWaiting_ && ready_.size() <= kListingsToResume;
  lock.unlock();
  if (resume) taken_.notify_one();
  return listing;
}

// Hands a listing to the walk, waiting while too many are waiting for it; false when
// the walk is over.
bool ListingAhead::hand(std::shared_ptr<Listing> listing) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (ready_.size() >= kListingsAhead) {
    listerWaiting_ = true;
    taken_.wait(lock, [this] { return stopping_ || ready_.size() <= kListingsToResume; });
    listerWaiting_ = false;
  }
  if (stopping_) return false;
  ready_.push_back(std::move(listing));
  lock.unlock();
  handed_.notify_one();
  return true;
}

// The walk's own descent, without the documents: depth first, in listing order, each
// entered directory's subdirectories before the next one's.
void ListingAhead::work(std::vector<Level> levels,
                        std::vector<platform::FileIdentity> descentPath) {
  bool going = true;
  while (going && !levels.empty()) {
    Level& level = levels.back();
    const std::vector<platform::DirectoryEntry>& list = *level.entries;
    while (level.next < list.size() && !entersInto(list[level.next], descentPath)) ++level.next;
    if (level.next == list.size()) {
      levels.pop_back();
      descentPath.pop_back();
      continue;
    }
    const platform::DirectoryEntry& entry = list[level.next++];
    const std::size_t childPathLength = level.pathLength + entry.name.size() + 1;
    std::shared_ptr<Listing> listing;
    try {
      listing = listDirectory(*level.directory, entry.name, childPathLength, descentPath);
    } catch (...) {
      listing = std::make_shared<Listing>();  // raised again where the walk takes it
      listing->failure = std::current_exception();
      going = false;  // the walk stops there
    }
    const bool entered = going && listing->entered();
    if (entered) {
      descentPath.push_back(listing->directory->identity());
      // The entries live in the listing, which the new level keeps.
      std::shared_ptr<const std::vector<platform::DirectoryEntry>> childEntries(listing, &listing->entries);
      levels.push_back(Level{listing->directory, std::move(childEntries), 0, childPathLength});
    }
    going = hand(std::move(listing)) && going;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    finished_ = true;
  }
  handed_.notify_all();
}
