/*
 * Turns the search options into yes-or-no answers about directory entries. The constructor reduces
 * the options to a few flags, which the inline members in the header test before they call
 * keepsOut, so a search without rules skips that call. keepsOut goes from name tests to path tests
 * and builds a path only when a pattern might match it. searchesStart replays keepsOut and
 * searchesFolder on the folders between the site root and the start. Nothing in a WalkRules
 * changes after construction, and the one scratch buffer belongs to the thread.
 */
#include "search/walk_rules.h"

#include <algorithm>

#include "text/keep_out.h"

namespace {

constexpr std::size_t kLongestExtension = 255;

// The relative path of an entry, built in room of the calling thread's own.
std::string_view relativePath(std::string_view folderPath, std::size_t rootLength,
                              std::string_view name) {
  // The returned view points into this buffer, so it holds only until the same thread calls again.
  thread_local std::string path;
  // With a root of 8 bytes, "C:\site\docs\" and "a.htm" give "docs\a.htm". The std::min keeps
  // substr from throwing when the folder path is shorter than the root, as an empty one is.
  path.assign(folderPath.substr(std::min(rootLength, folderPath.size())));
  path += name;
  return path;
}

bool holdsMarker(const std::vector<platform::DirectoryEntry>& entries) {
  return std::any_of(entries.begin(), entries.end(),
                     [](const platform::DirectoryEntry& entry) { return isNoSearchMarker(entry.name); });
}

}  // namespace

bool isOnDescentPath(const platform::FileIdentity& identity,
                     const std::vector<platform::FileIdentity>& descentPath) {
  return std::find(descentPath.begin(), descentPath.end(), identity) != descentPath.end();
}

// The clamp keeps the iterator range valid: a negative count takes no extension, one past the end
// takes the whole list.
ExtensionFilter::ExtensionFilter(const ExtensionList& extensions, int count)
    : extensions_(extensions.begin(),
                  extensions.begin() + std::clamp<std::ptrdiff_t>(count, 0, static_cast<std::ptrdiff_t>(extensions.size()))) {}

bool ExtensionFilter::offers(const platform::DirectoryEntry& entry) const {
  if (entry.isDirectory) return false;
  const std::string& name = entry.name;
  // "a.tar.gz" gives ".gz". A name without a dot gives an empty extension, which equals only an
  // empty listed one.
  const std::size_t dot = name.rfind('.');
  const std::string_view extension =
      dot == std::string::npos ? std::string_view()
                               : std::string_view(name).substr(dot, kLongestExtension);
  for (const std::string& listed : extensions_) {
    // Equal lengths keep listed[k] in range below.
    if (listed.size() != extension.size()) continue;
    bool same = true;
    for (std::size_t k = 0; k < extension.size() && same; ++k) {
      const char c = extension[k];
      // Only the entry's side is folded, so a listed extension with a lower-case letter would
      // match nothing.
      same = (c >= 'a' && c <= 'z' ? static_cast<char>(c - 0x20) : c) == listed[k];
    }
    if (same) return true;
  }
  return false;
}

WalkRules::WalkRules(const SearchOptions& options)
    : options_(options),
      extensions_(options.extensions, options.extensionCount),
      rootLength_(std::min(options.rootLength, options.startDirectory.size())),
      excludes_(!options.excluded.empty()),
      readsPaths_(options.excluded.hasPathPatterns()),
      keepsOut_(excludes_ || options.skipHidden) {}

bool WalkRules::keepsOut(const platform::DirectoryEntry& entry, std::string_view folderPath) const {
  if (options_.skipHidden && isHiddenName(entry.name)) return true;
  if (!excludes_) return false;
  const PathPatterns& excluded = options_.excluded;
  if (excluded.excludesName(entry.name, entry.isDirectory)) return true;
  if (!readsPaths_) return false;
  // Both pattern tests below see the folder without the site root.
  const std::string_view folder = folderPath.substr(std::min(rootLength_, folderPath.size()));
  return excluded.pathPatternsMayMatch(folder, entry.name) &&
         excluded.excludesPath(relativePath(folderPath, rootLength_, entry.name), entry.isDirectory);
}

bool WalkRules::searchesFolder(const std::vector<platform::DirectoryEntry>& entries) const {
  return !options_.honourRobots || !holdsMarker(entries);
}

// For a root of 8 bytes and the start "C:\site\a\b\", the loop asks about the listing of
// "C:\site\" and the name "a", then the listing of "C:\site\a\" and the name "b", and ends with
// parentEnd at 12.
bool WalkRules::searchesStart() const {
  const std::string& start = options_.startDirectory;
  if (!keepsOut_ && !options_.honourRobots) return true;
  // Each folder from the root down to the start, by its name in its parent and (the
  // parent) by its listing.
  for (std::size_t parentEnd = rootLength_; parentEnd < start.size();) {
    if (options_.honourRobots) {
      platform::Directory parent;
      std::vector<platform::DirectoryEntry> entries;
      if (parent.open(start.substr(0, parentEnd)) && parent.list(entries) && !searchesFolder(entries)) {
        return false;
      }
    }
    // The request's sub-folder may be spelled with "/" as well as "\".
    const std::size_t end = start.find_first_of("\\/", parentEnd);
    if (end == std::string::npos) break;
    platform::DirectoryEntry folder;
    folder.name = start.substr(parentEnd, end - parentEnd);
    folder.isDirectory = true;
    if (keepsOut_ && keepsOut(folder, std::string_view(start).substr(0, parentEnd))) return false;
    parentEnd = end + 1;
  }
  return true;
}
