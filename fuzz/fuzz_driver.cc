// Fuzz target: the whole request, in-process, against a small generated tree. Input:
//   byte 0   bits 0-1 method (GET, GET, POST, HEAD); bit 2 SITESEARCH_DEBUG=1;
//            bits 3-4 SERVER_NAME (listed, listed in other case, not listed, unset);
//            bit 5 the server root comes as PATH_TRANSLATED instead of DOCUMENT_ROOT;
//            bit 6 SITESEARCH_ROOTS names the tree; bit 7 SCRIPT_NAME one level deeper
//   then     the query string (up to a zero byte) or the POST body; "@ROOT@" in it
//            stands for the tree's absolute path, so inputs can name it
// Every page must be one complete page of the expected kind, every result link must
// start with the root URL the request was given (a safe one), and every result must be
// a searchable file inside the tree.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "driver/request_driver.h"
#include "cgi/cgi_request.h"
#include "driver/operator_settings.h"
#include "driver/search_settings.h"
#include "fuzz/fuzz_support.h"

using fuzz_support::check;

namespace {

std::string treeRoot;  // the generated document tree
std::string workRoot;  // the program's current directory, holding an allow-list

void makeTree() {
  treeRoot = fuzz_support::makeScratchFolder("fuzz-driver-site");
  workRoot = fuzz_support::makeScratchFolder("fuzz-driver-cgi");
  for (const char* dir : {"a", "a/deep", "d e", "x.htm", "empty", "cgi-bin"}) {
    ::mkdir((treeRoot + "/" + dir).c_str(), 0755);
  }
  const std::pair<const char*, const char*> files[] = {
      {"index.htm",
       "<html><title>Home page</title><meta name=\"description\" content=\"the start\">"
       "apple pear plum</html>"},
      {"a/b.html", "apple CONTENT_IS_A_VELMORAND_DIAGRAM <title>B</title>"},
      {"a/C.ASP", "<TITLE>x</TITLE> kiwi apple"},
      {"a/deep/caf\xE9.html", "<title>Caf\xE9 &amp; <b>bar</b></title> caf\xE9 pear"},
      {"d e/f g.htm", "plum \"quoted\" <tag> & more"},
      {"d e/q&\"r<.htm", "plum apple"},
      {"notes.txt", "apple pear plum kiwi"},
      {"empty/nothing.htm", ""},
  };
  for (const auto& [name, content] : files) {
    fuzz_support::writeFile(treeRoot + "/" + name, content);
  }
  fuzz_support::writeFile(treeRoot + "/zero.html", std::string("apple\0pear", 10));
  // Two links back into the tree.
  ::symlink("..", (treeRoot + "/a/up").c_str());
  ::symlink(treeRoot.c_str(), (treeRoot + "/d e/root").c_str());
  fuzz_support::writeFile(workRoot + "/VELMORAND.SEC", "SERVER=fuzz.example;SERVER=b;");
}

std::string replaceRoot(std::string text) {
  const std::string placeholder = "@ROOT@";
  for (std::size_t at = text.find(placeholder); at != std::string::npos;
       at = text.find(placeholder, at + treeRoot.size())) {
    text.replace(at, placeholder.size(), treeRoot);
  }
  return text;
}

std::string unescapeHtml(const std::string& text) {
  std::string result;
  for (std::size_t i = 0; i < text.size();) {
    bool replaced = false;
    for (const auto& [entity, c] : {std::pair<const char*, char>{"&amp;", '&'},
                                    {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}}) {
      std::string_view e(entity);
      if (text.compare(i, e.size(), e) == 0) {
        result += c;
        i += e.size();
        replaced = true;
        break;
      }
    }
    if (!replaced) result += text[i++];
  }
  return result;
}

// A link start that cannot run script: no control bytes, and a scheme only when it is
// http or https.
bool isSafeUrlStart(const std::string& url) {
  for (unsigned char c : url) {
    if (c < 0x20 || c == 0x7F) return false;
  }
  std::size_t colon = url.find(':');
  if (colon == std::string::npos || colon > url.find_first_of("/?#")) return true;
  std::string scheme = url.substr(0, colon);
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return scheme == "http" || scheme == "https";
}

bool isInsideTree(const std::string& path) {
  char* real = ::realpath(path.c_str(), nullptr);
  if (real == nullptr) return false;
  std::string resolved(real);
  std::free(real);
  return resolved.rfind(treeRoot + "/", 0) == 0;
}

bool hasSearchableExtension(const std::string& path) {
  std::size_t dot = path.rfind('.');
  if (dot == std::string::npos) return false;
  std::string extension = path.substr(dot);
  for (char& c : extension) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return extension == ".HTM" || extension == ".HTML" || extension == ".ASP";
}

// The settings the driver worked with: loaded again from the same request.
SearchSettings settingsOf(const std::string& input) {
  std::string discarded;
  platform::Output out(&discarded);
  platform::Input in(input);
  CgiRequest request(out, in);
  SearchSettings settings;
  loadSearchSettings(request, readBase(request), readOperatorSettings(), settings);
  return settings;
}

void checkResults(const std::string& body, const SearchSettings& searchSettings) {
  const std::string linkStart = "<LI><A HREF=\"";
  std::string rootUrl = searchSettings.rootUrl;
  check(rootUrl == "HTTP://fuzz.example:8080/" || isSafeUrlStart(rootUrl), "unsafe root URL",
        rootUrl);
  // The walk turns every "\" of a link into "/", those of the root URL included.
  std::replace(rootUrl.begin(), rootUrl.end(), '\\', '/');
  check(isSafeUrlStart(rootUrl), "root URL unsafe once its backslashes are turned", rootUrl);
  std::string localRoot =
      searchSettings.documentRoot.substr(0, static_cast<std::size_t>(searchSettings.rootLength));
  for (char& c : localRoot) {
    if (c == '\\') c = '/';
  }
  int lines = 0;
  for (std::size_t at = body.find(linkStart); at != std::string::npos;
       at = body.find(linkStart, at + 1)) {
    ++lines;
    std::size_t end = body.find('"', at + linkStart.size());
    check(end != std::string::npos, "unterminated link", body.substr(at));
    std::string link = unescapeHtml(body.substr(at + linkStart.size(), end - at - linkStart.size()));
    check(link.rfind(rootUrl, 0) == 0, "link does not start with the root URL", link);
    std::string file = localRoot + link.substr(rootUrl.size());
    check(hasSearchableExtension(file), "result without a searchable extension", file);
    struct stat info;
    check(::stat(file.c_str(), &info) == 0 && S_ISREG(info.st_mode), "result is no file", file);
    check(isInsideTree(file), "result outside the tree", file);
  }
  std::string summary = lines == 0 ? "<B>No hits found</B> !!!\n"
                                   : "Found <B>" + std::to_string(lines) + "</B> hits for ";
  check(body.find(summary) != std::string::npos, "summary missing or wrong", body);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  makeTree();
  if (::chdir(workRoot.c_str()) != 0) fuzz_support::fail("chdir failed", workRoot);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const unsigned selector = data[0];
  const std::string payload =
      replaceRoot(std::string(reinterpret_cast<const char*>(data) + 1, size - 1));

  fuzz_support::clearProgramVariables();
  const unsigned method = selector & 3;
  const char* methodName[] = {"GET", "GET", "POST", "HEAD"};
  ::setenv("REQUEST_METHOD", methodName[method], 1);
  std::string body;
  if (method == 2) {
    body = payload;
    ::setenv("CONTENT_LENGTH", std::to_string(body.size()).c_str(), 1);
  } else {
    fuzz_support::setInputVariable("QUERY_STRING", fuzz_support::uptoZero(payload));
  }
  const bool debugAllowed = (selector & 4) != 0;
  if (debugAllowed) ::setenv("SITESEARCH_DEBUG", "1", 1);
  const char* serverNames[] = {"fuzz.example", "FUZZ.Example", "other.example", nullptr};
  fuzz_support::setVariable("SERVER_NAME", serverNames[(selector >> 3) & 3]);
  ::setenv((selector & 32) ? "PATH_TRANSLATED" : "DOCUMENT_ROOT", treeRoot.c_str(), 1);
  if (selector & 64) ::setenv("SITESEARCH_ROOTS", (treeRoot + "/a:/nonexistent").c_str(), 1);
  ::setenv("SCRIPT_NAME", (selector & 128) ? "/scripts/cgi-bin/search" : "/cgi-bin/search", 1);
  ::setenv("HTTP_HOST", "fuzz.example:8080", 1);

  std::string page;
  platform::Output out(&page);
  platform::Input in(body);
  runRequest(out, in);

  const std::string header = "Content-type: text/html\n\n<HTML>\n<HEAD><TITLE>";
  const std::string end = "</BODY>\n</HTML>\n";
  check(page.rfind(header, 0) == 0, "page does not start with the header", page);
  check(page.size() >= header.size() + end.size() &&
            page.compare(page.size() - end.size(), end.size(), end) == 0,
        "page does not end with the page end", page);
  const std::string headEnd = "</TITLE></HEAD><p>\n<BODY>\n";
  std::size_t titleEnd = page.find(headEnd);
  check(titleEnd != std::string::npos, "page head incomplete", page);
  const std::string title = page.substr(header.size(), titleEnd - header.size());
  const std::string content = page.substr(titleEnd + headEnd.size(),
                                          page.size() - end.size() - titleEnd - headEnd.size());
  if (title == "UNKNOWN REQUEST") {
    check(method >= 2, "GET answered as unknown");
    check(content == "UNKNOWN request KVX ERROR 0xFFFFFFFF.\n", "unknown page body", content);
  } else if (title == "Server not certified") {
    check(content.rfind("The requesting server is not certified.\nServer name:", 0) == 0,
          "refusal page body", content);
  } else {
    check(title == "Search result", "unexpected page title", title);
    check(method < 2, "search page for another method");
    const std::string noWords = "no search parameters entered";
    const std::string results = "<CENTER><H1>Search result</H1></CENTER><p>\nSearching for ";
    // Without the operator switch there is no environment listing before the search.
    if (!debugAllowed) {
      check(content == noWords || content.rfind(results, 0) == 0, "unexpected page body",
            content);
    }
    if (content.find(results) != std::string::npos) checkResults(content, settingsOf(body));
  }
  return 0;
}
