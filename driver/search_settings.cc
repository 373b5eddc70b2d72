/*
 * Turns one request and the operator's configuration into the tree to search and the prefix of its
 * result links. The base parameter is screened by readBase first, and the result is handed to
 * loadSearchSettings. That function sets the root URL, then tries the document root named in the
 * request, which must resolve to a path inside an allowed root. When that root is absent or
 * refused, the server's own root is used with base appended.
 */
#include "driver/search_settings.h"

#include <optional>
#include <vector>

#include "platform/platform.h"
#include "text/case_folding.h"

namespace {

bool hasParentComponent(const std::string& value) {
  std::size_t start = 0;
  for (;;) {
    std::size_t end = value.find_first_of("/\\", start);
    std::size_t length = (end == std::string::npos ? value.size() : end) - start;
    // Components are compared whole, so "a/../b" is caught at offset 2 while "a..b" and "..x"
    // pass.
    if (value.compare(start, length, "..") == 0 && length == 2) return true;
    if (end == std::string::npos) return false;
    start = end + 1;
  }
}

// The site's own root: the operator's, else the server's.
std::optional<std::string> siteRoot(const OperatorSettings& operatorSettings) {
  if (!operatorSettings.siteRoot.empty()) return operatorSettings.siteRoot;
  return platform::environmentVariable("DOCUMENT_ROOT");
}

std::vector<std::string> allowedRootList(const OperatorSettings& operatorSettings) {
  std::vector<std::string> roots;
  const std::string& configured = operatorSettings.allowedRoots;
  if (!configured.empty()) {
    std::size_t start = 0;
    // Empty entries are skipped, so "/a::/b" gives two roots. A value of ":" alone gives none, and
    // every document root from a request is then refused.
    while (start <= configured.size()) {
      std::size_t end = configured.find(':', start);
      if (end == std::string::npos) end = configured.size();
      if (end > start) roots.push_back(configured.substr(start, end - start));
      start = end + 1;
    }
  } else if (auto root = siteRoot(operatorSettings)) {
    roots.push_back(*root);
  } else if (auto translated = platform::environmentVariable("PATH_TRANSLATED")) {
    roots.push_back(*translated);
  }
  return roots;
}

// Whether `inner` is `outer` or lies below it, by whole path components.
bool isWithin(const std::string& inner, const std::string& outer) {
  // The separator test below would look for "/" at index 1 of "/srv" and fail, so the file system
  // root is handled first.
  if (outer == "/") return true;
  // The separator test keeps "/srv/www2" out of "/srv/www": index 8 holds "2", not "/".
  return inner.size() >= outer.size() && inner.compare(0, outer.size(), outer) == 0 &&
         (inner.size() == outer.size() || inner[outer.size()] == '/');
}

// A document root from the request may only point into a directory the operator
// allows, or any visitor could read the titles of every file on the machine.
bool isAllowedDocumentRoot(const std::string& documentRoot, const OperatorSettings& operatorSettings) {
  if (!platform::directoryIdentity(documentRoot)) return false;
  std::optional<std::string> real = platform::realPath(documentRoot);
  if (!real) return false;
  for (const std::string& root : allowedRootList(operatorSettings)) {
    std::optional<std::string> realRoot = platform::realPath(root);
    if (realRoot && isWithin(*real, *realRoot)) return true;
  }
  return false;
}

// The root URL starts every result link: a script scheme or a control byte there would
// turn the result page into an injection on the site's own origin.
bool isSafeRootUrl(const std::string& url) {
  for (unsigned char c : url) {
    if (c < 0x20 || c == 0x7F) return false;
  }
  std::size_t colon = url.find(':');
  // A colon after "/", "?" or "#" is no scheme separator, so "a/b:c" passes as relative, while
  // "data:x" goes on to the scheme test and fails. Without those characters find_first_of gives
  // npos, which no colon position exceeds.
  if (colon == std::string::npos || colon > url.find_first_of("/?#")) return true;
  std::string scheme = url.substr(0, colon);
  upperAscii(scheme);
  return scheme == "HTTP" || scheme == "HTTPS";
}

}  // namespace

std::string readBase(const CgiRequest& request) {
  std::optional<std::string> base = lookupParameter(request, "base=");
  if (!base) return std::string();
  if (!base->empty() && ((*base)[0] == '/' || (*base)[0] == '\\')) return std::string();
  // The value is later joined to the server root without another check, so everything that could
  // lead out of that root must be refused here.
  if (base->find(':') != std::string::npos || hasParentComponent(*base)) {
    return std::string();
  }
  return *base;
}

void loadSearchSettings(const CgiRequest& request, const std::string& base,
                        const OperatorSettings& operatorSettings, SearchSettings& settings) {
  if (operatorSettings.siteUrl) {
    settings.rootUrl = *operatorSettings.siteUrl;
    if (settings.rootUrl.empty() || settings.rootUrl.back() != '/') settings.rootUrl += '/';
  } else {
    settings.rootUrl = "HTTP://" + platform::environmentVariable("HTTP_HOST").value_or("") + "/";
  }

  std::optional<std::string> root = lookupParameter(request, "DOCUMENT_ROOT=");
  if (root && !root->empty()) {
    std::string documentRoot = *root;
    if (documentRoot.back() != '\\') documentRoot += '\\';
    if (isAllowedDocumentRoot(documentRoot, operatorSettings)) {
      settings.documentRoot = documentRoot;
      settings.rootLength = static_cast<std::int32_t>(documentRoot.size());
      if (auto target = lookupParameter(request, "DIAGRAM_TARGET=")) settings.diagramTarget = *target;
      if (auto target = lookupParameter(request, "NONDIAGRAM_TARGET=")) {
        settings.nonDiagramTarget = *target;
      }
      if (auto url = lookupParameter(request, "SEARCH_ROOT_URL="); url && isSafeRootUrl(*url)) {
        settings.rootUrl = *url + "/";
      }
      return;
    }
  }

  std::optional<std::string> serverRoot = siteRoot(operatorSettings);
  if (!serverRoot) serverRoot = platform::environmentVariable("PATH_TRANSLATED");
  if (!serverRoot) return;
  settings.documentRoot = base.empty() ? *serverRoot + "\\" : *serverRoot + "\\" + base + "\\";
  // The length leaves base out, so base stays in the link: with root "/srv/www" and base "docs", 9
  // characters are cut and "docs\a.htm" remains.
  settings.rootLength = static_cast<std::int32_t>(serverRoot->size() + 1);
}
