/*
 * Reads a page number from text and turns a result count into a half-open index range, clamping
 * odd input rather than failing.
 */
#include "page/paging.h"

#include <algorithm>
#include <limits>

std::size_t requestedPage(std::optional<std::string_view> parameter) {
  if (!parameter || parameter->empty()) return 1;
  constexpr std::size_t kMax = std::numeric_limits<std::size_t>::max();
  std::size_t value = 0;
  for (char c : *parameter) {
    if (c < '0' || c > '9') return 1;
    const std::size_t digit = static_cast<std::size_t>(c - '0');
    // Tested before multiplying, so the product cannot wrap; once at kMax, further digits leave it
    // there.
    value = value > (kMax - digit) / 10 ? kMax : value * 10 + digit;
  }
  return value == 0 ? 1 : value;
}

PageSlice slicePage(std::size_t total, std::size_t pageSize, std::size_t requested) {
  PageSlice slice;
  if (pageSize == 0 || total == 0) {
    slice.end = total;
    return slice;
  }
  slice.pages = total / pageSize + (total % pageSize != 0 ? 1 : 0);
  slice.page = std::clamp<std::size_t>(requested, 1, slice.pages);
  // 25 results, 10 a page, page 9 asked for: page becomes 3, begin 20, end 25.
  slice.begin = (slice.page - 1) * pageSize;
  slice.end = std::min(total, slice.begin + pageSize);
  return slice;
}
