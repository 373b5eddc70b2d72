// What the modern writers (the HTML5 page and the JSON answer) need to know about one
// answered search: plain data, filled by the caller once the search is done. Every text
// is UTF-8; the writers repair any invalid byte sequence (as U+FFFD) rather than trust it.
#ifndef SITESEARCH_PAGE_RESULT_VIEW_H_
#define SITESEARCH_PAGE_RESULT_VIEW_H_

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

/// The query as the reader typed it, split into its parts.
struct QueryView {
  std::vector<std::string> terms;     ///< positive words, as typed (not folded)
  std::vector<std::string> phrases;   ///< positive phrases, without their quotes
  std::vector<std::string> excluded;  ///< excluded words and phrases, without the "-"
  std::vector<bool> excludedPhrase;   ///< which of `excluded` are phrases (none: words)
  std::string mode = "or";            ///< the `search` parameter as given
  std::string searchString;           ///< the raw `searchstring`, to prefill the form
};

/// A run of marked text: `start` and `length` counted in Unicode code points.
struct Highlight {
  std::size_t start = 0;
  std::size_t length = 0;
};

/// One matching document of the page shown.
struct ResultEntry {
  std::string url;          ///< the link as it goes into href (already percent-encoded)
  std::string title;        ///< text, not markup
  std::string description;  ///< text; empty when the document has none
  std::string excerpt;      ///< text; empty when excerpts are off
  std::vector<Highlight> highlights;  ///< the terms found in `excerpt`
  std::string target;       ///< the browser frame or window; empty for none
  double score = 0;         ///< relevance; 0 in walk order
};

/// A request parameter that pager links and the form carry on unchanged.
struct KeptParameter {
  std::string name;
  std::string value;
  /// The bytes the request sent, for pager links to repeat where they are not the UTF-8
  /// above (a site in the default charset reads its requests byte by byte); when both
  /// are empty, links carry `name` and `value`.
  std::string sentName = {};
  std::string sentValue = {};
};

/// Operator settings that shape the page.
struct PageSettings {
  std::string lang = "en";                ///< SITESEARCH_LANG
  std::optional<std::string> stylesheet;  ///< SITESEARCH_STYLESHEET; none: the built-in one
  /// The character set the search form sends, the one the program reads requests in.
  std::string formCharset = "utf-8";
};

struct ResultView {
  QueryView query;
  std::size_t total = 0;     ///< exact number of matching documents, all pages
  std::size_t page = 1;      ///< 1-based number of the page shown
  std::size_t pageSize = 0;  ///< results a page; 0 means one page holds everything
  std::size_t pages = 1;     ///< page count; an empty result has one (empty) page
  bool incomplete = false;   ///< the search stopped before it had read the whole site
  std::vector<ResultEntry> results;  ///< the results of the page shown, in order
  /// The request's parameters, in request order, for pager links to repeat. The writers
  /// drop any `page` among them and add their own; the form shows `searchstring` and
  /// `search` as its fields and carries the others as hidden fields.
  std::vector<KeptParameter> kept;
  std::string actionUrl;  ///< the program's own URL (SCRIPT_NAME), target of form and pager
  PageSettings settings;
};

#endif  // SITESEARCH_PAGE_RESULT_VIEW_H_
