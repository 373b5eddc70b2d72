/*
 * Turns a ResultView into an HTML page in two stages: pageData() copies the view into a tree of
 * Mustache values, then a template is rendered against that tree. Text from the view is repaired
 * to valid UTF-8 on the way in, and numbers are stored as strings. renderModernPage() tries the
 * caller's template file first and falls back to the built-in template when reading, parsing or
 * rendering fails or the output is empty. The one thing kept between calls is the parsed built-in
 * template, held separately by each thread.
 */
#include "page/modern_page.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <kainjow/mustache.hpp>
#include <string_view>

#include "page/page_text.h"

namespace {

namespace mustache = kainjow::mustache;
using mustache::data;

// A template larger than this is refused: a result page template is a few KiB.
constexpr std::size_t kMaxTemplateBytes = 1 << 20;
// Page links shown on each side of the current page, besides the first and the last.
constexpr std::size_t kPagerReach = 2;

// Partials are turned off: a `{{>name}}` tag would otherwise take the value of a
// variable of that name (a document title, say) as template text.
class ContextWithoutPartials : public mustache::context<std::string> {
 public:
  explicit ContextWithoutPartials(const data* root) : context(root) {}
  // A null result tells the library that no such partial exists, so the tag adds nothing to the
  // page.
  const data* get_partial(const std::string&) const override { return nullptr; }
};

// The ranges are spelled out so that the locale has no say, and bytes of 0x80 and above are always
// escaped.
bool unreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         c == '-' || c == '.' || c == '_' || c == '*';
}

