// The search settings of one request, the driver's record: where the walk searches,
// how result links are built, and what the search reported back (the link target of
// the document opened last, and the hit count). The driver turns them into the
// search's options and the page's link rule.
#ifndef SITESEARCH_DRIVER_SEARCH_SETTINGS_H_
#define SITESEARCH_DRIVER_SEARCH_SETTINGS_H_

#include <cstdint>
#include <string>

#include "cgi/cgi_request.h"
#include "driver/operator_settings.h"

struct SearchSettings {
  std::string documentRoot;      // root of the searched tree; ends with "\" when set
  std::string rootUrl;           // prefix of every result link
  std::string diagramTarget;     // link target of documents with the diagram marker
  std::string nonDiagramTarget;  // link target of all other documents
  std::string currentTarget;     // target of the document opened last
  std::int32_t rootLength = 0;   // leading characters cut off a found path for its link
  std::int32_t hitCount = 0;     // result lines printed
};

/// The `base` parameter, or empty when it is missing or not a plain relative path (it
/// begins with "/" or "\", holds ":", or has a ".." component).
std::string readBase(const CgiRequest& request);

/// Fills rootUrl, documentRoot, rootLength and, when the document root comes from the
/// request, the two targets of `settings`. A DOCUMENT_ROOT parameter counts only when
/// it names a directory inside an allowed root (SITESEARCH_ROOTS, else the site root,
/// else PATH_TRANSLATED); SEARCH_ROOT_URL counts only when it is a relative URL or an
/// http(s) one without control bytes. Otherwise the site root applies: the operator's
/// SITESEARCH_SITE_ROOT, else the server's DOCUMENT_ROOT. The root URL is the
/// operator's SITESEARCH_SITE_URL (with a final "/" added when it has none), else
/// "HTTP://" + HTTP_HOST + "/".
void loadSearchSettings(const CgiRequest& request, const std::string& base,
                        const OperatorSettings& operatorSettings, SearchSettings& settings);

#endif  // SITESEARCH_DRIVER_SEARCH_SETTINGS_H_
