#include "page/result_list_page.h"

#include <algorithm>

#include "search/document_matcher.h"
#include "text/case_folding.h"
#include "text/html_escape.h"
#include "text/percent_encoding.h"
#include "text/unicode_text.h"
#include "text/utf8.h"

namespace {

// Result lines are written this many at a time, or once they hold this many bytes.
constexpr std::size_t kLinesPerWrite = 16;
constexpr std::size_t kBytesPerWrite = 64 * 1024;

void appendFolded(std::string& out, std::string_view text) {
  const std::size_t start = out.size();
  out += text;
  foldUpper(out.data() + start, text.size());
}

// How a title or description is written: the document's bytes as they are, upper-cased
// by foldUpper, or (UTF-8) decoded, and upper-cased by each character's capital.
enum class TextForm { kBytes, kFolded, kUtf8, kUpperUtf8 };

TextForm titleForm(bool utf8) { return utf8 ? TextForm::kUtf8 : TextForm::kBytes; }
TextForm descriptionForm(bool utf8) { return utf8 ? TextForm::kUpperUtf8 : TextForm::kFolded; }

void appendInForm(std::string& out, std::string_view text, TextForm form) {
  switch (form) {
    case TextForm::kBytes: out += text; break;
    case TextForm::kFolded: appendFolded(out, text); break;
    case TextForm::kUtf8: out += toUtf8(text); break;
    case TextForm::kUpperUtf8: out += upperDisplay(text); break;
  }
}

// A title or description, held or read from the document, to `write` in pieces. A
// UTF-8 sequence that a piece cuts short waits for the next piece.
template <typename Write>
void produceText(std::string_view held, const LongText* long_, TextForm form, Write&& write) {
  if (!long_) {
    if (form == TextForm::kBytes) {
      write(held);
      return;
    }
    std::string text;
    appendInForm(text, held, form);
    write(std::string_view(text));
    return;
  }
  std::string piece, waiting;
  const bool decoded = form == TextForm::kUtf8 || form == TextForm::kUpperUtf8;
  long_->produce([&](std::string_view text) {
    piece.clear();
    if (decoded) {
      waiting += text;
      const std::size_t cut = waiting.size() - unfinishedTail(
          reinterpret_cast<const unsigned char*>(waiting.data()), waiting.size());
      appendInForm(piece, std::string_view(waiting).substr(0, cut), form);
      waiting.erase(0, cut);
    } else {
      appendInForm(piece, text, form);
    }
    write(std::string_view(piece));
  });
  if (!waiting.empty()) {
    piece.clear();
    appendInForm(piece, waiting, form);
    write(std::string_view(piece));
  }
}

// Decoded text (valid UTF-8) as the page writes it: HTML-escaped, upper-cased by the
// charset's rule when `upper`; on a Latin-1 page, each character above U+00FF as a
// numeric reference. `marks` (code points, ascending) are put in bold.
void appendDecoded(std::string& out, std::string_view text, bool utf8Page, bool upper,
                   const std::vector<ExcerptHighlight>* marks = nullptr) {
  std::string upperText;
  if (upper && utf8Page) {
    upperText = upperDisplay(text);
    text = upperText;
  }
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t mark = 0, index = 0;
  bool bold = false;
  for (std::size_t i = 0; i < text.size();) {
    if (marks) {
      if (bold && index >= (*marks)[mark].start + (*marks)[mark].length) {
        out += "</B>";
        bold = false;
        ++mark;
      }
      if (!bold && mark < marks->size() && index == (*marks)[mark].start && (*marks)[mark].length > 0) {
        out += "<B>";
        bold = true;
      }
    }
    // A run of ASCII that needs no escape, up to where the next mark begins or ends, is
    // written as it stands (upper-cased on a Latin-1 page).
    std::size_t edge = text.size();
    if (marks && (bold || mark < marks->size())) {
      const std::size_t next = bold ? (*marks)[mark].start + (*marks)[mark].length : (*marks)[mark].start;
      edge = next > index ? std::min(edge, i + (next - index)) : i;
    }
    std::size_t run = i;
    while (run < edge && bytes[run] < 0x80 && bytes[run] != '&' && bytes[run] != '<' && bytes[run] != '>' &&
           bytes[run] != '"') {
      ++run;
    }
    if (run > i) {
      if (upper && !utf8Page) {
        for (std::size_t k = i; k < run; ++k) out.push_back(static_cast<char>(foldedByte(bytes[k])));
      } else {
        out.append(text.substr(i, run - i));
      }
      index += run - i;
      i = run;
      continue;
    }
    const DecodedChar c = decodeLenient(bytes + i, text.size() - i);
    const std::string_view raw = text.substr(i, c.length);
    i += c.length;
    ++index;
    if (utf8Page) {
      appendHtmlEscaped(out, raw);
    } else if (c.codePoint <= 0xFF) {
      const char byte = static_cast<char>(upper ? foldedByte(static_cast<unsigned char>(c.codePoint)) : c.codePoint);
      appendHtmlEscaped(out, std::string_view(&byte, 1));
    } else {
      out += "&#" + std::to_string(static_cast<std::uint32_t>(c.codePoint)) + ";";
    }
  }
  if (bold) out += "</B>";
}

// The title, description and excerpt of a result whose texts are decoded.
void appendDecodedLinkText(std::string& out, const SearchResult& result, bool utf8Page) {
  appendDecoded(out, result.title, utf8Page, false);
  out += "</A>";
  if (result.hasDescription) {
    out += "<BR>";
    appendDecoded(out, result.description, utf8Page, true);
  }
  if (!result.excerpt.empty()) {
    out += "<BR><SMALL>";
    appendDecoded(out, result.excerpt, utf8Page, false, result.highlights);
    out += "</SMALL>";
  }
}

}  // namespace

