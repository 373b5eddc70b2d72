// The marks by which a webmaster keeps entries and pages out of the search, beyond the
// exclusion patterns: hidden names, a marker file in a folder, and a robots meta value.
#ifndef SITESEARCH_TEXT_KEEP_OUT_H_
#define SITESEARCH_TEXT_KEEP_OUT_H_

#include <string_view>

/// The name of the entry that keeps its folder out of the search: a folder that holds
/// an entry of this name (of any type) is not entered.
inline constexpr std::string_view kNoSearchMarker = ".nosearch";

/// True for a name that begins with "." (".git", ".htaccess", ".#page.htm"), except the
/// folder's own "." and "..".
bool isHiddenName(std::string_view name);

/// True when `name` is the folder marker kNoSearchMarker, byte for byte.
bool isNoSearchMarker(std::string_view name);

/// True when the content of a robots meta element forbids listing the page: one of its
/// words (separated by "," and blanks) is "noindex" or "none", in any letter case.
/// "noindex, follow" and "NONE" forbid; "index", "nofollow" and "noindexing" do not.
bool robotsContentForbidsListing(std::string_view content);

#endif  // SITESEARCH_TEXT_KEEP_OUT_H_
