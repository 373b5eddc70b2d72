// The process-wide search settings: where the walk searches, how result links are
// built, and the two values that change per document (the link target of the document
// opened last, and the hit count).
#ifndef SITESEARCH_DRIVER_SEARCH_SETTINGS_H_
#define SITESEARCH_DRIVER_SEARCH_SETTINGS_H_

#include <cstdint>
#include <string>

#include "cgi/cgi_request.h"

struct SearchSettings {
  std::string documentRoot;      // root of the searched tree; ends with "\" when set
  std::string rootUrl;           // prefix of every result link
  std::string diagramTarget;     // link target of documents with the diagram marker
  std::string nonDiagramTarget;  // link target of all other documents
  std::string currentTarget;     // target of the document opened last
  std::int32_t rootLength = 0;   // leading characters cut off a found path for its link
  std::int32_t hitCount = 0;     // result lines printed
};

/// The one instance; it lives for the whole process.
extern SearchSettings searchSettings;

/// The `base` parameter, or empty when it is missing or not a plain relative path (it
/// begins with "/" or "\", holds ":", or has a ".." component).
std::string readBase(const CgiRequest& request);

/// Fills rootUrl, documentRoot, rootLength and, when the document root comes from the
/// request, the two targets. A DOCUMENT_ROOT parameter counts only when it names a
/// directory inside an allowed root (SITESEARCH_ROOTS, else the server's DOCUMENT_ROOT,
/// else PATH_TRANSLATED); SEARCH_ROOT_URL counts only when it is a relative URL or an
/// http(s) one without control bytes. Otherwise the server's own environment applies.
void loadSearchSettings(const CgiRequest& request, const std::string& base);

#endif  // SITESEARCH_DRIVER_SEARCH_SETTINGS_H_