// application/x-www-form-urlencoded, as a browser writes a submitted form.
void appendFormEncoded(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (char ch : text) {
    // Where char is signed, a byte such as 0xC3 would be negative and index outside kHex. As
    // unsigned it gives 12 and 3, written as %C3.
    const auto c = static_cast<unsigned char>(ch);
    if (unreserved(c)) {
      out += ch;
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
}

// Returns -1 for anything that is not a hex digit, which shownUrl() tests before it combines two
// digits.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The link as a reader would like to read it: percent escapes decoded, when what they
// give is text; otherwise the link as it is.
std::string shownUrl(const std::string& url) {
  std::string decoded;
  for (std::size_t i = 0; i < url.size(); ++i) {
    // A percent sign without two hex digits after it is copied as it stands. "%C3%A9" becomes the
    // two bytes of one accented letter.
    if (url[i] == '%' && i + 2 < url.size() && hexValue(url[i + 1]) >= 0 &&
        hexValue(url[i + 2]) >= 0) {
      decoded += static_cast<char>(hexValue(url[i + 1]) * 16 + hexValue(url[i + 2]));
      // With the loop's own increment this passes the whole escape. Decoded output is not scanned
      // again, so "%2541" gives "%41" and not "A".
      i += 2;
    } else {
      decoded += url[i];
    }
  }
  // A decoded control character, such as the line feed from "%0A", makes the whole link fall back
  // to its escaped form.
  for (char c : decoded) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return url;
  }
  // repairUtf8() leaves valid UTF-8 unchanged, so equality here is the validity test. A link with
  // "%FF" is therefore shown undecoded.
  return repairUtf8(decoded) == decoded ? decoded : url;
}

// Rebuilds the current request as a link to another page. With the action URL "/s", one kept
// parameter q of value "a b" and number 3, the result is "/s?q=a+b&page=3"; if the action URL
// already has a question mark, the first separator is an ampersand.
std::string pageUrl(const ResultView& view, std::size_t number) {
  std::string url = view.actionUrl;
  char separator = url.find('?') == std::string::npos ? '?' : '&';
  const auto add = [&](std::string_view name, std::string_view value) {
    url += separator;
    separator = '&';
    appendFormEncoded(url, name);
    url += '=';
    appendFormEncoded(url, value);
  };
  // The old page number is dropped so that the one added below is the only one from this list. The
  // sent pair is used when either half of it is non-empty, otherwise the plain name and value.
  for (const KeptParameter& p : view.kept) {
    if (p.name == "page") continue;
    if (p.sentName.empty() && p.sentValue.empty()) {
      add(p.name, p.value);
    } else {
      add(p.sentName, p.sentValue);
    }
  }
  add("page", std::to_string(number));
  // The encoded parameters are plain ASCII, so this repair can only change bytes that came from
  // the action URL.
  return repairUtf8(url);
}

data pageLink(const ResultView& view, std::size_t number) {
  data link;
  link.set("number", std::to_string(number));
  link.set("url", pageUrl(view, number));
  link.set("current", number == view.page);
  // Set even though it is false: Mustache looks up a missing name in the enclosing data, so each
  // link answers for itself.
  link.set("gap", false);
  return link;
}

// First, last, and the pages near the current one; a gap stands for two or more pages
// left out (a single one is shown instead).
data pagerData(const ResultView& view) {
  const std::size_t pages = view.pages, current = view.page;
  // The comparison comes before the subtraction because the numbers are unsigned; pages 1 to 3
  // simply start the window at 1.
  const std::size_t low = current > kPagerReach + 1 ? current - kPagerReach : 1;
  const std::size_t high = std::min(pages, current + kPagerReach);
  data links{data::type::list};
  std::size_t shown = 0;
  const auto showUpTo = [&](std::size_t number) {
    for (std::size_t n = shown + 1; n <= number; ++n) links.push_back(pageLink(view, n));
    shown = number;
  };
  // Pages shown+1 to next-1 are the ones that would be left out. After page 1, a window starting
  // at 3 leaves only page 2, so no gap is made and the next showUpTo() fills it in.
  const auto gapTo = [&](std::size_t next) {
    if (next > shown + 2) {
      data gap;
      gap.set("gap", true);
      links.push_back(gap);
      shown = next - 1;
    }
  };
  // For page 10 of 20 the window is 8 to 12, and these steps give 1, gap, 8 9 10 11 12, gap, 20.
  // The order matters, since each step continues from the last page shown; near either end the
  // steps overlap and add nothing twice.
  showUpTo(1);
  gapTo(low);
  showUpTo(high);
  gapTo(pages);
  showUpTo(pages);

  data pager;
  pager.set("links", links);
  // At the first or last page the key is left out, so a template section for that link has nothing
  // to render.
  if (current > 1) pager.set("previous", pageLink(view, current - 1));
  if (current < pages) pager.set("next", pageLink(view, current + 1));
  return pager;
}

data queryPart(std::string joiner, std::string text) {
  data part;
  part.set("joiner", std::move(joiner));
  part.set("text", std::move(text));
  return part;
}

// The query as the reader wrote it: words, phrases in quotes, exclusions after "not".
data queryParts(const QueryView& query, std::string& display) {
  const std::string between = query.mode == "and" ? " and " : " or ";
  data parts{data::type::list};
  bool first = true;
  const auto add = [&](const std::string& joiner, const std::string& text) {
    parts.push_back(queryPart(joiner, text));
    display += joiner + text;
    first = false;
  };
  for (const std::string& term : query.terms) add(first ? "" : between, repairUtf8(term));
  for (const std::string& phrase : query.phrases) {
    add(first ? "" : between, "\"" + repairUtf8(phrase) + "\"");
  }
  for (std::size_t i = 0; i < query.excluded.size(); ++i) {
    const std::string term = repairUtf8(query.excluded[i]);
    // excludedPhrase runs parallel to excluded; an entry beyond its end counts as a single word
    // and gets no quotes.
    const bool phrase = i < query.excludedPhrase.size() && query.excludedPhrase[i];
    add(first ? "not " : ", not ", phrase ? "\"" + term + "\"" : term);
  }
  return parts;
}

data modeOption(const std::string& value, const std::string& label, bool selected) {
  data option;
  option.set("value", value);
  option.set("label", label);
  option.set("selected", selected);
  return option;
}

// Exactly one option is selected: an empty or unknown mode counts as "or", in line with
// queryParts().
data modeOptions(const std::string& mode) {
  data modes{data::type::list};
  modes.push_back(modeOption("or", "any word", mode != "and"));
  modes.push_back(modeOption("and", "all words", mode == "and"));
  return modes;
}

// The runs joined in order give back the whole excerpt, so a template can print them one after
// another and mark only the highlighted ones.
data excerptData(const std::string& excerpt, const std::vector<Highlight>& highlights) {
  data runs{data::type::list};
  for (ExcerptRun& run : excerptRuns(excerpt, highlights)) {
    data item;
    item.set("text", std::move(run.text));
    item.set("marked", run.marked);
    runs.push_back(item);
  }
  return runs;
}

data resultData(const ResultEntry& entry, std::size_t position) {
  // The repaired copies are made first because later values depend on them: the shown link is
  // decoded from the repaired URL, and highlights are placed by code points of the repaired
  // excerpt.
  const std::string url = repairUtf8(entry.url);
  const std::string shown = shownUrl(url);
  const std::string title = repairUtf8(entry.title);
  const std::string description = repairUtf8(entry.description);
  const std::string excerpt = repairUtf8(entry.excerpt);
  const std::string target = repairUtf8(entry.target);
  char score[32];
  // snprintf() stays within the buffer, so a very large score is cut at 31 characters.
  std::snprintf(score, sizeof score, "%.4f", entry.score);

  data result;
  result.set("position", std::to_string(position));
  result.set("url", url);
  result.set("shownUrl", shown);
  result.set("title", title.empty() ? shown : title);  // a link needs a name
  result.set("description", description);
  result.set("hasDescription", !description.empty());
  result.set("excerpt", excerpt);
  result.set("hasExcerpt", !excerpt.empty());
  result.set("excerptRuns", excerptData(excerpt, entry.highlights));
  result.set("target", target);
  result.set("hasTarget", !target.empty());
  result.set("score", std::string(score));
  return result;
}

data pageData(const ResultView& view) {
  const QueryView& query = view.query;
  const bool hasQuery = !query.terms.empty() || !query.phrases.empty() || !query.excluded.empty();
  // Position of the page's first result, counted from 1 over all results: page 3 with a page size
  // of 10 starts at 21. The page number must be at least 1, or the unsigned subtraction wraps.
  const std::size_t first = view.pageSize == 0 ? 1 : (view.page - 1) * view.pageSize + 1;

  data page;
  const std::string lang = repairUtf8(view.settings.lang);
  page.set("lang", lang.empty() ? "en" : lang);
  // The setting may be unset or empty; either way the key stays out of the tree.
  if (view.settings.stylesheet && !view.settings.stylesheet->empty()) {
    page.set("stylesheet", repairUtf8(*view.settings.stylesheet));
  }
  page.set("actionUrl", repairUtf8(view.actionUrl));
  page.set("formCharset", repairUtf8(view.settings.formCharset));
  page.set("searchString", repairUtf8(query.searchString));
  page.set("mode", repairUtf8(query.mode));
  page.set("modes", modeOptions(query.mode));

  data hidden{data::type::list};
  for (const KeptParameter& p : view.kept) {
    // Leaving out the page number keeps a newly submitted form from carrying the old one. The
    // search text is skipped here too, while pageUrl() keeps it because a link has no input field
    // to supply it.
    if (p.name == "searchstring" || p.name == "search" || p.name == "page") continue;
    data field;
    field.set("name", repairUtf8(p.name));
    field.set("value", repairUtf8(p.value));
    hidden.push_back(field);
  }
  page.set("hidden", hidden);

  std::string display;
  // This call fills `display`, so it must come before the line that stores it.
  page.set("queryParts", queryParts(query, display));
  page.set("queryDisplay", display);
  page.set("hasQuery", hasQuery);
  page.set("total", std::to_string(view.total));
  page.set("totalText", view.total == 1 ? std::string("1 result")
                                        : std::to_string(view.total) + " results");
  page.set("oneResult", view.total == 1);
  page.set("hasResults", !view.results.empty());
  // Without a query neither this nor hasResults need be set, and a page past the end can have a
  // total above zero with an empty result list.
  page.set("noResults", hasQuery && view.total == 0);
  page.set("page", std::to_string(view.page));
  page.set("pages", std::to_string(view.pages));
  page.set("pageSize", std::to_string(view.pageSize));
  page.set("first", std::to_string(first));
  // Seven results starting at 21 end at 27. With no results there is nothing to subtract, and last
  // equals first.
  page.set("last", std::to_string(first + view.results.size() - (view.results.empty() ? 0 : 1)));
  page.set("incomplete", view.incomplete);

  data results{data::type::list};
  for (std::size_t i = 0; i < view.results.size(); ++i) {
    results.push_back(resultData(view.results[i], first + i));
  }
  page.set("results", results);
  // pagerData() runs only when there are at least two pages; otherwise the template finds no pager
  // at all.
  if (view.pages > 1) page.set("pager", pagerData(view));
  return page;
}

// One line, whatever the path or the library's message holds.
std::string oneLine(std::string text) {
  for (char& c : text) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return text;
}

bool readTemplate(const std::string& path, std::string& source, std::string& reason) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    reason = std::strerror(errno);
    return false;
  }
  source.clear();
  char buffer[16384];
  std::size_t got;
  // Stopping just past the limit bounds the memory used to the limit plus one buffer, however
  // large the file is. A file of exactly the limit is accepted.
  while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
    source.append(buffer, got);
    if (source.size() > kMaxTemplateBytes) break;
  }
  // The error state and errno are read before fclose(), which ends the stream and may change
  // errno.
  const bool failed = std::ferror(file) != 0;
  if (failed) reason = std::strerror(errno);
  std::fclose(file);
  if (failed) return false;
  if (source.size() > kMaxTemplateBytes) {
    reason = "larger than " + std::to_string(kMaxTemplateBytes) + " bytes";
    return false;
  }
  return true;
}

