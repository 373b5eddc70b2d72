#include "search/directory_walk.h"

#include <algorithm>

#include "cgi/html_escape.h"
#include "driver/search_settings.h"
#include "search/case_folding.h"
#include "search/document_matcher.h"

namespace {

constexpr std::size_t kLongestExtension = 255;

class Walk {
 public:
  Walk(const WordList& words, const ExtensionList& extensions, int extensionCount,
       const std::string& searchMode, platform::Output& out)
      : extensions_(extensions),
        extensionCount_(std::min<int>(extensionCount, static_cast<int>(extensions.size()))),
        matcher_(words, searchMode),
        out_(out) {}

  void run(const std::string& directory) {
    std::optional<platform::FileIdentity> start = platform::directoryIdentity(directory);
    if (start) descentPath_.push_back(*start);
    walk(directory);
  }

 private:
  void walk(const std::string& directory) {
    std::vector<platform::DirectoryEntry> entries;
    if (!platform::listDirectory(directory, entries)) return;
    for (const platform::DirectoryEntry& entry : entries) {
      if (out_.closed()) return;
      if (entry.isDirectory && entry.identity && !isOnDescentPath(*entry.identity)) {
        descentPath_.push_back(*entry.identity);
        walk(directory + entry.name + "\\");
        descentPath_.pop_back();
      }
      if (qualifies(entry.name)) offer(directory + entry.name);
    }
  }

  // A link that leads back to a directory on the way down would repeat that subtree
  // without end.
  bool isOnDescentPath(const platform::FileIdentity& identity) const {
    return std::find(descentPath_.begin(), descentPath_.end(), identity) != descentPath_.end();
  }

  bool qualifies(const std::string& name) const {
    std::string extension = extensionOf(name);
    upperAscii(extension);
    for (int i = 0; i < extensionCount_; ++i) {
      if (extension == extensions_[static_cast<std::size_t>(i)]) return true;
    }
    return false;
  }

  void offer(const std::string& path) {
    DocumentOutcome outcome = matcher_.examine(path);
    if (!outcome.opened) return;
    searchSettings.currentTarget =
        outcome.diagram ? searchSettings.diagramTarget : searchSettings.nonDiagramTarget;
    if (!outcome.linkText) return;
    std::string link = searchSettings.rootUrl +
                       path.substr(static_cast<std::size_t>(searchSettings.rootLength));
    std::replace(link.begin(), link.end(), '\\', '/');
    std::string line = "<LI><A HREF=\"";
    appendHtmlEscaped(line, link);
    line += "\" TARGET=\"";
    appendHtmlEscaped(line, searchSettings.currentTarget);
    line += "\">";
    line += *outcome.linkText;
    line += '\n';
    out_.write(line);
    ++searchSettings.hitCount;
  }

  const ExtensionList& extensions_;
  int extensionCount_;
  DocumentMatcher matcher_;
  platform::Output& out_;
  std::vector<platform::FileIdentity> descentPath_;
};

}  // namespace

std::string extensionOf(const std::string& name) {
  std::size_t dot = name.rfind('.');
  if (dot == std::string::npos) return std::string();
  return name.substr(dot, kLongestExtension);
}

void walkDirectory(std::string directory, const WordList& words,
                   const ExtensionList& extensions, int extensionCount,
                   std::string searchMode, platform::Output& out) {
  Walk walk(words, extensions, extensionCount, searchMode, out);
  walk.run(directory);
}
