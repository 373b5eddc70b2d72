// The result list of the search page, as the program has always written it:
//
//   <CENTER><H1>Search result</H1></CENTER><p>
//   Searching for <B>APPLE</B> or <B>PEAR</B> <p><UL>
//   <LI><A HREF="link" TARGET="target">title</A><BR>DESCRIPTION
//   ...
//   </UL>
//   Found <B>2</B> hits for <B>APPLE</B> or <B>PEAR</B>
//
// where the link is the root URL followed by the result's path (every "\" of the root
// URL turned into "/"; "#", "?" and "%" of the path written as %23, %3F and %25, so
// that the link leads to its document), HTML-escaped like the target; the title is
// written as the
// document holds it and the description upper-cased by foldUpper. Lines are written
// as they come, sixteen at a time (or once 64 KiB are held), so that a long result
// list reaches the reader while the search goes on.
#ifndef SITESEARCH_PAGE_RESULT_LIST_PAGE_H_
#define SITESEARCH_PAGE_RESULT_LIST_PAGE_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "search/search_result.h"
#include "search/query.h"
#include "search/search_words.h"

/// How a result becomes a link.
struct LinkRule {
  std::string rootUrl;           // put before each result's path
  std::string diagramTarget;     // target of documents with the diagram marker
  std::string nonDiagramTarget;  // target of all others
  /// UTF-8 page: the three above decoded leniently and written as UTF-8, each result's
  /// path percent-encoded, its title decoded and its description decoded and
  /// upper-cased (text/unicode_text.h upperDisplay).
  bool utf8 = false;
};

/// The words as the page shows them: "<B>" word "</B>" for each, joined by " " + mode
/// + " ", words and mode HTML-escaped. `words` ends at its first empty entry. With
/// `utf8`, the mode is decoded leniently and the words upper-cased by upperDisplay, both
/// written as UTF-8.
std::string searchDisplay(const WordList& words, const std::string& mode, bool utf8 = false);

/// The query of the visible-text mode as the page shows it: the positive terms as
/// searchDisplay shows words, a phrase in quotes outside the bold ("<B>LAZY CAT</B>"),
/// joined by " " + mode + " "; then each excluded term as " not <B>TERM</B>" (an
/// exclusion-only query begins with "not"). Upper-cased by the charset's rule: foldUpper
/// on the bytes, or with `utf8` each character's simple upper case, as UTF-8.
std::string queryDisplay(const std::vector<QueryTerm>& terms, const std::string& mode, bool utf8);

/// The lines before the results: the heading, "Searching for DISPLAY <p>", "<UL>".
void writeSearchHeader(platform::Output& out, std::string_view display);

class ResultListPage : public ResultSink {
 public:
  ResultListPage(platform::Output& out, const LinkRule& links);

  void accept(const SearchResult& result) override;
  bool closed() const override { return out_.closed(); }
  /// Writes the result lines still held (a search that failed half-way leaves on the
  /// page what it found).
  void flush();
  /// Flushes, then "</UL>" and the summary line for `hits` hits. A search that its
  /// time limit stopped (`stoppedAfter`: the limit as the operator wrote it) says so
  /// in a line before "</UL>".
  void writeSummary(std::int32_t hits, std::string_view display,
                    std::optional<std::string_view> stoppedAfter = std::nullopt);

 private:
  void appendLinkStart(const SearchResult& result);

  platform::Output& out_;
  bool utf8_;
  std::string rootUrl_;  // escaped, "\" turned into "/"
  std::string diagramTarget_, nonDiagramTarget_;  // escaped
  std::string pending_;  // result lines not yet written
  std::size_t pendingLines_ = 0;
};

/// The link text of a matching document as the result line writes it: its title (or
/// file name) + "</A>", then "<BR>" + its upper-cased description when it has one.
/// Decoded text (visible-text mode) is HTML-escaped, written for the page's charset
/// (on a Latin-1 page a character above U+00FF as "&#N;"), and followed by the excerpt
/// when there is one: "<BR><SMALL>" + excerpt + "</SMALL>", its terms in "<B>".
std::string linkText(const SearchResult& result, bool utf8Page = false);

/// Examines the one document at `path` for `words` under `searchMode`. When it could be
/// opened, `currentTarget` becomes `diagramTarget` or `nonDiagramTarget` by its diagram
/// marker. Returns the link text of a matching document.
std::optional<std::string> matchDocument(const std::string& path, const WordList& words,
                                         const std::string& searchMode,
                                         std::string& currentTarget,
                                         const std::string& diagramTarget,
                                         const std::string& nonDiagramTarget);

#endif  // SITESEARCH_PAGE_RESULT_LIST_PAGE_H_
