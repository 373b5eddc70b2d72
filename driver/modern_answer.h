// The modern answer of a request: the modern page or the JSON answer, built from the
// request, the operator's settings and the collected results.
#ifndef SITESEARCH_DRIVER_MODERN_ANSWER_H_
#define SITESEARCH_DRIVER_MODERN_ANSWER_H_

#include <string>
#include <string_view>

#include "cgi/cgi_request.h"
#include "driver/operator_settings.h"
#include "page/result_collector.h"
#include "page/result_list_page.h"
#include "page/result_view.h"

/// The request asks for the JSON answer (format=json) and the operator allows it.
bool jsonAnswerRequested(const CgiRequest& request, const OperatorSettings& operatorSettings);

/// Text from a document, a file name or the request as UTF-8: read leniently as UTF-8 on
/// a UTF-8 site, byte by byte as Windows-1252 otherwise.
std::string siteTextAsUtf8(std::string_view bytes, bool utf8Site);

/// The view without results: the query as typed (split by the visible-text grammar when
/// `visibleText`, else at blanks), the program's own URL (SCRIPT_NAME), the request's
/// parameters to keep, the page settings, the page size.
ResultView emptyView(const CgiRequest& request, const OperatorSettings& operatorSettings);

/// Adds the collected page to `view`: the totals, the slice, and each result with its
/// link by `links`, its text as UTF-8 and its score.
void addResults(ResultView& view, CollectedPage& page, const LinkRule& links,
                const OperatorSettings& operatorSettings);

/// Writes the header and the JSON answer or the modern page (a template that fails
/// gives the built-in page and one line on standard error).
void writeModernAnswer(platform::Output& out, const ResultView& view, bool json,
                       const OperatorSettings& operatorSettings);

#endif  // SITESEARCH_DRIVER_MODERN_ANSWER_H_
