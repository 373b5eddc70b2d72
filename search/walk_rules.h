// The rules of the walk's descent, in one place: which folders it goes down into and
// which files it offers to the matcher. The walk and the threads that list folders
// ahead of it both ask here, so the two cannot disagree about the way down.
//
// Beside the extension test and the links back up, the operator's rules keep entries
// out (SearchOptions): exclusion patterns, hidden names, and folders marked with a
// ".nosearch" entry. An entry is asked about before it is opened, a folder's marker
// from its listing before any of its entries is offered or entered.
#ifndef SITESEARCH_SEARCH_WALK_RULES_H_
#define SITESEARCH_SEARCH_WALK_RULES_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "search/search_options.h"

/// Whether `identity` is one of the directories on a walk's way down (a link back up
/// would repeat that subtree without end).
bool isOnDescentPath(const platform::FileIdentity& identity,
                     const std::vector<platform::FileIdentity>& descentPath);

/// The extension test: whether a file is offered to the matcher.
class ExtensionFilter {
 public:
  /// The first `count` of `extensions` (upper case, dot included) count.
  ExtensionFilter(const ExtensionList& extensions, int count);

  /// Whether the extension of the entry's name (from its last dot to its end, at most
  /// 255 bytes), upper-cased by upperAscii, is one of them; a directory is no document,
  /// whatever its name. Compared in place: every entry of the tree comes through here.
  bool offers(const platform::DirectoryEntry& entry) const;

 private:
  std::vector<std::string> extensions_;
};

/// The descent's decisions for one search. Every member may be called from any thread
/// at once. Every entry of the tree comes through entersInto and offers: without rules
/// beyond the extensions, they cost what the extension test does.
class WalkRules {
 public:
  /// The rules of `options`, which must outlive them.
  explicit WalkRules(const SearchOptions& options);

  /// Whether the rules read the folder paths given to them (patterns anchored at the
  /// site root are set); when they do not, a caller may give an empty path instead of
  /// building one.
  bool readsPaths() const { return readsPaths_; }

  /// Whether a walk goes into `entry` of the folder at `folderPath` (its full path as
  /// the walk spells it, final "\" included), given the identities of the directories on
  /// its way down: a directory that is not a link back to one of them, and that no rule
  /// keeps out. A folder it goes into may still turn out, once opened, to be on the way
  /// down (its identity was not known from the listing), not listable, or marked
  /// (searchesFolder); then it is left out.
  bool entersInto(const platform::DirectoryEntry& entry, std::string_view folderPath,
                  const std::vector<platform::FileIdentity>& descentPath) const {
    if (!entry.isDirectory || (entry.identity && isOnDescentPath(*entry.identity, descentPath))) {
      return false;
    }
    return !keepsOut_ || !keepsOut(entry, folderPath);
  }

  /// Whether `entry` of the folder at `folderPath` is offered to the matcher: a file
  /// with a listed extension that no rule keeps out.
  bool offers(const platform::DirectoryEntry& entry, std::string_view folderPath) const {
    return extensions_.offers(entry) && (!keepsOut_ || !keepsOut(entry, folderPath));
  }

  /// Whether a folder listed as `entries` is searched: not when it holds a ".nosearch"
  /// entry and robots rules are honoured.
  bool searchesFolder(const std::vector<platform::DirectoryEntry>& entries) const;

  /// Whether the start directory is searched at all. When it lies below the site root
  /// (the request named a sub-folder), each folder on the way from the root down to it
  /// is asked as the walk would have asked it, so that a sub-folder request does not
  /// get round a rule; the start directory's own marker is its listing's business.
  bool searchesStart() const;

 private:
  bool keepsOut(const platform::DirectoryEntry& entry, std::string_view folderPath) const;

  const SearchOptions& options_;
  const ExtensionFilter extensions_;
  const std::size_t rootLength_;  // of the site root in a path, at most the start's
  const bool excludes_;    // exclusion patterns are set
  const bool readsPaths_;  // some of them match whole paths
  const bool keepsOut_;  // any rule besides the extensions and the links back up
};

#endif  // SITESEARCH_SEARCH_WALK_RULES_H_
