// The directory walk: lists a tree depth first, in the file system's own order, offers
// every file whose extension is listed to the matcher, and hands each matching
// document's result to a sink, in walk order.
//
//   SearchOptions options;                    // filled by the driver
//   ResultListPage page(out, links);          // or any other ResultSink
//   SearchSummary summary = walkDirectory(options, page);
//
// With more than one matcher thread, the walk hands documents out in batches to an
// OrderedPool of matchers and takes them back in walk order; threads of ListingAhead
// list the directories ahead of it. The results, and so the page, are the same at
// every thread count.
#ifndef SITESEARCH_SEARCH_DIRECTORY_WALK_H_
#define SITESEARCH_SEARCH_DIRECTORY_WALK_H_

#include "search/search_options.h"
#include "search/search_result.h"

/// Walks options.startDirectory (empty for the current directory, else ending with
/// "\") and every directory below it. A directory that is already on the way down (a
/// link back into the tree) is not entered again. Failures to list or read are silent.
/// Stops early when the sink closes. A failure to examine a document (memory
/// exhausted), or a rootLength longer than a found path (std::out_of_range), is raised
/// once the results before it are delivered.
SearchSummary walkDirectory(const SearchOptions& options, ResultSink& sink);

#endif  // SITESEARCH_SEARCH_DIRECTORY_WALK_H_
