// HTML escaping for every text from the request or the environment that reaches a page.
#ifndef SITESEARCH_TEXT_HTML_ESCAPE_H_
#define SITESEARCH_TEXT_HTML_ESCAPE_H_

#include <string>
#include <string_view>

/// `text` with "&", "<", ">" and the double quote written as "&amp;", "&lt;", "&gt;"
/// and "&quot;"; every other byte unchanged.
std::string htmlEscape(std::string_view text);

/// The same, appended to `out`.
void appendHtmlEscaped(std::string& out, std::string_view text);

#endif  // SITESEARCH_TEXT_HTML_ESCAPE_H_
