#include "page/result_list_page.h"

#include <algorithm>

#include "search/document_matcher.h"
#include "text/case_folding.h"
#include "text/html_escape.h"
#include "text/percent_encoding.h"

namespace {

// Result lines are written this many at a time, or once they hold this many bytes.
constexpr std::size_t kLinesPerWrite = 16;
constexpr std::size_t kBytesPerWrite = 64 * 1024;

void appendFolded(std::string& out, std::string_view text) {
  const std::size_t start = out.size();
  out += text;
  foldUpper(out.data() + start, text.size());
}

// A title or description, held or read from the document, to `write` in pieces; the
// description upper-cased.
template <typename Write>
void produceText(std::string_view held, const LongText* long_, bool folded, Write&& write) {
  std::string piece;
  auto emit = [&](std::string_view text) {
    if (!folded) {
      write(text);
      return;
    }
    piece.clear();
    appendFolded(piece, text);
    write(std::string_view(piece));
  };
  if (long_) {
    long_->produce(emit);
  } else {
    emit(held);
  }
}

}  // namespace

std::string linkPath(const LinkRule& links, std::string_view path) {
  if (links.encodeWholePath) return percentEncodePath(path);
  // A browser cuts the link at "#" or "?", and the server decodes "%" escapes in it.
  std::string out;
  out.reserve(path.size());
  for (char c : path) {
    if (c == '#') {
      out += "%23";
    } else if (c == '?') {
      out += "%3F";
    } else if (c == '%') {
      out += "%25";
    } else {
      out += c;
    }
  }
  return out;
}

std::string resultLink(const LinkRule& links, std::string_view path) {
  std::string url = links.rootUrl;
  std::replace(url.begin(), url.end(), '\\', '/');
  return url + linkPath(links, path);
}

std::string searchDisplay(const WordList& words, const std::string& mode) {
  std::string display;
  bool first = true;
  for (const std::string& word : words) {
    if (word.empty()) break;
    if (!first) {
      display += ' ';
      appendHtmlEscaped(display, mode);
      display += ' ';
    }
    display += "<B>";
    appendHtmlEscaped(display, word);
    display += "</B>";
    first = false;
  }
  return display;
}

ResultListPage::ResultListPage(platform::Output& out, const LinkRule& links)
    : out_(out), links_(links) {
  std::string rootUrl = links.rootUrl;
  std::replace(rootUrl.begin(), rootUrl.end(), '\\', '/');
  appendHtmlEscaped(rootUrl_, rootUrl);
  appendHtmlEscaped(diagramTarget_, links.diagramTarget);
  appendHtmlEscaped(nonDiagramTarget_, links.nonDiagramTarget);
}

void writeSearchHeader(platform::Output& out, std::string_view display) {
  out.write("<CENTER><H1>Search result</H1></CENTER><p>\n");
  std::string line = "Searching for ";
  line += display;
  line += " <p>";
  out.write(line);
  out.write("<UL>\n");
}

void ResultListPage::appendLinkStart(const SearchResult& result) {
  pending_ += "<LI><A HREF=\"";
  pending_ += rootUrl_;
  appendHtmlEscaped(pending_, linkPath(links_, result.path));
  pending_ += "\" TARGET=\"";
  pending_ += result.diagram ? diagramTarget_ : nonDiagramTarget_;
  pending_ += "\">";
}

void ResultListPage::accept(const SearchResult& result) {
  appendLinkStart(result);
  if (result.longTitle || result.longDescription) {
    // Megabytes of link text go straight out, in pieces.
    flush();
    auto write = [this](std::string_view text) { out_.write(text); };
    produceText(result.title, result.longTitle, false, write);
    out_.write("</A>");
    if (result.hasDescription) {
      out_.write("<BR>");
      produceText(result.description, result.longDescription, true, write);
    }
  } else {
    pending_ += result.title;
    pending_ += "</A>";
    if (result.hasDescription) {
      pending_ += "<BR>";
      appendFolded(pending_, result.description);
    }
  }
  pending_ += '\n';
  if (++pendingLines_ >= kLinesPerWrite || pending_.size() >= kBytesPerWrite) flush();
}

void ResultListPage::flush() {
  if (!pending_.empty()) out_.write(pending_);
  pending_.clear();
  pendingLines_ = 0;
}

void ResultListPage::writeSummary(std::int32_t hits, std::string_view display,
                                  std::optional<std::string_view> stoppedAfter) {
  flush();
  if (stoppedAfter) {
    std::string line = "<B>Search stopped after ";
    appendHtmlEscaped(line, *stoppedAfter);
    line += " s: the results are incomplete</B>\n";
    out_.write(line);
  }
  out_.write("</UL>\n");
  if (hits != 0) {
    std::string line = "Found <B>" + std::to_string(hits) + "</B> hits for ";
    line += display;
    out_.write(line);
  } else {
    out_.write("<B>No hits found</B> !!!\n");
  }
}

std::string linkText(const SearchResult& result) {
  std::string text;
  auto append = [&text](std::string_view piece) { text += piece; };
  produceText(result.title, result.longTitle, false, append);
  text += "</A>";
  if (result.hasDescription) {
    text += "<BR>";
    produceText(result.description, result.longDescription, true, append);
  }
  return text;
}

std::optional<std::string> matchDocument(const std::string& path, const WordList& words,
                                         const std::string& searchMode,
                                         std::string& currentTarget,
                                         const std::string& diagramTarget,
                                         const std::string& nonDiagramTarget) {
  DocumentMatcher matcher(words, searchMode);
  DocumentOutcome outcome = matcher.examine(path);
  if (outcome.opened) currentTarget = outcome.diagram ? diagramTarget : nonDiagramTarget;
  if (!outcome.matched) return std::nullopt;
  return linkText(outcome.result());
}
