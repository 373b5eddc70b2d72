#include "driver/request_driver.h"

#include <algorithm>
#include <optional>
#include <string>

#include "cgi/cgi_request.h"
#include "text/html_escape.h"
#include "driver/search_settings.h"
#include "driver/server_allow_list.h"
#include "search/directory_walk.h"

namespace {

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
bool debugListingAllowed(const CgiRequest& request) {
  return lookupParameter(request, "debug=") &&
         platform::environmentVariable("SITESEARCH_DEBUG").value_or("") == "1";
}

void printSearchPage(CgiRequest& request, const std::string& base) {
  platform::Output& out = request.output();
  request.printHeader();
  request.printHead("Search result");
  try {
    if (debugListingAllowed(request)) {
      for (const std::string& entry : platform::environmentEntries()) {
        out.write(htmlEscape(entry) + "\n");
      }
    }
    std::string searchMode = lookupParameter(request, "search=").value_or("or");
    std::optional<std::string> searchString = lookupParameter(request, "searchstring=");
    WordList words;
    std::string searchDisplay;
    int wordCount = 0;
    if (searchString) {
      words = CgiRequest::splitWords(*searchString, " ", 1);
      for (const std::string& word : words) {
        if (word.empty()) break;
        if (wordCount > 0) {
          searchDisplay += ' ';
          appendHtmlEscaped(searchDisplay, searchMode);
          searchDisplay += ' ';
        }
        searchDisplay += "<B>";
        appendHtmlEscaped(searchDisplay, word);
        searchDisplay += "</B>";
        ++wordCount;
      }
    }
    if (wordCount == 0) {
      out.write("no search parameters entered");
    } else {
      out.write("<CENTER><H1>Search result</H1></CENTER><p>\n");
      out.write("Searching for " + searchDisplay + " <p>");
      out.write("<UL>\n");
      searchSettings.hitCount = 0;
      loadSearchSettings(request, base);
      const ExtensionList extensions = {".HTM", ".HTML", ".ASP"};
      walkDirectory(searchSettings.documentRoot, words, extensions, 3, searchMode, out);
      out.write("</UL>\n");
      if (searchSettings.hitCount != 0) {
        out.write("Found <B>" + std::to_string(searchSettings.hitCount) + "</B> hits for " +
                  searchDisplay);
      } else {
        out.write("<B>No hits found</B> !!!\n");
      }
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
    printSearchPage(request, base);
  }
}