// Renders with `tmpl`; false with the library's reason when it did not parse or render.
bool render(mustache::mustache& tmpl, const data& page, std::string& html, std::string& reason) {
  // Validity is tested twice: the first test skips a template that did not parse, the second also
  // catches an error raised while rendering.
  if (tmpl.is_valid()) {
    ContextWithoutPartials context{&page};
    html = tmpl.render(context);
  }
  if (!tmpl.is_valid()) {
    reason = tmpl.error_message();
    return false;
  }
  return true;
}

// Renders the built-in template, parsed once per thread: parsing it costs several times
// what rendering does. A render that failed leaves its error in the parsed template, so
// that one is parsed again.
void renderBuiltIn(const data& page, std::string& html) {
  // Rendering can store an error in the object, so threads must not share one; thread_local gives
  // each its own.
  thread_local mustache::mustache parsed{std::string(builtInTemplate())};
  std::string reason;
  if (!render(parsed, page, html, reason)) parsed = mustache::mustache{std::string(builtInTemplate())};
}

}  // namespace

RenderedPage renderModernPage(const ResultView& view, const std::string& templatePath) {
  RenderedPage out;
  try {
    // The tree is built once and is not changed by rendering, so the fallback can use it after the
    // caller's template has failed.
    const data page = pageData(view);
    if (!templatePath.empty()) {
      std::string source, reason;
      if (!readTemplate(templatePath, source, reason)) {
        out.error = "cannot be read: " + reason;
      } else if (mustache::mustache tmpl{source}; !render(tmpl, page, out.html, reason)) {
        out.error = "is not a valid template: " + reason;
      } else if (out.html.empty()) {
        out.error = "gives an empty page";
      } else {
        return out;
      }
      // Until here the error holds only the reason; this adds the path and the outcome around it.
      // The path and the library's message may contain line breaks, so the finished text goes
      // through oneLine().
      out.error = oneLine("sitesearch: template " + templatePath + " " + out.error +
                          "; the built-in page is used");
    }
    // Assigns the whole html string, replacing anything a failed template left there.
    renderBuiltIn(page, out.html);
  } catch (...) {  // only running out of memory can land here
    out.html = "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
               "<title>Search</title></head><body><p>The result page could not be written."
               "</p></body></html>\n";
    // A template error already recorded is kept, since it names the file.
    if (out.error.empty()) out.error = "sitesearch: the result page could not be written";
  }
  return out;
}
