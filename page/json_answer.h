// The JSON answer: one object with the query, the exact totals, the paging and the
// results of the page shown (the schema is in docs/modern-answer.md).
#ifndef SITESEARCH_PAGE_JSON_ANSWER_H_
#define SITESEARCH_PAGE_JSON_ANSWER_H_

#include <string>
#include <string_view>

#include "page/result_view.h"

/// The CGI header of the JSON answer, with the empty line that ends it.
inline constexpr std::string_view kJsonHeader =
    "Content-type: application/json; charset=utf-8\n\n";

/// The JSON object for `view`, followed by one line end. Always valid JSON: invalid
/// UTF-8 in any text is written as U+FFFD, a score that is not finite as 0. Never throws.
std::string jsonAnswer(const ResultView& view);

#endif  // SITESEARCH_PAGE_JSON_ANSWER_H_
