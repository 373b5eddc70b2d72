// Which slice of the ordered results one page shows.
#ifndef SITESEARCH_PAGE_PAGING_H_
#define SITESEARCH_PAGE_PAGING_H_

#include <cstddef>
#include <optional>
#include <string_view>

/// The page number a `page` request parameter asks for: its decimal value when it is
/// made only of ASCII digits (a value too large for a size_t saturates, so it reaches
/// the last page); 1 when it is missing, empty, 0, negative or not a number.
std::size_t requestedPage(std::optional<std::string_view> parameter);

struct PageSlice {
  std::size_t page = 1;   ///< the page shown, 1-based, 1 <= page <= pages
  std::size_t pages = 1;  ///< page count; an empty result has one empty page
  std::size_t begin = 0;  ///< index of the first result shown
  std::size_t end = 0;    ///< one past the last result shown
};

/// The slice of `total` ordered results that page `requested` shows with `pageSize`
/// results a page (0: everything on one page). A page past the last gives the last,
/// page 0 gives page 1.
PageSlice slicePage(std::size_t total, std::size_t pageSize, std::size_t requested);

#endif  // SITESEARCH_PAGE_PAGING_H_
