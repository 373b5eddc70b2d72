// The excerpts of a modern answer that shows one page of its results: the walk reads the
// matching documents without making excerpts, and only the results shown get theirs,
// from a second look at their documents once the page is known.
#ifndef SITESEARCH_DRIVER_SHOWN_EXCERPTS_H_
#define SITESEARCH_DRIVER_SHOWN_EXCERPTS_H_

#include <cstddef>

#include "page/result_collector.h"
#include "search/search_options.h"

/// Whether a search with `options`, answered in pages of `pageSize` results (0: one page
/// of all), leaves the excerpts to the results shown: it asks for excerpts, and its
/// answer is paged, in pages short enough (50 results at most) that a second look at
/// each of their documents costs less than excerpts for every match would.
bool excerptsOfShownOnly(const SearchOptions& options, std::size_t pageSize);

/// Gives each result of `page` the excerpt and highlights that a walk with `options`
/// gives it, by examining its document (its walkPath) again with `options`. A result
/// whose document cannot be read, or no longer gives what the walk found (a match, its
/// title, description, diagram marker and term counts), keeps no excerpt; so do the
/// results left when the options' deadline has come.
void addShownExcerpts(CollectedPage& page, const SearchOptions& options);

#endif  // SITESEARCH_DRIVER_SHOWN_EXCERPTS_H_
