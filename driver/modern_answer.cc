#include "driver/modern_answer.h"

#include "page/json_answer.h"
#include "page/modern_page.h"
#include "page/paging.h"
#include "search/query.h"
#include "text/utf8.h"

namespace {

// Bytes of a title or description that the modern writers show: enough for any title a
// reader wants to read, and a bound on what a page of megabyte titles holds.
constexpr std::size_t kShownTextBytes = 4096;

// A title or description of UTF-8, at most kShownTextBytes of it: where that cuts a
// character, the part of it before the cut is left out too.
std::string shownUtf8(std::string bytes) {
  if (bytes.size() <= kShownTextBytes) return bytes;
  std::size_t keep = kShownTextBytes;
  for (std::size_t back = 1; back <= 3; ++back) {
    const auto c = static_cast<unsigned char>(bytes[kShownTextBytes - back]);
    if ((c & 0xC0) == 0x80) continue;  // a continuation byte
    const std::size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    if (length > back) keep = kShownTextBytes - back;
    break;
  }
  bytes.resize(keep);
  return bytes;
}

constexpr std::string_view kLogPrefix = "sitesearch: ";

QueryView queryView(const std::string& searchString, const std::string& mode, bool visibleText,
                    bool utf8Site) {
  QueryView query;
  query.searchString = siteTextAsUtf8(searchString, utf8Site);
  query.mode = siteTextAsUtf8(mode, utf8Site);
  if (visibleText) {
    for (const QueryTerm& term : parseQuery(searchString)) {
      std::string text = siteTextAsUtf8(term.text, utf8Site);
      if (term.excluded) {
        query.excluded.push_back(std::move(text));
        query.excludedPhrase.push_back(term.isPhrase);
      } else if (term.isPhrase) {
        query.phrases.push_back(std::move(text));
      } else {
        query.terms.push_back(std::move(text));
      }
    }
    return query;
  }
  // The default matching: words between blanks, as typed.
  std::size_t start = 0;
  while (start < searchString.size()) {
    std::size_t end = searchString.find(' ', start);
    if (end == std::string::npos) end = searchString.size();
    if (end > start) query.terms.push_back(siteTextAsUtf8(searchString.substr(start, end - start), utf8Site));
    start = end + 1;
  }
  return query;
}

// The request's parameters for the form and the pager links; a format=json that the
// operator does not honour is left out, as if the request had not sent it.
std::vector<KeptParameter> keptParameters(const CgiRequest& request, bool utf8Site, bool jsonAllowed) {
  std::vector<KeptParameter> kept;
  for (std::int32_t i = 0; i < request.getParameterCount(); ++i) {
    const std::string entry = request.parameterAt(i);
    const std::size_t equals = entry.find('=');
    if (equals == std::string::npos || equals == 0) continue;
    const std::string name = entry.substr(0, equals), value = entry.substr(equals + 1);
    if (!jsonAllowed && name == "format" && value == "json") continue;
    KeptParameter parameter{siteTextAsUtf8(name, utf8Site), siteTextAsUtf8(value, utf8Site)};
    if (!utf8Site) {
      parameter.sentName = name;
      parameter.sentValue = value;
    }
    kept.push_back(std::move(parameter));
  }
  return kept;
}

}  // namespace

bool jsonAnswerRequested(const CgiRequest& request, const OperatorSettings& operatorSettings) {
  return operatorSettings.jsonAllowed && lookupParameter(request, "format=") == "json";
}

std::string siteTextAsUtf8(std::string_view bytes, bool utf8Site) {
  if (utf8Site) return toUtf8(bytes);
  std::string text;
  text.reserve(bytes.size());
  for (char c : bytes) appendUtf8(text, windows1252Char(static_cast<unsigned char>(c)));
  return text;
}

ResultView emptyView(const CgiRequest& request, const OperatorSettings& operatorSettings) {
  const bool utf8 = operatorSettings.utf8;
  ResultView view;
  view.query = queryView(lookupParameter(request, "searchstring=").value_or(""),
                         lookupParameter(request, "search=").value_or("or"),
                         operatorSettings.visibleText, utf8);
  view.pageSize = static_cast<std::size_t>(operatorSettings.pageSize);
  view.kept = keptParameters(request, utf8, operatorSettings.jsonAllowed);
  view.actionUrl = siteTextAsUtf8(platform::environmentVariable("SCRIPT_NAME").value_or(""), utf8);
  view.settings.lang = operatorSettings.language;
  // A site in the default charset reads the request's bytes as its own characters:
  // the form sends them so, as that site's own forms do (browsers take the label for
  // the Windows superset of Latin-1, whose characters the page shows for those bytes).
  if (!utf8) view.settings.formCharset = "ISO-8859-1";
  if (!operatorSettings.stylesheet.empty()) view.settings.stylesheet = operatorSettings.stylesheet;
  return view;
}

void addResults(ResultView& view, CollectedPage& page, const LinkRule& links,
                const OperatorSettings& operatorSettings) {
  const bool utf8 = operatorSettings.utf8;
  view.total = page.total;
  view.page = page.slice.page;
  view.pages = page.slice.pages;
  for (std::size_t i = 0; i < page.results.size(); ++i) {
    const CollectedResult& result = page.results[i];
    // Decoded text is UTF-8 already; the document's own bytes are read by the site's charset.
    auto text = [&](std::string bytes) {
      return result.decodedText ? toUtf8(bytes) : siteTextAsUtf8(bytes, utf8);
    };
    ResultEntry entry;
    entry.url = siteTextAsUtf8(resultLink(links, result.path), utf8);
    // One byte more than is shown tells whether the text was cut.
    const auto shown = [&](std::string bytes) {
      return utf8 || result.decodedText ? shownUtf8(std::move(bytes)) : bytes.substr(0, kShownTextBytes);
    };
    entry.title = text(shown(result.titleText(kShownTextBytes + 1)));
    if (result.hasDescription) entry.description = text(shown(result.descriptionText(kShownTextBytes + 1)));
    entry.excerpt = toUtf8(result.excerpt);
    for (const ExcerptHighlight& h : result.highlights) entry.highlights.push_back({h.start, h.length});
    entry.target = siteTextAsUtf8(result.diagram ? links.diagramTarget : links.nonDiagramTarget, utf8);
    entry.score = page.scores[i];
    view.results.push_back(std::move(entry));
  }
}

void writeModernAnswer(platform::Output& out, const ResultView& view, bool json,
                       const OperatorSettings& operatorSettings) {
  if (json) {
    out.write(kJsonHeader);
    out.write(jsonAnswer(view));
    return;
  }
  RenderedPage rendered = renderModernPage(view, operatorSettings.templatePath);
  if (!rendered.error.empty()) {
    std::string_view line = rendered.error;
    if (line.substr(0, kLogPrefix.size()) == kLogPrefix) line.remove_prefix(kLogPrefix.size());
    platform::logError(line);
  }
  out.write(kModernPageHeader);
  out.write(rendered.html);
}
