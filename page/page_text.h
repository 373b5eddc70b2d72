// Text helpers shared by the modern writers: UTF-8 repair and the marked runs of an
// excerpt, counted in code points.
#ifndef SITESEARCH_PAGE_PAGE_TEXT_H_
#define SITESEARCH_PAGE_PAGE_TEXT_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "page/result_view.h"

/// `text` as valid UTF-8: every maximal invalid subsequence (a stray continuation byte,
/// a truncated, overlong or surrogate sequence, a value above U+10FFFF) becomes one
/// U+FFFD, as browsers decode it.
std::string repairUtf8(std::string_view text);

/// The number of code points of valid UTF-8 `text`.
std::size_t codePointCount(std::string_view text);

/// One run of an excerpt: marked (a search term) or not.
struct ExcerptRun {
  std::string text;
  bool marked = false;
};

/// `excerpt` (valid UTF-8) cut into runs by `highlights`. Highlights are taken in order
/// of their start; what lies beyond the end of the text or inside an earlier highlight
/// is left out, and so are empty ones: the runs always concatenate to `excerpt`.
std::vector<ExcerptRun> excerptRuns(std::string_view excerpt,
                                    const std::vector<Highlight>& highlights);

/// The highlights that `excerptRuns` applies, in code points of `excerpt`.
std::vector<Highlight> appliedHighlights(std::string_view excerpt,
                                         const std::vector<Highlight>& highlights);

#endif  // SITESEARCH_PAGE_PAGE_TEXT_H_
