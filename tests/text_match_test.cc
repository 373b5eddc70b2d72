// The visible-text mode (SITESEARCH_MATCH=text) through the program: which documents a
// query lists, their decoded titles and descriptions, their excerpts; and the raw test
// of the matcher, which lets a document through only for the reader to judge it.
#include "search/text_matcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>

#include "search/query.h"
#include "text/case_folding.h"
#include "text/excerpt.h"
#include "text/unicode_text.h"
#include "text/utf8.h"
#include "text/visible_text.h"
#include "tests/test_support.h"

namespace {

using testing_support::ProcessResult;
using testing_support::runProgram;
using testing_support::TempTree;

// Numbers below n, the same on every run.
class Random {
 public:
  explicit Random(std::uint32_t seed) : seed_(seed) {}
  std::size_t operator()(std::size_t n) {
    seed_ = seed_ * 1103515245u + 12345u;
    return static_cast<std::size_t>((seed_ >> 8) % n);
  }

 private:
  std::uint32_t seed_;
};

// A small site of documents, each showing one rule of the visible text.
const TempTree& site() {
  static const TempTree tree{
      {"markup.htm",
       "<html><head><title>Markup page</title></head><body class=\"c\"><a href=\"x.htm\">link</a>"
       "<span>inner</span></body></html>"},
      {"split.htm", "<p>super<em>cal</em>ifragilistic</p><div>block</div>word<br>near<b\nclass=x>by</b>"},
      {"refs.htm",
       "<p>caf&eacute; &#x41;BC &#65;&#66;&#X43;D &#150;dash &#0;zero &notit; na&iumlve fjo&fjlig;rd "
       "bad&#xD800;sur &#1114112;big</p>"},
      {"hidden.htm",
       "<script>var secretword = \"<p>\";</script><style>.stylish{}</style><!-- commentword -->"
       "<![CDATA[cdataword]]>shown<template>tmplword</template><noscript>nsword</noscript>"
       "<textarea>areaword</textarea><?pi piword?><!doctype docword>"},
      {"attr.htm",
       "<a title=\"a > b quotedword\">after</a> <img alt='x>y altword'>visible 1<2 lessword "
       "<b unclosed quotedtail"},
      {"phrase.htm", "<p>the lazy\n   <b>cat</b> sleeps; lazy cats</p>"},
      {"title.htm",
       "<TITLE lang=en>Title &amp; more</TITLE><meta content='Single quoted' NAME=\"Description\">"
       "<p>body words</p>"},
      {"og.htm", "<title> x </title><meta property=\"og:description\" content=\"From og\"><p>ogbody</p>"},
      {"lines.htm", "<title>Lines</title><meta\nname=DESCRIPTION\ncontent=\"across\n  lines\"><p>lb</p>"},
      {"empty.htm",
       "<title>Empty</title><meta name=\"description\" content=\"\">"
       "<meta name=\"og:description\" content=\"og fallback\"><p>eb</p>"},
      {"unquoted.htm", "<title>Unquoted</title><meta name=description content=bare><p>ub</p>"},
      {"none.htm", "<title>None</title><meta name=\"keywords\" content=\"kw\"><p>nb</p>"},
      {"escape.htm", "<title>&lt;script&gt; &mdash; x</title><p>escapeword &lt;b&gt;</p>"},
      {"letters.htm", "<p>an unusual breeze blew over quixotry and jazz, all in lower case</p>"},
  };
  return tree;
}

ProcessResult search(const std::string& query, std::vector<std::string> extra = {}) {
  std::vector<std::string> env = {"REQUEST_METHOD=GET", "QUERY_STRING=" + query,
                                  "DOCUMENT_ROOT=" + site().path(), "HTTP_HOST=example.org",
                                  "SITESEARCH_MATCH=text", "SITESEARCH_THREADS=1"};
  env.insert(env.end(), extra.begin(), extra.end());
  return runProgram(env);
}

// The documents a page lists, by file name.
std::set<std::string> listed(const std::string& page) {
  std::set<std::string> names;
  const std::string marker = "<LI><A HREF=\"HTTP://example.org/";
  for (std::size_t at = page.find(marker); at != std::string::npos; at = page.find(marker, at + 1)) {
    const std::size_t start = at + marker.size();
    names.insert(page.substr(start, page.find('"', start) - start));
  }
  return names;
}

// The result line of one document.
std::string lineOf(const std::string& page, const std::string& name) {
  const std::size_t at = page.find("<LI><A HREF=\"HTTP://example.org/" + name + "\"");
  if (at == std::string::npos) return "";
  return page.substr(at, page.find('\n', at) - at);
}

TEST(TextMatchTest, QueriesListTheDocumentsWhoseVisibleTextHoldsThem) {
  struct Case {
    std::string query;
    std::set<std::string> expected;
  };
  const std::vector<Case> cases = {
      // Markup is not text; words inside it match nothing.
      {"searchstring=href", {}},
      {"searchstring=class", {}},
      {"searchstring=span", {}},
      {"searchstring=inner+link", {"markup.htm"}},
      // Inline tags join, block tags separate.
      {"searchstring=supercalifragilistic", {"split.htm"}},
      {"searchstring=blockword", {}},
      {"searchstring=nearby", {"split.htm"}},
      // References: named with and without ";", numeric, windows-1252, invalid.
      {"searchstring=caf%E9", {"refs.htm"}},
      {"searchstring=abcd", {"refs.htm"}},
      {"searchstring=dash", {"refs.htm"}},
      {"searchstring=%96dash", {}},  // &#150; is U+2013, above Latin-1: no word matches it
      {"searchstring=%ACit", {"refs.htm"}},
      {"searchstring=na%EFve", {"refs.htm"}},
      {"searchstring=fjofjrd", {"refs.htm"}},
      {"searchstring=zero", {"refs.htm"}},
      {"searchstring=badsur", {}},  // U+FFFD stands between: no Latin-1 word spans it
      // Script, style, comments, CDATA, template, noscript, processing instructions.
      {"searchstring=secretword+stylish+commentword+cdataword+tmplword+nsword+piword+docword", {}},
      {"searchstring=shown", {"hidden.htm"}},
      {"searchstring=areaword", {"hidden.htm"}},
      // ">" in quoted values; "<" not before a letter is text; an unclosed tag.
      {"searchstring=quotedword+altword+quotedtail", {}},
      {"searchstring=after+visible", {"attr.htm"}},
      {"searchstring=1%3C2", {"attr.htm"}},
      // Phrases across white space and tags, as substrings.
      {"searchstring=%22lazy+cat%22", {"phrase.htm"}},
      {"searchstring=%22cat+sleeps%22", {"phrase.htm"}},
      {"searchstring=%22lazy+dog%22", {}},
      {"searchstring=%22lazy+cat", {"phrase.htm"}},  // an unmatched quote runs to the end
      {"searchstring=%22%22", {}},
      // Exclusions, in both modes; the title counts as text.
      {"searchstring=lazy+-sleeps", {}},
      {"searchstring=lazy+inner+-sleeps", {"markup.htm"}},
      {"searchstring=-lazy", {}},
      {"searchstring=inner+link+-dog&search=and", {"markup.htm"}},
      {"searchstring=inner+lazy&search=and", {}},
      {"searchstring=link+-markup", {}},
      {"searchstring=lazy+inner+-sleeps&search=other", {"markup.htm"}},
      {"searchstring=-", {}},
      // Title and description are searched.
      {"searchstring=more", {"title.htm"}},
      {"searchstring=single", {"title.htm"}},
      {"searchstring=fallback", {"empty.htm"}},
      // Letters in any case, within long runs of text.
      {"searchstring=QUIXOTRY+Jazz&search=and", {"letters.htm"}},
  };
  for (const Case& c : cases) {
    ProcessResult result = search(c.query);
    EXPECT_EQ(listed(result.out), c.expected) << c.query;
  }
}

TEST(TextMatchTest, TitlesAndDescriptionsAreDecodedAndEscaped) {
  struct Case {
    std::string name, query, line;
  };
  const std::string link = "<LI><A HREF=\"HTTP://example.org/";
  const std::vector<Case> cases = {
      {"title.htm", "words",
       link + "title.htm\" TARGET=\"\">Title &amp; more</A><BR>SINGLE QUOTED<BR><SMALL>body <B>words</B></SMALL>"},
      {"og.htm", "ogbody", link + "og.htm\" TARGET=\"\">og.htm</A><BR>FROM OG<BR><SMALL><B>ogbody</B></SMALL>"},
      {"lines.htm", "lb", link + "lines.htm\" TARGET=\"\">Lines</A><BR>ACROSS LINES<BR><SMALL><B>lb</B></SMALL>"},
      {"empty.htm", "eb", link + "empty.htm\" TARGET=\"\">Empty</A><BR>OG FALLBACK<BR><SMALL><B>eb</B></SMALL>"},
      {"unquoted.htm", "ub", link + "unquoted.htm\" TARGET=\"\">Unquoted</A><BR>BARE<BR><SMALL><B>ub</B></SMALL>"},
      {"none.htm", "nb", link + "none.htm\" TARGET=\"\">None</A><BR><SMALL><B>nb</B></SMALL>"},
      {"escape.htm", "escapeword",
       link + "escape.htm\" TARGET=\"\">&lt;script&gt; &#8212; x</A><BR><SMALL><B>escapeword</B> &lt;b&gt;</SMALL>"},
      // Only the title holds the word: the excerpt is the first words of the text.
      {"markup.htm", "markup", link + "markup.htm\" TARGET=\"\">Markup page</A><BR><SMALL>linkinner</SMALL>"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(lineOf(search("searchstring=" + c.query).out, c.name), c.line) << c.query;
  }
  // The excerpt can be turned off.
  EXPECT_EQ(lineOf(search("searchstring=nb", {"SITESEARCH_EXCERPT=0"}).out, "none.htm"),
            link + "none.htm\" TARGET=\"\">None</A>");
}

TEST(TextMatchTest, ExcerptsAreCutAroundTheFirstOccurrence) {
  std::string body;
  for (int i = 1; i <= 60; ++i) body += (i == 40 ? std::string("Target") : "w" + std::to_string(i)) + " ";
  TempTree tree{{"long.htm", "<title>Long</title><p>" + body + "w61 target</p>"}};
  ProcessResult result = runProgram({"REQUEST_METHOD=GET", "QUERY_STRING=searchstring=target",
                                     "DOCUMENT_ROOT=" + tree.path(), "HTTP_HOST=example.org",
                                     "SITESEARCH_MATCH=text", "SITESEARCH_EXCERPT=10"});
  // Ten words, three of them before the word: cut at word boundaries, marked.
  EXPECT_NE(result.out.find("<SMALL>... w37 w38 w39 <B>Target</B> w41 w42 w43 w44 w45 w46 ...</SMALL>"),
            std::string::npos)
      << result.out;
}

TEST(TextMatchTest, SearchLineShowsPhrasesAndExclusions) {
  EXPECT_NE(search("searchstring=%22lazy+cat%22+tree+-dog+-%22big+fish%22&search=and").out.find(
                "Searching for \"<B>LAZY CAT</B>\" and <B>TREE</B> not <B>DOG</B> not \"<B>BIG FISH</B>\" <p>"),
            std::string::npos);
  EXPECT_NE(search("searchstring=-dog").out.find("Searching for not <B>DOG</B> <p>"), std::string::npos);
  // Empty phrases are ignored: a query of nothing else is no query, as a blank one is.
  const std::string blank = search("searchstring=+").out;
  ASSERT_NE(blank.find("no search parameters entered"), std::string::npos);
  for (const char* query : {"searchstring=%22%22", "searchstring=-%22%22", "searchstring=%22+++%22", "searchstring=-%22"}) {
    EXPECT_EQ(search(query).out, blank) << query;
  }
}

TEST(TextMatchTest, Utf8PagesWriteDecodedTextAsUtf8) {
  TempTree tree{{"u.htm",
                 "<title>A \xE2\x80\x94 B</title><meta name=description content=\"na&iuml;ve caf\xC3\xA9\">"
                 "<p>CAF\xC3\x89 &amp; caf&eacute;</p>"}};
  ProcessResult result = runProgram({"REQUEST_METHOD=GET", "QUERY_STRING=searchstring=caf%C3%A9",
                                     "DOCUMENT_ROOT=" + tree.path(), "HTTP_HOST=example.org",
                                     "SITESEARCH_MATCH=text", "SITESEARCH_CHARSET=utf-8"});
  EXPECT_NE(result.out.find(">A \xE2\x80\x94 B</A><BR>NA\xC3\x8FVE CAF\xC3\x89<BR><SMALL><B>CAF\xC3\x89</B> &amp; "
                            "<B>caf\xC3\xA9</B></SMALL>"),
            std::string::npos)
      << result.out;
}

// The matcher alone: `read` tells whether the raw test let the document through.
TextDecision examine(const std::string& content, const std::string& query,
                     SearchOptions::Charset charset = SearchOptions::Charset::kLatin1) {
  TempTree tree{{"d.htm", content}};
  SearchOptions options;
  options.visibleText = true;
  options.terms = parseQuery(query);
  options.charset = charset;
  options.excerptWords = 30;
  TextMatcher matcher(options);
  platform::InputFile file;
  EXPECT_EQ(file.open(tree.path("d.htm")), platform::OpenResult::kOpened);
  std::string first(64 * 1024, '\0');
  first.resize(file.read(first.data(), first.size()));
  return matcher.examine(file, first, "d.htm", false, std::nullopt);
}

std::string repeated(const std::string& piece, std::size_t times) {
  std::string out;
  while (times-- > 0) out += piece;
  return out;
}

TEST(TextMatchTest, RawTestPassesOnlyWhatTheReaderMustJudge) {
  using Charset = SearchOptions::Charset;
  struct Case {
    std::string content, query;
    Charset charset;
    bool read, matched;
  };
  const std::vector<Case> cases = {
      // Not in the bytes, no reference or inline tag can make it: decided unread.
      {"<p>nothing here</p>", "apple", Charset::kLatin1, false, false},
      {"<p>app<div>le</div></p>", "apple", Charset::kLatin1, false, false},
      {"<p>app &amp; le</p>", "apple", Charset::kLatin1, false, false},
      // In the bytes only inside a tag: decided unread.
      {"<a class=\"apple\">x</a>", "apple", Charset::kLatin1, false, false},
      {"<a class=\"apple\">x</a>", "apple", Charset::kUtf8, false, false},
      {"<!-- apple -->", "apple", Charset::kLatin1, false, false},
      // In the bytes where the raw test cannot tell: let through, and the reader says no.
      {"<script>x = \"a>b apple\";</script>", "apple", Charset::kLatin1, true, false},
      {"<script>x = \"a>b apple\";</script>", "apple", Charset::kUtf8, true, false},
      // Inside a tag, but one whose "<" is text or whose value is read: found.
      {"<title>a <b apple</title>", "apple", Charset::kLatin1, true, true},
      {"<textarea><b apple</textarea>", "apple", Charset::kLatin1, true, true},
      {"<meta name=description content=\"apple pie\">", "apple", Charset::kLatin1, true, true},
      // The title's content begins after its start tag, whose attributes may hold what
      // looks like its end tag; an end tag ends only the element it names.
      {"<title\t</title><b apple</title>", "apple", Charset::kLatin1, true, true},
      {"<title x=\"</title>\"><b apple</title>", "apple", Charset::kUtf8, true, true},
      {"<textarea><title></title><b apple</textarea>", "apple", Charset::kLatin1, true, true},
      // "</" at the very end of the text is text (found by fuzzing).
      {"a </", "/", Charset::kUtf8, true, true},
      {std::string("a </\0b>", 7), "/", Charset::kLatin1, true, true},
      // The same beyond the first read window (64 KiB).
      {std::string(70000, ' ') + "<title>a <b apple</title>", "apple", Charset::kLatin1, true, true},
      {std::string(70000, ' ') + "<p>a</p><textarea><b apple</textarea>", "apple", Charset::kUtf8, true, true},
      // Split by tags that run past the end of the first window, which holds only the
      // first part of the word.
      {std::string(65000, ' ') + "zorq" + repeated("<i>", 250) + "ueth", "zorqueth", Charset::kLatin1, true, true},
      // Split by inline tags or spelled by references: let through, found.
      {"<p>ap<b class='x>'>pl</b>e</p>", "apple", Charset::kLatin1, true, true},
      {"<p>&#97;pple</p>", "apple", Charset::kLatin1, true, true},
      {"<p>&#97;pple</p>", "apple", Charset::kUtf8, true, true},
      {"<p>lazy\n<i>cat</i></p>", "\"lazy cat\"", Charset::kLatin1, true, true},
      {"<p>lazy</p>", "\"lazy cat\"", Charset::kLatin1, false, false},
      // UTF-8: a character whose key holds a letter of the word is read; any other one
      // ends words, as a space does.
      {"<p>\xE2\x84\xAA</p>", "k", Charset::kUtf8, true, true},  // KELVIN SIGN
      {"<p>stra\xC3\x9F" "e</p>", "strasse", Charset::kUtf8, true, true},
      {"<p>app\xE2\x80\x94le \xD0\xB6 \xFC</p>", "apple", Charset::kUtf8, false, false},
      {"<p>caf\xC3\xA9 &mdash;</p>", "apple", Charset::kUtf8, false, false},
  };
  for (const Case& c : cases) {
    const TextDecision decision = examine(c.content, c.query, c.charset);
    EXPECT_EQ(decision.findings.read, c.read) << c.content;
    EXPECT_EQ(decision.matched, c.matched) << c.content;
  }
}

// Once the outcome is known early, the reading may stop: not inside a title or meta
// element, wherever the pieces it reads end (every 4 KiB, a window at 64 KiB).
TEST(TextMatchTest, ReadingStopsEarlyOnlyOutsideTheFields) {
  const std::string body = "<p>zebra " + repeated("word ", 40) + "</p>";
  for (const std::size_t boundary : {std::size_t{4096}, std::size_t{65536}}) {
    for (std::size_t at = boundary - 40; at < boundary + 4; at += 3) {
      const std::string pad = "<!--" + std::string(at - body.size() - 7, 'x') + "-->";
      for (const bool meta : {false, true}) {
        const std::string content = body + pad +
                                    (meta ? "<meta name=\"description\" content=\"Field notes on zebras\">"
                                          : "<title>Zebra notes here</title>") +
                                    "<p>more text</p>";
        const TextDecision decision = examine(content, "zebra");
        ASSERT_TRUE(decision.matched);
        if (meta) {
          EXPECT_EQ(decision.description, "Field notes on zebras") << "meta at " << at;
        } else {
          EXPECT_EQ(decision.title, "Zebra notes here") << "title at " << at;
        }
      }
    }
  }
}

// With several words in mode "or", the raw bytes are looked at a piece at a time up to
// the first place a word may be: a word that a piece's end (every 4 KiB) cuts is found
// there, and the excerpt is taken around it, not around a later word.
TEST(TextMatchTest, EarliestWordFoundWherePiecesOfTheRawBytesEnd) {
  for (std::size_t at = 4096 - 8; at <= 4096 + 4; ++at) {
    const std::string head = "<p>x</p>";
    const std::string content = head + "<!--" + std::string(at - head.size() - 7, 'x') + "-->" + "zebra " +
                                repeated("word ", 300) + "<!--" + std::string(5000, 'y') + "--><p>apple</p>";
    const TextDecision decision = examine(content, "apple zebra");
    ASSERT_TRUE(decision.matched) << "zebra at " << at;
    EXPECT_EQ(decision.findings.excerpt.rfind("x zebra word", 0), 0u) << "zebra at " << at << ": " << decision.findings.excerpt;
  }
}

// A title start tag whose attribute holds "</title>" is one tag wherever the raw test's
// looks at the bytes begin and end (here: a window's end, 512 bytes before 64 KiB): a
// word after a "<" in the title's content is text.
TEST(TextMatchTest, TitleStartTagAcrossTheRawTestsLooks) {
  for (const std::size_t at : {std::size_t{300}, std::size_t{65000}, std::size_t{65020}, std::size_t{65030}}) {
    const std::string head = "<p>x</p><!-- zebra -->";
    const std::string content = head + "<!--" + std::string(at - head.size() - 7, 'x') + "-->" +
                                "<title lang=\"</title>\">a<b zebra</title><p>more text</p>" +
                                repeated("<p>tail</p>", 400);
    const TextDecision decision = examine(content, "zebra");
    EXPECT_TRUE(decision.matched) << "title at " << at;
    EXPECT_EQ(decision.title, "a<b zebra") << "title at " << at;
  }
  // A "<title>" inside another tag's name is no title; the next title start tag, whose
  // attribute holds "</title>", begins the title, which runs to the end.
  const TextDecision inside = examine("<p>x</p><b<title>y <title lang=\"</title>\">a<b zebra", "zebra");
  EXPECT_TRUE(inside.matched);
  EXPECT_EQ(inside.title, "a<b zebra");
}

// The raw test is safe: on documents made of the pieces that trouble it most, it never
// rules out a document that the reader, asked alone, finds the query in.
TEST(TextMatchTest, RawTestNeverRulesOutWhatTheReaderFinds) {
  const std::vector<std::string> pieces = {
      "ap", "ple", "pl", "a", "p", "l", "e", "P", "E", " ", "\n", "<b>", "</b>", "<i class='x>y'>",
      "<div>", "</p>", "<br/>", "&amp;", "&#97;", "&#x70;", "&lt;", "&nbsp;", "&", "<", ">",
      "\"", "'", "=", "<!--", "-->", "<title>", "</title>", "<textarea>", "</textarea>",
      "<script>", "</script>", "<meta name=description content=\"", "<a title=\"", "<?x", "</",
      "\xE9", "\xC3\xA9", "&eacute;", "<![CDATA[", "]]>", "<style>", "</style>", "<span>", "</i>",
      // Characters whose keys hold ASCII letters, marks that join or block, and some that
      // end words: KELVIN SIGN, long s, sharp s, the ff ligature, I with a dot, e with a
      // grave, acute, dot below, tilde overlay, a combining grapheme joiner, an em dash,
      // Cyrillic, a stray byte.
      "\xE2\x84\xAA", "&#x212A;", "\xC5\xBF", "&#383;", "\xC3\x9F", "&szlig;", "\xEF\xAC\x80",
      "&fflig;", "\xC4\xB0", "\xC3\xA8", "\xCC\x81", "&#x301;", "\xCC\xA3", "\xCC\xB4", "\xCD\x8F",
      "\xE2\x80\x94", "\xD0\xB6", "\xFC", "s", "k", "i", "f", "o"};
  const std::vector<std::string> queries = {"apple", "pl", "\"ap ple\"", "e", "caf\xE9 apple",
                                            "sk", "ss", "off", "ki", "ie"};
  std::vector<std::unique_ptr<TextMatcher>> matchers;
  std::vector<std::string> labels;
  for (const std::string& query : queries) {
    for (int variant = 0; variant < 3; ++variant) {  // Latin-1; UTF-8; UTF-8, accents ignored
      SearchOptions options;
      options.visibleText = true;
      options.terms = parseQuery(query);
      options.charset = variant == 0 ? SearchOptions::Charset::kLatin1 : SearchOptions::Charset::kUtf8;
      options.ignoreAccents = variant == 2;
      options.excerptWords = 5;
      matchers.push_back(std::make_unique<TextMatcher>(options));
      labels.push_back(query + (variant == 0 ? " (Latin-1)" : variant == 1 ? " (UTF-8)" : " (UTF-8, no accents)"));
    }
  }
  Random random(12345);
  TempTree tree;
  const std::string path = tree.path("d.htm");
  int disagreements = 0;
  for (int round = 0; round < 4000 && disagreements < 5; ++round) {
    std::string content;
    for (std::size_t n = 2 + random(8); n > 0; --n) content += pieces[random(pieces.size())];
    tree.write("d.htm", content);
    for (std::size_t m = 0; m < matchers.size(); ++m) {
      bool matched[2];
      for (bool wantMarker : {false, true}) {  // with the marker wanted, no raw test
        platform::InputFile file;
        ASSERT_EQ(file.open(path), platform::OpenResult::kOpened);
        std::string first(4096, '\0');
        first.resize(file.read(first.data(), first.size()));
        matched[wantMarker] = matchers[m]->examine(file, first, "d.htm", wantMarker, std::nullopt).matched;
      }
      if (matched[0] != matched[1]) {
        ++disagreements;
        ADD_FAILURE() << "raw test " << matched[0] << ", reader " << matched[1] << " for "
                      << labels[m] << " on: " << content;
      }
    }
  }
}

// The excerpt that the matcher builds while it reads (keeping only a stretch of the
// text before the first occurrence) is the one the excerpt builder makes from the whole
// visible text, on long documents with the terms anywhere.
// The excerpt the matcher gives `content` for `query` is the one a builder given the
// whole visible text makes, marks and all.
void expectExcerptOfWholeText(const std::string& content, const std::string& query, std::size_t wordCount,
                              bool utf8, const std::string& label) {
  TempTree tree;
  tree.write("d.htm", content);
  SearchOptions options;
  options.visibleText = true;
  options.terms = parseQuery(query);
  options.excerptWords = wordCount;
  // The text is ASCII: read as UTF-8 it is the same, and folds by the key.
  if (utf8) options.charset = SearchOptions::Charset::kUtf8;
  TextMatcher matcher(options);
  platform::InputFile file;
  ASSERT_EQ(file.open(tree.path("d.htm")), platform::OpenResult::kOpened);
  const TextDecision decision = matcher.examine(file, "", "d.htm", false, std::nullopt);
  ASSERT_TRUE(decision.matched) << label;

  const TextFold fold = [utf8](std::u32string_view word, std::u32string& key) {
    if (!utf8) return foldUpperText(word, key);
    std::string bytes;
    appendUtf8(bytes, word);
    key.clear();
    for (unsigned char c : foldKey(bytes, false)) key.push_back(c);  // ASCII here
  };
  std::vector<std::u32string> terms;
  for (const QueryTerm& term : options.terms) {
    std::u32string characters;
    for (unsigned char c : term.text) characters.push_back(c);
    fold(characters, terms.emplace_back());
  }
  ExcerptBuilder builder(terms, fold, wordCount);
  Latin1Decoder decoder;
  VisibleTextReader reader(decoder, [&builder](std::u32string_view text) { builder.add(text); });
  reader.feed(content);
  reader.finish();
  const Excerpt expected = builder.finish();
  std::string expectedText;
  appendUtf8(expectedText, expected.text);
  ASSERT_EQ(decision.findings.excerpt, expectedText) << label << ", words " << wordCount << ", UTF-8 " << utf8;
  ASSERT_EQ(decision.findings.highlights.size(), expected.marks.size()) << label;
  for (std::size_t m = 0; m < expected.marks.size(); ++m) {
    EXPECT_EQ(decision.findings.highlights[m].start, expected.marks[m].start) << label;
    EXPECT_EQ(decision.findings.highlights[m].length, expected.marks[m].length) << label;
  }
}

TEST(TextMatchTest, ExcerptsEqualThoseOfTheWholeText) {
  // A long run without space (which the excerpt takes part of, up to a limit) ends the
  // text read at once, and a few words follow it before the term: in the text kept
  // before the term, and in the first words when the term is only in the title.
  const std::string run = "<p>" + std::string(4090, 'w') + " ab";  // 4096 bytes
  for (bool utf8 : {false, true}) {
    for (std::size_t wordCount : {2, 5, 30}) {
      expectExcerptOfWholeText(run + " harbour cd ef", "harbour", wordCount, utf8, "run before the term");
      expectExcerptOfWholeText("<title>a harbour</title>" + run + std::string(4000, 'v') + " cd", "harbour",
                               wordCount, utf8, "run in the first words");
    }
  }

  const std::vector<std::string> words = {"a", "to", "the", "cat", "sat", "on", "mat", "lazy",
                                          "dog", "&amp;", "x<b>y</b>z", "<p>", "\n\n", "  ",
                                          std::string(70, 'w')};
  Random random(777);
  // The rare places of a term: as it is, in a phrase, split by inline tags; and a
  // title or description that holds it, read apart from the body.
  const std::vector<std::string> rare = {"harbour", "lantern post", "harb<em>ou</em>r"};
  const std::vector<std::string> heads = {"", "<title>a harbour</title>",
                                          "<meta name=description content=\"harbour\">"};
  for (int round = 0; round < 400; ++round) {
    const std::size_t wordCount = std::vector<std::size_t>{2, 7, 30}[random(3)];
    const std::string query = random(2) ? "harbour" : "harbour \"lantern post\"";
    // Some documents hold the term only in the title or description: the excerpt is then
    // the first words, which a run without space may begin (taken whole up to a limit).
    const bool fieldOnly = round >= 16 && random(4) == 0;
    std::string content = heads[fieldOnly ? 1 + random(2) : random(heads.size())];
    if (fieldOnly) {
      content += "<p>" + std::string(random(6000), 'w') + (random(2) ? " " : "");
      for (std::size_t n = random(3) * random(100); n > 0; --n) content += words[random(words.size())] + ' ';
    } else {
      // The first rounds: the word early as it is and late split by tags, within one
      // read; the next ones: early split and late as it is.
      if (round < 8) content += "<p>one two harbour three four</p>";
      if (round >= 8 && round < 16) content += "<p>one two harb<i>o</i>ur three four</p>";
      for (std::size_t n = random(3000); n > 0; --n) {
        content += random(2000) == 0 ? rare[random(rare.size())] : words[random(words.size())];
        content += ' ';
      }
      content += round < 8 ? "harb<b>ou</b>r" : "harbour";
      for (std::size_t n = random(4) * random(40); n > 0; --n) content += " " + words[random(words.size())];
    }
    const bool utf8 = random(2) == 1;
    expectExcerptOfWholeText(content, query, wordCount, utf8, "round " + std::to_string(round));
    if (HasFatalFailure()) return;
  }
}

TEST(TextMatchTest, TermCountsAndRobotsDirectives) {
  TempTree tree{{"d.htm",
                 "<title>Apple apple</title><meta name=robots content=\"NoIndex, follow\">"
                 "<meta name=description content=\"an apple\"><p>apple pie, apple tart; pear</p>"}};
  SearchOptions options;
  options.visibleText = true;
  options.terms = parseQuery("apple pear plum");
  options.countTerms = true;
  TextMatcher matcher(options);
  platform::InputFile file;
  ASSERT_EQ(file.open(tree.path("d.htm")), platform::OpenResult::kOpened);
  std::string first(4096, '\0');
  first.resize(file.read(first.data(), first.size()));
  const TextDecision decision = matcher.examine(file, first, "d.htm", false, std::nullopt);
  ASSERT_TRUE(decision.matched);
  ASSERT_EQ(decision.findings.occurrences.size(), 3u);
  EXPECT_EQ(decision.findings.occurrences[0].title, 2u);
  EXPECT_EQ(decision.findings.occurrences[0].description, 1u);
  EXPECT_EQ(decision.findings.occurrences[0].body, 2u);
  EXPECT_EQ(decision.findings.occurrences[1].body, 1u);
  EXPECT_EQ(decision.findings.occurrences[2].body, 0u);
  EXPECT_EQ(decision.findings.bodyWords, 5u);
  EXPECT_EQ(decision.findings.holds, (std::vector<unsigned char>{1, 1, 0}));
  EXPECT_TRUE(decision.findings.noindex);
}

}  // namespace

// With relevance, a document that cannot hold a term is read for the length of its body
// alone: that length is the one a full reading counts (here one word less than the same
// body after "qqq ", which a full reading finds), in both charsets, whatever the bytes.
TEST(TextMatchTest, BodyLengthOfDocumentsWithoutTheTerms) {
  const auto bodyWords = [](const std::string& content, SearchOptions::Charset charset, bool& matched) {
    TempTree tree{{"d.htm", content}};
    SearchOptions options;
    options.visibleText = true;
    options.terms = parseQuery("qqq");
    options.countTerms = true;
    options.charset = charset;
    TextMatcher matcher(options);
    platform::InputFile file;
    EXPECT_EQ(file.open(tree.path("d.htm")), platform::OpenResult::kOpened);
    std::string first(64 * 1024, '\0');
    first.resize(file.read(first.data(), first.size()));
    const TextDecision decision = matcher.examine(file, first, "d.htm", false, std::nullopt);
    EXPECT_TRUE(decision.findings.read);
    matched = decision.matched;
    return decision.findings.bodyWords;
  };
  const std::vector<std::string> bodies = {
      "a b  c",
      "caf\xC3\xA9 na\xC3\xAFve \xE2\x80\xA0 x",       // multi-byte characters, one holding 0xA0
      "a\xC2\xA0" "b \xC2\xA0 \xA0 c\xA0" "d",        // U+00A0, and a lone 0xA0 byte
      "\xE9t\xE9 \xFF\xFE \x80",                      // not UTF-8
      "su<b>per</b>cal<div>ifr</div>&nbsp;x&amp;y &#160; z<!-- w --><script>v u</script>t",
      std::string(70000, 'w') + " " + std::string(70000, ' ') + "<p>end\xC2\xA0" "end</p>",
      repeated("x\t\xA0y\r\n z\x0Bw\fv  a\xA0" "b\xE9 ", 9),  // every white space, and \v that is none
      repeated("a<i>b</i>c<br>d<!--e-->f &amp;g&nbsp;h <td>i</td>j ", 5),
  };
  for (const auto charset : {SearchOptions::Charset::kLatin1, SearchOptions::Charset::kUtf8}) {
    for (const std::string& body : bodies) {
      bool without = true, with = false;
      const std::uint64_t length = bodyWords("<title>t</title><p>" + body, charset, without);
      const std::uint64_t full = bodyWords("<title>t</title><p>qqq " + body, charset, with);
      EXPECT_FALSE(without);
      EXPECT_TRUE(with);
      EXPECT_EQ(length + 1, full) << body.substr(0, 80) << (charset == SearchOptions::Charset::kUtf8 ? " (UTF-8)" : "");
    }
  }
  // A byte-order mark that begins a UTF-8 document is not text, read either way.
  bool matched = false;
  EXPECT_EQ(bodyWords("\xEF\xBB\xBF" "a b", SearchOptions::Charset::kUtf8, matched), 2u);
  EXPECT_EQ(bodyWords("\xEF\xBB\xBF" "qqq a b", SearchOptions::Charset::kUtf8, matched), 3u);
  EXPECT_EQ(examine("\xEF\xBB\xBF" "qqq a b", "qqq", SearchOptions::Charset::kUtf8).findings.excerpt, "qqq a b");
  // Elsewhere U+FEFF is a character, after a long run of ASCII too.
  EXPECT_EQ(examine(std::string(300, ' ') + "\xEF\xBB\xBF" "zz qqq", "qqq", SearchOptions::Charset::kUtf8).findings.excerpt,
            "\xEF\xBB\xBF" "zz qqq");
}
