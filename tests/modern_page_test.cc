// The modern page: the built-in template's content, escaping, settings, paging links,
// and the site's own templates with their failures.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "page/modern_page.h"
#include "tests/html_check.h"
#include "tests/page_fixtures.h"
#include "tests/test_support.h"

namespace {

using page_fixtures::sampleView;
using testing_support::TempTree;

// Checks renderModernPage by handing it ResultView values and looking at the HTML and the error
// text that come back. Most tests start from a fresh sampleView(), change the few fields they are
// about, pass the view through rendered() and look for pieces of markup with has() or
// expectParts(). Since rendered() also checks the error and the markup, those tests cover
// well-formed output too. The pager table goes through pagerShape(), which reduces the nav block
// to a short string. The site template test calls renderModernPage directly, because its failures
// carry an error text that rendered() would reject.
bool has(const std::string& html, const std::string& part) {
  return html.find(part) != std::string::npos;
}

// A missing part prints the whole page, so the cause can be read from the test log; an unwanted
// part prints only itself. The checks are EXPECT, so the remaining parts are still tried after one
// fails.
void expectParts(const std::string& html, std::initializer_list<std::string> present,
                 std::initializer_list<std::string> absent) {
  for (const std::string& part : present) EXPECT_TRUE(has(html, part)) << part << "\n---\n" << html;
  for (const std::string& part : absent) EXPECT_FALSE(has(html, part)) << part;
}

// Renders with the built-in template, which must never report an error, and checks
// that the markup is well formed.
std::string rendered(const ResultView& view) {
  const RenderedPage page = renderModernPage(view);
  EXPECT_EQ(page.error, "");
  // The tag names are taken from the built-in template itself, so this check follows the template
  // when its tags change. An empty string means no problem was found.
  EXPECT_EQ(html_check::markupProblem(page.html, html_check::tagNames(builtInTemplate())), "")
      << page.html;
  return page.html;
}

TEST(ModernPage, BuiltInTemplateIsTheShippedFile) {
  // Binary mode keeps the bytes as they are on disk; newline translation could make equal
  // templates differ.
  std::ifstream file(SITESEARCH_SOURCE_DIR "/page/modern.mustache", std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  // A file that cannot be opened leaves the text empty. Without this stop, an empty built-in
  // template would then compare equal.
  ASSERT_FALSE(text.str().empty());
  EXPECT_EQ(builtInTemplate(), text.str());
}

TEST(ModernPage, BuiltInPageShowsTheResults) {
  EXPECT_EQ(kModernPageHeader, "Content-type: text/html; charset=utf-8\n\n");
  const std::string html = rendered(sampleView());
  // Several parts span line breaks, so they fix the order and adjacency of elements as well as
  // their presence.
  for (const char* part : {
           "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n",
           "<title>Search results for Asyncio and loop and &quot;event loop&quot;, not "
           "threads</title>",
           "<style>\n:root {", "@media (prefers-color-scheme: dark)",
           "<form class=\"search\" role=\"search\" action=\"/cgi-bin/sitesearch\" method=\"get\"",
           "name=\"searchstring\" value=\"Asyncio loop &quot;event loop&quot; -threads\">",
           "<option value=\"or\">any word</option><option value=\"and\" selected>all words",
           "<input type=\"hidden\" name=\"lang\" value=\"x y\">\n<button",
           "<p class=\"summary\">3 results for <strong>Asyncio</strong> and <strong>loop</strong>"
           " and <strong>&quot;event loop&quot;</strong>, not <strong>threads</strong></p>\n"
           "<ol class=\"results\" start=\"1\">\n<li>\n",
           "<a class=\"title\" href=\"/library/asyncio.html\">asyncio \xE2\x80\x94 Asynchronous "
           "I/O</a>\n<div class=\"url\">/library/asyncio.html</div>\n"
           "<p class=\"description\">Writing concurrent code</p>\n"
           "<p class=\"excerpt\">\xE2\x80\xA6 the <mark>event loop</mark> runs \xE2\x80\xA6</p>\n"
           "</li>",
           // a target, a link shown decoded, no description and no excerpt
           "<a class=\"title\" href=\"/trips%20abroad/caf%C3%A9.html\" target=\"main\">Caf\xC3\xA9 "
           "stop</a>\n<div class=\"url\">/trips abroad/caf\xC3\xA9.html</div>\n</li>",
           // no title: the link names itself
           "<a class=\"title\" href=\"/x.htm\">/x.htm</a>",
           "<p class=\"excerpt\"><mark>asyncio</mark></p>",
       }) {
    EXPECT_TRUE(has(html, part)) << part << "\n---\n" << html;
  }
  // The sample has one page, hence no nav. The double newline guards against blank lines, such as
  // a section that renders nothing could leave behind.
  for (const char* absent : {"<nav", "No results", "incomplete", "\n\n"}) {
    EXPECT_FALSE(has(html, absent)) << absent;
  }

  // The singular "1 result" and the joining word "or" are checked together; the expected text
  // stops before the phrase, so only the two terms matter.
  ResultView one = sampleView();
  one.total = 1;
  one.results.resize(1);
  one.query.mode = "or";
  EXPECT_TRUE(has(rendered(one), "1 result for <strong>Asyncio</strong> or <strong>loop</strong>"));
}

TEST(ModernPage, EverythingFromDocumentsAndRequestIsEscaped) {
  ResultView view = sampleView();
  ResultEntry& r = view.results[0];
  r.title = "<script>alert(1)</script>";
  r.description = "\"><img src=x onerror=alert(1)>";
  r.excerpt = "<b>bold</b> & 'quoted'";
  // Marks one code point from offset 1, the "b" of "<b>". The expected "&lt;<mark>b</mark>&gt;"
  // holds only if the excerpt is cut into runs before it is escaped: in escaped text, offset 1
  // would fall inside "&lt;".
  r.highlights = {{1, 1}};
  r.url = "/a\"b<c>.html";
  r.target = "_blank\" onclick=\"x";
  view.query.searchString = "\"><script>x</script>";
  view.query.terms = {"<i>word</i>"};
  view.query.excluded = {"</strong><u>"};
  // The name of a kept parameter comes from the request just as its value does, so both carry
  // markup here.
  view.kept.push_back({"<n>", "\"><p>"});
  view.settings.lang = "en\"><script>";
  view.actionUrl = "/s\"><script>";
  const std::string html = rendered(view);
  // None of these belongs to the page itself: its own paragraphs carry a class, so a bare <p> must
  // come from the input. The quoted x would appear if the quote in target closed the attribute and
  // let onclick through.
  for (const char* raw : {"<script", "<img", "<i>", "<u>", "<b>", "<n>", "<p>", "\"x\""}) {
    EXPECT_FALSE(has(html, raw)) << raw;
  }
  for (const char* escaped :
       {"&lt;script&gt;alert(1)&lt;/script&gt;</a>", "&quot;&gt;&lt;img src=x onerror=alert(1)&gt;",
        "&lt;<mark>b</mark>&gt;bold&lt;/b&gt; &amp; &apos;quoted&apos;", "href=\"/a&quot;b&lt;c&gt;.html\"",
        "target=\"_blank&quot; onclick=&quot;x\"", "value=\"&quot;&gt;&lt;script&gt;x&lt;/script&gt;\"",
        "<strong>&lt;i&gt;word&lt;/i&gt;</strong>", "lang=\"en&quot;&gt;&lt;script&gt;\""}) {
    EXPECT_TRUE(has(html, escaped)) << escaped;
  }

  // Invalid UTF-8 is repaired on the page too.
  view = sampleView();
  view.results[0].title = "caf\xE9";
  EXPECT_TRUE(has(rendered(view), ">caf\xEF\xBF\xBD</a>"));
}

TEST(ModernPage, SettingsAndNotices) {
  ResultView view = sampleView();
  view.settings.lang = "de";
  // A configured stylesheet takes the place of the built-in style block, which is why <style> must
  // be absent below. Its quotes are escaped inside the href.
  view.settings.stylesheet = "/site/search.css?v=\"2\"";
  view.incomplete = true;
  expectParts(rendered(view),
              {"<html lang=\"de\">",
               "<link rel=\"stylesheet\" href=\"/site/search.css?v=&quot;2&quot;\">\n</head>",
               "<p class=\"notice\" role=\"status\">The search stopped before it had read the "
               "whole site: these results are incomplete.</p>"},
              {"<style>"});

  // No match: a clear message, no list, no pager.
  view = sampleView();
  view.total = 0;
  view.results.clear();
  view.settings.lang = "";  // an empty setting falls back to English
  expectParts(rendered(view),
              {"<html lang=\"en\">", "<p class=\"summary\">No results for <strong>Asyncio</strong>",
               "No document of this site matches."},
              {"<ol", "<nav"});

  // Results are shown whenever there are any, even without terms to name (found by
  // fuzzing: the list used to hang on the terms).
  view = sampleView();
  // Clearing the query leaves total at 3 and the entries in place, so the summary ends right after
  // "for " and the list still appears.
  view.query = QueryView{};
  expectParts(rendered(view), {"3 results for </p>", ">Caf\xC3\xA9 stop</a>"}, {"No results"});

  // No search words yet: only the form.
  view = ResultView{};
  // With neither terms nor results, the summary is left out altogether instead of saying "No
  // results". The form then preselects "any word".
  view.actionUrl = "/cgi-bin/sitesearch";
  expectParts(rendered(view),
              {"<title>Search</title>", "name=\"searchstring\" value=\"\">",
               "<option value=\"or\" selected>any word</option>"},
              {"class=\"summary\"", "<ol"});
}

// The numbers and gaps of the pager, written as "1 2 [3] ... 9" with the current page in
// brackets; and the previous and next links.
std::string pagerShape(const std::string& html) {
  // Only the text between the nav tags is searched, so list items of the results cannot be
  // mistaken for pager items.
  const std::size_t start = html.find("<nav"), end = html.find("</nav>");
  if (start == std::string::npos || end == std::string::npos) return "(none)";
  const std::string nav = html.substr(start, end - start);
  std::string shape;
  // Group 1 is set for the current page, group 2 holds a page number, and group 3 holds prev or
  // next. A gap matches with no group set. An item of another form is skipped, which shortens the
  // shape and so fails the comparison.
  static const std::regex item(
      "<li>(?:<a href=\"[^\"]*\"( aria-current=\"page\")?>(\\d+)</a>|<span>…</span>|"
      "<a href=\"[^\"]*\" rel=\"(prev|next)\">\\w+</a>)</li>");
  // The iterator points into nav, so nav must stay a named string for the whole loop.
  for (std::sregex_iterator i(nav.begin(), nav.end(), item), e; i != e; ++i) {
    const std::smatch& m = *i;
    if (!shape.empty()) shape += ' ';
    if (m[3].matched) {
      shape += m[3].str() == "prev" ? "<" : ">";
    } else if (m[2].matched) {
      shape += m[1].matched ? "[" + m[2].str() + "]" : m[2].str();
    } else {
      shape += "...";
    }
  }
  return shape;
}

TEST(ModernPage, PagerKeepsEverySearchParameter) {
  // Shown are the first page, the last page, and up to two on each side of the current one. Longer
  // stretches become "...", but a single missing page is written out. On page 5 of 10 the window
  // is 3 to 7: page 2 alone is missing and is shown, while 8 and 9 become a gap.
  const struct {
    std::size_t pages, page;
    const char* shape;
  } cases[] = {
      {1, 1, "(none)"},
      {2, 1, "[1] 2 >"},
      {2, 2, "< 1 [2]"},
      {10, 1, "[1] 2 3 ... 10 >"},
      {10, 4, "< 1 2 3 [4] 5 6 ... 10 >"},
      {10, 5, "< 1 2 3 4 [5] 6 7 ... 10 >"},  // one page left out is shown, not a gap
      {10, 6, "< 1 ... 4 5 [6] 7 8 9 10 >"},
      {10, 10, "< 1 ... 8 9 [10]"},
      {27, 14, "< 1 ... 12 13 [14] 15 16 ... 27 >"},
  };
  for (const auto& c : cases) {
    ResultView view = sampleView();
    view.pages = c.pages;
    view.page = c.page;
    // Agrees with the sample's page size of 20, so every page counts as full.
    view.total = 20 * c.pages;
    EXPECT_EQ(pagerShape(rendered(view)), c.shape) << c.pages << " pages, page " << c.page;
  }

  ResultView view = sampleView();
  view.total = 45;
  view.pages = 3;
  view.page = 2;
  // Placed between searchstring and search, so the expected query also shows that dropping it
  // leaves the order of its neighbours alone.
  view.kept.insert(view.kept.begin() + 1, {"page", "7"});  // replaced, not repeated
  view.kept.push_back({"SEARCH_ROOT_URL", "https://example.org/a b?c=d&e"});
  view.kept.push_back({"w", "caf\xC3\xA9~*"});
  const std::string html = rendered(view);
  // Kept parameters in their order, form-encoded: a space becomes +, ~ becomes %7E, * stays, and
  // UTF-8 is encoded byte by byte. The separators are then written &amp; because this stands in an
  // href; an & inside a value is already %26, so the two cannot be confused.
  const std::string query =
      "searchstring=Asyncio+loop+%22event+loop%22+-threads&amp;search=and&amp;lang=x+y&amp;"
      "SEARCH_ROOT_URL=https%3A%2F%2Fexample.org%2Fa+b%3Fc%3Dd%26e&amp;w=caf%C3%A9%7E*&amp;page=";
  EXPECT_TRUE(has(html, "<li><a href=\"/cgi-bin/sitesearch?" + query + "1\" rel=\"prev\">Previous</a>"));
  EXPECT_TRUE(has(html, "<li><a href=\"/cgi-bin/sitesearch?" + query + "3\">3</a></li>"));
  EXPECT_TRUE(has(html, "<li><a href=\"/cgi-bin/sitesearch?" + query + "2\" aria-current=\"page\">2"));
  EXPECT_TRUE(has(html, "<li><a href=\"/cgi-bin/sitesearch?" + query + "3\" rel=\"next\">Next</a>"));
  EXPECT_TRUE(has(html, "<nav class=\"pager\" aria-label=\"Result pages\">"));
  // The count comes from total, not from the three entries in the view. The list starts at 21, the
  // first result of page 2: (2 - 1) * 20 + 1.
  EXPECT_TRUE(has(html, "45 results for <strong>Asyncio</strong> and <strong>loop</strong> and "
                        "<strong>&quot;event loop&quot;</strong>, not <strong>threads</strong>, "
                        "page 2 of 3</p>\n<ol class=\"results\" start=\"21\">"));
  EXPECT_FALSE(has(html, "page=7"));
  // An excluded phrase is shown in its quotes.
  ResultView phrases = view;
  phrases.query.excluded = {"big fish", "dog"};
  // Matches excluded by index. The sample leaves it unset, and its "threads" is shown without
  // quotes.
  phrases.query.excludedPhrase = {true, false};
  EXPECT_TRUE(has(rendered(phrases), ", not <strong>&quot;big fish&quot;</strong>, not <strong>dog</strong>, page 2"));
  // The form carries the other parameters too, but not the page.
  EXPECT_TRUE(has(html, "<input type=\"hidden\" name=\"SEARCH_ROOT_URL\" "
                        "value=\"https://example.org/a b?c=d&amp;e\">"));
  // A search sent from the form therefore starts at the first page again.
  EXPECT_FALSE(has(html, "name=\"page\""));

  view.actionUrl = "/search.cgi?site=docs";  // an action that has a query already
  // The parameters are joined with an escaped & here, not with a second question mark.
  EXPECT_TRUE(has(rendered(view), "href=\"/search.cgi?site=docs&amp;searchstring="));
}

TEST(ModernPage, SiteTemplate) {
  TempTree files;
  const ResultView view = sampleView();
  // The third entry has no title, yet {{title}} gives /x.htm: the fallback is part of the data, so
  // site templates get it too.
  files.write("good.mustache",
              "{{total}}|{{#results}}{{title}};{{/results}}|{{{actionUrl}}}|{{>title}}|"
              "{{#pager}}pager{{/pager}}{{^pager}}no pager{{/pager}}|{{lang}}");
  RenderedPage page = renderModernPage(view, files.path("good.mustache"));
  EXPECT_EQ(page.error, "");
  // Partials are off: {{>title}} gives nothing, not the title read as a template.
  EXPECT_EQ(page.html,
            "3|asyncio \xE2\x80\x94 Asynchronous I/O;Caf\xC3\xA9 stop;/x.htm;|/cgi-bin/sitesearch||"
            "no pager|en");

  // Rendered from the same view, so each failure below can be compared with it byte for byte.
  const std::string builtIn = renderModernPage(view).html;
  // The section tag starts at offset 3, after the three characters of <p>; the expected error
  // names that position.
  files.write("unclosed.mustache", "<p>{{#results}}{{title}}</p>");
  // An empty file parses as a template but renders nothing, and that counts as a failure too.
  files.write("empty.mustache", "");
  files.makeDirectory("folder.mustache");
  const auto message = [&](const std::string& name, const std::string& reason) {
    return "sitesearch: template " + files.path(name) + " " + reason +
           "; the built-in page is used";
  };
  const struct {
    std::string path;
    std::string error;
  } failures[] = {
      {files.path("missing.mustache"),
       message("missing.mustache", "cannot be read: No such file or directory")},
      {files.path("folder.mustache"), message("folder.mustache", "cannot be read: Is a directory")},
      {files.path("unclosed.mustache"),
       message("unclosed.mustache",
               "is not a valid template: Unclosed section \"results\" at 3")},
      {files.path("empty.mustache"), message("empty.mustache", "gives an empty page")},
      {files.path("new\nline"),  // the error stays one line
       message("new line", "cannot be read: No such file or directory")},
  };
  // Each failure sets the error and still delivers a full page, so a broken site template never
  // leaves the visitor without results.
  for (const auto& f : failures) {
    page = renderModernPage(view, f.path);
    EXPECT_EQ(page.error, f.error);
    EXPECT_EQ(page.html, builtIn) << f.path;
  }
}

}  // namespace
