#include "driver/request_driver.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "cgi/cgi_request.h"
#include "driver/modern_answer.h"
#include "driver/operator_settings.h"
#include "driver/search_settings.h"
#include "driver/server_allow_list.h"
#include "driver/shown_excerpts.h"
#include "page/paging.h"
#include "page/result_collector.h"
#include "page/result_list_page.h"
#include "platform/search_slots.h"
#include "search/directory_walk.h"
#include "search/query.h"
#include "text/html_escape.h"
#include "text/utf8.h"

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

// Text from outside (the request, the environment) as the page writes it: on a UTF-8
// page decoded leniently, so that the page stays valid UTF-8 whatever the bytes.
std::string pageText(const std::string& text, const OperatorSettings& operatorSettings) {
  return operatorSettings.utf8 ? toUtf8(text) : text;
}

void printHeader(CgiRequest& request, const OperatorSettings& operatorSettings) {
  if (operatorSettings.utf8) {
    request.printHeader("utf-8");
  } else {
    request.printHeader();
  }
}

// The debug listing shows every server variable, secrets included, so it needs the
// operator's consent as well as the visitor's request.
bool debugListingAllowed(const CgiRequest& request, const OperatorSettings& operatorSettings) {
  return lookupParameter(request, "debug=") && operatorSettings.debugListing;
}

// What the search is asked to do: the driver's settings become the search's options.
SearchOptions searchOptionsFor(const CgiRequest& request, const SearchSettings& settings,
                               const OperatorSettings& operatorSettings, const WordList& words,
                               const std::string& searchMode) {
  SearchOptions options;
  options.startDirectory = settings.documentRoot;
  options.rootLength = static_cast<std::size_t>(settings.rootLength);
  options.words = words;
  options.mode = searchMode;
  options.extensions = {".HTM", ".HTML", ".ASP"};
  options.extensionCount = 3;
  if (operatorSettings.utf8) {
    options.charset = SearchOptions::Charset::kUtf8;
    options.ignoreAccents = operatorSettings.ignoreAccents;
  }
  options.threads = operatorSettings.threads;
  options.leaveThreadsToProcessExit = leaveThreadsToProcessExit;
  if (operatorSettings.visibleText) {
    options.visibleText = true;
    options.terms = parseQuery(lookupParameter(request, "searchstring=").value_or(""));
    options.excerptWords = static_cast<std::size_t>(operatorSettings.excerptWords);
  }
  if (!operatorSettings.exclude.empty()) {
    std::string warning;
    options.excluded = PathPatterns::compile(operatorSettings.exclude, &warning);
    if (!warning.empty()) platform::logError("SITESEARCH_EXCLUDE: " + warning);
  }
  options.skipHidden = operatorSettings.skipHidden;
  options.honourRobots = operatorSettings.honourRobots;
  if (!operatorSettings.timeLimitText.empty()) {
    options.deadline = operatorSettings.start +
                       std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                           std::chrono::duration<double>(operatorSettings.timeLimitSeconds));
  }
  options.countTerms = operatorSettings.relevanceOrder;
  return options;
}

LinkRule linkRuleFor(const SearchSettings& settings, const OperatorSettings& operatorSettings) {
  return LinkRule{settings.rootUrl, settings.diagramTarget, settings.nonDiagramTarget,
                  operatorSettings.utf8};
}

void reportStoppedSearch(const OperatorSettings& operatorSettings) {
  platform::logError("search stopped after " + operatorSettings.timeLimitText +
                     " s (SITESEARCH_TIME_LIMIT); the page lists what was found by then");
}

// Relevance order on the result list: every result is kept, ordered once the walk is
// done, and then written as the list writes it.
SearchSummary searchInRelevanceOrder(const SearchOptions& options, ResultListPage& list,
                                     platform::Output& out) {
  ResultCollector collector(0, 1, true, [&out] { return out.closed(); });
  SearchSummary summary = walkDirectory(options, collector);
  CollectedPage page = collector.finish(summary);
  for (const CollectedResult& result : page.results) list.accept(result.view());
  return summary;
}

