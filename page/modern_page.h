// The modern result page: HTML5 rendered from a Mustache template, the built-in one
// (page/modern.mustache, compiled into the program) or the site's own.
#ifndef SITESEARCH_PAGE_MODERN_PAGE_H_
#define SITESEARCH_PAGE_MODERN_PAGE_H_

#include <string>
#include <string_view>

#include "page/result_view.h"

/// The CGI header of the modern page, with the empty line that ends it.
inline constexpr std::string_view kModernPageHeader =
    "Content-type: text/html; charset=utf-8\n\n";

/// The source of the built-in template.
std::string_view builtInTemplate();

struct RenderedPage {
  std::string html;   ///< the whole document, never empty
  std::string error;  ///< empty, or one line (no line end) for standard error
};

/// Renders `view` with the template in the file `templatePath` (empty: the built-in
/// one). A template that cannot be read, is not a valid template or fails to render
/// gives the built-in page and one line of error text naming the file and the reason.
/// Every value from `view` is HTML-escaped by the template's double braces; templates
/// cannot include partials. Never throws.
RenderedPage renderModernPage(const ResultView& view, const std::string& templatePath = "");

#endif  // SITESEARCH_PAGE_MODERN_PAGE_H_
