#include "driver/request_driver.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>

#include "cgi/cgi_request.h"
#include "driver/operator_settings.h"
#include "driver/search_settings.h"
#include "driver/server_allow_list.h"
#include "page/result_list_page.h"
#include "search/directory_walk.h"
#include "search/query.h"
#include "text/html_escape.h"

namespace {

bool leaveThreadsToProcessExit = false;

// The part of SCRIPT_NAME that names the work directory: the text after its first
// character up to and including its last "/", less its first component. A value
// without any "/" is kept whole.
std::string scriptDirectory(const std::string& scriptName, const std::string& base) {
  std::size_t lastSlash = scriptName.rfind('/');
  if (lastSlash == std::string::npos) {
    return base.empty() || scriptName.empty() ? scriptName : scriptName + "\\";
  }
  std::string path = scriptName.substr(1, lastSlash);
  std::size_t firstSlash = path.find('/');
  if (firstSlash != std::string::npos) path.erase(0, firstSlash + 1);
  return path;
}

std::string deriveWorkDirectory(const std::string& base) {
  std::string path;
  if (auto scriptName = platform::environmentVariable("SCRIPT_NAME")) {
    path = scriptDirectory(*scriptName, base);
  }
  path += base;
  std::replace(path.begin(), path.end(), '/', '\\');
  if (platform::createDirectory(path) == platform::CreateDirectoryResult::kFailed) {
    path = platform::currentDirectory() + "\\" + base;
    platform::createDirectory(path);
  }
  return path;
}

// The debug listing shows every server variable, secrets included, so it needs the
// operator's consent as well as the visitor's request.
bool debugListingAllowed(const CgiRequest& request, const OperatorSettings& operatorSettings) {
  return lookupParameter(request, "debug=") && operatorSettings.debugListing;
}

// The search and its page: the driver's settings become the search's options and the
// page's link rule; the search hands its results to the page as it finds them.
void searchAndList(const CgiRequest& request, const std::string& base,
                   const OperatorSettings& operatorSettings, const WordList& words,
                   const std::string& searchMode, const std::string& display,
                   platform::Output& out) {
  writeSearchHeader(out, display);
  SearchSettings settings;
  settings.hitCount = 0;
  loadSearchSettings(request, base, operatorSettings, settings);

  SearchOptions options;
  options.startDirectory = settings.documentRoot;
  options.rootLength = static_cast<std::size_t>(settings.rootLength);
  options.words = words;
  options.mode = searchMode;
  options.extensions = {".HTM", ".HTML", ".ASP"};
  options.extensionCount = 3;
  options.threads = operatorSettings.threads;
  options.leaveThreadsToProcessExit = leaveThreadsToProcessExit;
  if (operatorSettings.utf8) options.charset = SearchOptions::Charset::kUtf8;
  options.ignoreAccents = operatorSettings.ignoreAccents;
  if (operatorSettings.visibleText) {
    options.visibleText = true;
    options.terms = parseQuery(lookupParameter(request, "searchstring=").value_or(""));
    options.excerptWords = static_cast<std::size_t>(operatorSettings.excerptWords);
  }
  if (!operatorSettings.timeLimitText.empty()) {
    options.deadline = operatorSettings.start +
                       std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                           std::chrono::duration<double>(operatorSettings.timeLimitSeconds));
  }

  ResultListPage list(out, LinkRule{settings.rootUrl, settings.diagramTarget,
                                    settings.nonDiagramTarget},
                      operatorSettings.utf8);
  SearchSummary summary;
  try {
    summary = walkDirectory(options, list);
  } catch (...) {
    list.flush();  // what was found before the failure stays on the page
    throw;
  }
  settings.hitCount = summary.hits;
  if (summary.lastOpenedDiagram) {
    settings.currentTarget = *summary.lastOpenedDiagram ? settings.diagramTarget
                                                        : settings.nonDiagramTarget;
  }
  std::optional<std::string_view> stoppedAfter;
  if (summary.incomplete) {
    stoppedAfter = operatorSettings.timeLimitText;
    platform::logError("search stopped after " + operatorSettings.timeLimitText +
                       " s (SITESEARCH_TIME_LIMIT); the page lists what was found by then");
  }
  list.writeSummary(settings.hitCount, display, stoppedAfter);
}

void printSearchPage(CgiRequest& request, const std::string& base,
                     const OperatorSettings& operatorSettings) {
  platform::Output& out = request.output();
  request.printHeader();
  request.printHead("Search result");
  try {
    if (debugListingAllowed(request, operatorSettings)) {
      for (const std::string& entry : platform::environmentEntries()) {
        out.write(htmlEscape(entry) + "\n");
      }
    }
    std::string searchMode = lookupParameter(request, "search=").value_or("or");
    std::optional<std::string> searchString = lookupParameter(request, "searchstring=");
    WordList words;
    if (searchString) words = CgiRequest::splitWords(*searchString, " ", 1);
    if (words.empty() || words.front().empty()) {
      out.write("no search parameters entered");
    } else {
      const std::string display =
          operatorSettings.visibleText
              ? queryDisplay(parseQuery(*searchString), searchMode, operatorSettings.utf8)
              : searchDisplay(words, searchMode);
      searchAndList(request, base, operatorSettings, words, searchMode, display, out);
    }
  } catch (...) {
    // Whatever failed, the page still gets its end.
  }
  request.printEnd();
}

}  // namespace

void runRequest(platform::Output& out, platform::Input& in) {
  CgiRequest request(out, in);
  std::string base = readBase(request);
  std::string workDirectory = deriveWorkDirectory(base);
  if (!isServerAllowed(workDirectory)) {
    request.printHeader();
    request.printHead("Server not certified");
    out.write("The requesting server is not certified.\nServer name:" +
              htmlEscape(platform::environmentVariable("SERVER_NAME").value_or("")));
    request.printEnd();
  } else if (request.detectMethod() != 1) {
    request.printHeader();
    request.printHead("UNKNOWN REQUEST");
    out.write("UNKNOWN request KVX ERROR 0xFFFFFFFF.\n");
    request.printEnd();
  } else {
    printSearchPage(request, base, readOperatorSettings());
  }
}

void leaveSearchThreadsToProcessExit() { leaveThreadsToProcessExit = true; }
