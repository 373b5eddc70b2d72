// The directory walk: lists a tree depth first, in the file system's own order, offers
// every file whose extension is listed to the matcher, and writes one result line per
// matching document:
//   <LI><A HREF="link" TARGET="target">link text\n
// where the link is searchSettings.rootUrl followed by the path with its first
// rootLength characters cut off, every "\" turned into "/".
#ifndef SITESEARCH_SEARCH_DIRECTORY_WALK_H_
#define SITESEARCH_SEARCH_DIRECTORY_WALK_H_

#include <string>
#include <vector>

#include "search/search_words.h"
#include "platform/platform.h"

/// The searchable extensions, upper case, dot included.
using ExtensionList = std::vector<std::string>;

/// Walks `directory` (empty for the current directory, else ending with "\") and every
/// directory below it, adding one to searchSettings.hitCount per result line written to
/// `out`. A directory that is already on the way down (a link back into the tree) is not
/// entered again. Failures to list or read are silent. Stops early when `out` closes.
/// Uses searchThreads() matcher threads.
/// Throws std::out_of_range when rootLength is longer than a found path.
void walkDirectory(std::string directory, const WordList& words,
                   const ExtensionList& extensions, int extensionCount,
                   std::string searchMode, platform::Output& out);

/// From now on, a walk's threads are not ended when it finishes but left waiting until
/// the process exits: for a program that exits once its page is written. Ending them
/// costs the request a few milliseconds (each thread's stack is given back on its own).
void leaveSearchThreadsToProcessExit();

/// Matcher threads when SITESEARCH_THREADS does not say: the core count, at most this.
constexpr unsigned kDefaultSearchThreads = 6;

/// The number of matcher threads: SITESEARCH_THREADS when it is a whole number from 1
/// (at most 64), else the default. With more than one, documents are examined in
/// parallel and their lines still come in walk order.
int searchThreads();

/// The extension of a file name: from its last dot to its end (at most 255 bytes),
/// empty when it has no dot.
std::string extensionOf(const std::string& name);

#endif  // SITESEARCH_SEARCH_DIRECTORY_WALK_H_
