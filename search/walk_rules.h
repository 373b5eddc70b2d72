// The rules of the walk's descent, in one place: which folders it goes down into and
// which files it offers to the matcher. The walk and the threads that list folders
// ahead of it both ask here, so the two cannot disagree about the way down.
#ifndef SITESEARCH_SEARCH_WALK_RULES_H_
#define SITESEARCH_SEARCH_WALK_RULES_H_

#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "search/search_options.h"

/// Whether `identity` is one of the directories on a walk's way down (a link back up
/// would repeat that subtree without end).
bool isOnDescentPath(const platform::FileIdentity& identity,
                     const std::vector<platform::FileIdentity>& descentPath);

/// Whether a walk goes into `entry` of the directory it is in, given the identities of
/// the directories on its way down: a directory that is not a link back to one of them.
/// A folder it goes into may still turn out, once opened, to be on the way down (its
/// identity was not known from the listing) or not listable; then it is left out.
bool entersInto(const platform::DirectoryEntry& entry,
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

#endif  // SITESEARCH_SEARCH_WALK_RULES_H_