// The search and its page: the search hands its results to the page as it finds them
// (or, in relevance order, once it has them all).
void searchAndList(const CgiRequest& request, const std::string& base,
                   const OperatorSettings& operatorSettings, const WordList& words,
                   const std::string& searchMode, const std::string& display,
                   platform::Output& out) {
  writeSearchHeader(out, display);
  SearchSettings settings;
  settings.hitCount = 0;
  loadSearchSettings(request, base, operatorSettings, settings);
  const SearchOptions options = searchOptionsFor(request, settings, operatorSettings, words, searchMode);

  ResultListPage list(out, linkRuleFor(settings, operatorSettings));
  SearchSummary summary;
  try {
    summary = operatorSettings.relevanceOrder ? searchInRelevanceOrder(options, list, out)
                                              : walkDirectory(options, list);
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
    reportStoppedSearch(operatorSettings);
  }
  list.writeSummary(settings.hitCount, display, stoppedAfter);
}

// Whether the request asks for a search. With the visible-text matching, a query whose
// every term is ignored (an empty phrase, excluded or not) asks for none either.
bool hasSearchTerms(const WordList& words, const std::optional<std::string>& searchString,
                    const OperatorSettings& operatorSettings) {
  if (words.empty() || words.front().empty()) return false;
  return !operatorSettings.visibleText || !parseQuery(*searchString).empty();
}

// The modern page or the JSON answer: the results are collected (the page asked for,
// or all of them for relevance order), then written once the walk is done. An answer
// in short pages makes excerpts only for the results it shows, once it knows them.
void printModernAnswer(const CgiRequest& request, const std::string& base,
                       const OperatorSettings& operatorSettings, platform::Output& out) {
  ResultView view = emptyView(request, operatorSettings);
  std::optional<std::string> searchString = lookupParameter(request, "searchstring=");
  WordList words;
  if (searchString) words = CgiRequest::splitWords(*searchString, " ", 1);
  if (hasSearchTerms(words, searchString, operatorSettings)) {
    SearchSettings settings;
    loadSearchSettings(request, base, operatorSettings, settings);
    const SearchOptions options = searchOptionsFor(
        request, settings, operatorSettings, words, lookupParameter(request, "search=").value_or("or"));
    const bool excerptsLater = excerptsOfShownOnly(options, view.pageSize);
    SearchOptions walkOptions = options;
    if (excerptsLater) walkOptions.excerptWords = 0;
    ResultCollector collector(view.pageSize, requestedPage(lookupParameter(request, "page=")),
                              operatorSettings.relevanceOrder, [&out] { return out.closed(); });
    SearchSummary summary;
    try {
      summary = walkDirectory(walkOptions, collector);
    } catch (...) {
      summary.incomplete = true;  // the answer shows what was found before the failure
    }
    if (summary.incomplete && !operatorSettings.timeLimitText.empty()) {
      reportStoppedSearch(operatorSettings);
    }
    view.incomplete = summary.incomplete;
    CollectedPage page = collector.finish(summary);
    if (excerptsLater) addShownExcerpts(page, options);
    LinkRule links = linkRuleFor(settings, operatorSettings);
    links.utf8 = true;  // the modern answer is UTF-8 whatever the site's bytes
    addResults(view, page, links, operatorSettings);
  }
  writeModernAnswer(out, view, jsonAnswerRequested(request, operatorSettings), operatorSettings);
}

// Seconds a visitor turned away is told to wait before trying again.
constexpr int kRetryAfterSeconds = 5;