namespace {

// The bytes of a path that would make its link lead elsewhere, and what they become: a
// browser cuts the link at "#" or "?", and the server decodes "%" escapes in it.
bool isLinkBreaker(char c) { return c == '#' || c == '?' || c == '%'; }

const char* escapeOfLinkBreaker(char c) { return c == '#' ? "%23" : c == '?' ? "%3F" : "%25"; }

// The path of a link as the default mode writes it, with `appendPiece` for each run of
// plain bytes (escaped or not, as the caller wants).
template <typename AppendPiece>
void appendDefaultLinkPath(std::string& out, std::string_view path, AppendPiece&& appendPiece) {
  std::size_t done = 0;
  for (std::size_t at = 0; at < path.size(); ++at) {
    if (!isLinkBreaker(path[at])) continue;
    appendPiece(out, path.substr(done, at - done));
    out += escapeOfLinkBreaker(path[at]);
    done = at + 1;
  }
  appendPiece(out, path.substr(done));
}

}  // namespace

std::string linkPath(const LinkRule& links, std::string_view path) {
  if (links.utf8) return percentEncodePath(path);
  std::string out;
  appendDefaultLinkPath(out, path, [](std::string& into, std::string_view piece) { into += piece; });
  return out;
}

std::string resultLink(const LinkRule& links, std::string_view path) {
  std::string url = links.rootUrl;
  std::replace(url.begin(), url.end(), '\\', '/');
  return url + linkPath(links, path);
}

std::string queryDisplay(const std::vector<QueryTerm>& terms, const std::string& mode, bool utf8) {
  auto shown = [utf8](const QueryTerm& term) {
    std::string text;
    if (utf8) {
      text = upperDisplay(toUtf8(term.text));
    } else {
      text = term.text;
      foldUpper(text.data(), text.size());
      upperAscii(text);
    }
    std::string out = term.isPhrase ? "\"<B>" : "<B>";
    appendHtmlEscaped(out, text);
    out += term.isPhrase ? "</B>\"" : "</B>";
    return out;
  };
  std::string display;
  for (const QueryTerm& term : terms) {
    if (term.excluded) continue;
    if (!display.empty()) {
      display += ' ';
      appendHtmlEscaped(display, utf8 ? toUtf8(mode) : mode);
      display += ' ';
    }
    display += shown(term);
  }
  for (const QueryTerm& term : terms) {
    if (!term.excluded) continue;
    if (!display.empty()) display += ' ';
    display += "not " + shown(term);
  }
  return display;
}

std::string searchDisplay(const WordList& words, const std::string& mode, bool utf8) {
  std::string display;
  bool first = true;
  for (const std::string& word : words) {
    if (word.empty()) break;
    if (!first) {
      display += ' ';
      appendHtmlEscaped(display, utf8 ? toUtf8(mode) : mode);
      display += ' ';
    }
    display += "<B>";
    appendHtmlEscaped(display, utf8 ? upperDisplay(word) : word);
    display += "</B>";
    first = false;
  }
  return display;
}

ResultListPage::ResultListPage(platform::Output& out, const LinkRule& links)
    : out_(out), links_(links), utf8_(links.utf8) {
  auto fromOutside = [this](const std::string& text) { return utf8_ ? toUtf8(text) : text; };
  std::string rootUrl = fromOutside(links.rootUrl);
  std::replace(rootUrl.begin(), rootUrl.end(), '\\', '/');
  appendHtmlEscaped(rootUrl_, rootUrl);
  appendHtmlEscaped(diagramTarget_, fromOutside(links.diagramTarget));
  appendHtmlEscaped(nonDiagramTarget_, fromOutside(links.nonDiagramTarget));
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
  if (links_.utf8) {
    appendHtmlEscaped(pending_, percentEncodePath(result.path));
  } else {
    // Every matching document comes through here: escaped as it is appended.
    appendDefaultLinkPath(pending_, result.path,
                          [](std::string& into, std::string_view piece) { appendHtmlEscaped(into, piece); });
  }
  pending_ += "\" TARGET=\"";
  pending_ += result.diagram ? diagramTarget_ : nonDiagramTarget_;
  pending_ += "\">";
}

void ResultListPage::accept(const SearchResult& result) {
  appendLinkStart(result);
  if (result.decodedText) {
    appendDecodedLinkText(pending_, result, utf8_);
  } else if (result.longTitle || result.longDescription) {
    // Megabytes of link text go straight out, in pieces.
    flush();
    auto write = [this](std::string_view text) { out_.write(text); };
    produceText(result.title, result.longTitle, titleForm(utf8_), write);
    out_.write("</A>");
    if (result.hasDescription) {
      out_.write("<BR>");
      produceText(result.description, result.longDescription, descriptionForm(utf8_), write);
    }
  } else {
    appendInForm(pending_, result.title, titleForm(utf8_));
    pending_ += "</A>";
    if (result.hasDescription) {
      pending_ += "<BR>";
      appendInForm(pending_, result.description, descriptionForm(utf8_));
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

std::string linkText(const SearchResult& result, bool utf8Page) {
  std::string text;
  if (result.decodedText) {
    appendDecodedLinkText(text, result, utf8Page);
    return text;
  }
  auto append = [&text](std::string_view piece) { text += piece; };
  produceText(result.title, result.longTitle, TextForm::kBytes, append);
  text += "</A>";
  if (result.hasDescription) {
    text += "<BR>";
    produceText(result.description, result.longDescription, TextForm::kFolded, append);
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