// With SITESEARCH_MAX_SEARCHES, a search first takes one of the host's search slots,
// waiting SITESEARCH_QUEUE_WAIT seconds at most; it has opened nothing of the site yet.
// Returns false when every slot stayed taken: the request is to be turned away. Slots
// that cannot be used at all (the run directory cannot be made) do not stop the search:
// it runs without one and the error log says why.
bool takeSearchSlot(const OperatorSettings& operatorSettings, std::optional<platform::SearchSlot>& slot) {
  if (operatorSettings.maxSearches <= 0) return true;
  const std::string runDirectory = operatorSettings.runDirectory.empty()
                                       ? platform::defaultRunDirectory()
                                       : operatorSettings.runDirectory;
  std::string error;
  slot = platform::acquireSearchSlot(runDirectory, operatorSettings.maxSearches,
                                     operatorSettings.queueWaitSeconds, &error);
  if (slot) return true;
  if (!error.empty()) {
    platform::logError("search slots cannot be used (" + error +
                       "); the search runs without one");
    return true;
  }
  platform::logError("too many searches at once (SITESEARCH_MAX_SEARCHES=" +
                     std::to_string(operatorSettings.maxSearches) +
                     "): the request was answered 503");
  return false;
}

void printBusyPage(CgiRequest& request, const OperatorSettings& operatorSettings) {
  request.printUnavailableHeader(kRetryAfterSeconds, operatorSettings.utf8 ? "utf-8" : "");
  request.printHead("Server busy");
  request.output().write("Too many searches are running at once. Please try again in a few seconds.\n");
  request.printEnd();
}

void printSearchPage(CgiRequest& request, const std::string& base,
                     const OperatorSettings& operatorSettings) {
  platform::Output& out = request.output();
  std::string searchMode = lookupParameter(request, "search=").value_or("or");
  std::optional<std::string> searchString = lookupParameter(request, "searchstring=");
  WordList words;
  // A UTF-8 search string is not folded byte by byte: each word is matched by its key
  // and shown by its characters' capitals.
  if (searchString) words = CgiRequest::splitWords(*searchString, " ", operatorSettings.utf8 ? 0 : 1);
  const bool hasWords = hasSearchTerms(words, searchString, operatorSettings);
  // Held until the page is written; or, when the search leaves its threads (and the
  // folders they hold open) to the process exit, until then too.
  std::optional<platform::SearchSlot> slot;
  if (hasWords && !takeSearchSlot(operatorSettings, slot)) {
    printBusyPage(request, operatorSettings);
    return;
  }
  if (slot && leaveThreadsToProcessExit) {
    static std::vector<platform::SearchSlot>& heldToExit = *new std::vector<platform::SearchSlot>();
    heldToExit.push_back(std::move(*slot));
  }
  if (operatorSettings.modernPage || jsonAnswerRequested(request, operatorSettings)) {
    printModernAnswer(request, base, operatorSettings, out);
    return;
  }
  printHeader(request, operatorSettings);
  request.printHead("Search result");
  try {
    if (debugListingAllowed(request, operatorSettings)) {
      for (const std::string& entry : platform::environmentEntries()) {
        out.write(htmlEscape(pageText(entry, operatorSettings)) + "\n");
      }
    }
    if (!hasWords) {
      out.write("no search parameters entered");
    } else {
      const std::string display =
          operatorSettings.visibleText
              ? queryDisplay(parseQuery(*searchString), searchMode, operatorSettings.utf8)
              : searchDisplay(words, searchMode, operatorSettings.utf8);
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
  const OperatorSettings operatorSettings = readOperatorSettings();
  if (!isServerAllowed(workDirectory)) {
    printHeader(request, operatorSettings);
    request.printHead("Server not certified");
    out.write("The requesting server is not certified.\nServer name:" +
              htmlEscape(pageText(platform::environmentVariable("SERVER_NAME").value_or(""),
                                  operatorSettings)));
    request.printEnd();
  } else if (request.detectMethod() != 1) {
    printHeader(request, operatorSettings);
    request.printHead("UNKNOWN REQUEST");
    out.write("UNKNOWN request KVX ERROR 0xFFFFFFFF.\n");
    request.printEnd();
  } else {
    printSearchPage(request, base, operatorSettings);
  }
}

void leaveSearchThreadsToProcessExit() { leaveThreadsToProcessExit = true; }
