/*
 * Checks how HTML fed to a reader in pieces becomes body text, a title, a description and robots
 * directives. Tables of small documents give the expected results, and the helpers read these
 * whole and again in small pieces, since a cut must not show in the result. Other tests set one
 * way of reading against another: decoded characters against bytes, the named-reference lookup
 * against a plain scan, long runs against a collapse written out here. A reader hands body text to
 * its sink while it is fed, and it must be finished before the fields are compared or the next
 * document begins.
 */
#include "text/visible_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "search/query.h"
#include "text/named_references.h"
#include "text/utf8.h"

namespace {

// Written out here, so that the comparisons do not rest on the library's own encoder. U+20AC takes
// the third branch: 0x20AC >> 12 is 2, which gives E2, and the two lower groups of six bits give
// 82 and AC. Surrogates are not looked for and would come out as three bytes.
std::string utf8(std::u32string_view text) {
  std::string out;
  for (char32_t c : text) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

// The fields are optional so that a missing title differs from an empty one. The defaulted
// comparison covers all three members, so comparing a cut reading with the whole one checks the
// fields along with the body.
struct Reading {
  std::string body;
  std::optional<std::string> title;
  std::optional<std::string> description;
  bool operator==(const Reading&) const = default;
};

// Reads `html` (Latin-1) fed in pieces of `piece` bytes.
Reading readDocument(VisibleTextReader& reader, std::u32string& sunk, std::string_view html,
                     std::size_t piece) {
  // sunk must be the string the reader's sink appends to; it is cleared because the same reader
  // may have filled it before. piece must be at least 1, or the loop would not move on. finish
  // comes before the fields are read, as a title left open or a reference at the end can be
  // settled only when the input is known to be over.
  sunk.clear();
  for (std::size_t at = 0; at < html.size(); at += piece) reader.feed(html.substr(at, piece));
  reader.finish();
  Reading r;
  r.body = utf8(sunk);
  if (reader.title()) r.title = utf8(*reader.title());
  if (reader.description()) r.description = utf8(*reader.description());
  return r;
}

Reading read(std::string_view html, std::size_t piece = std::string_view::npos) {
  Latin1Decoder decoder;
  std::u32string sunk;
  VisibleTextReader reader(decoder, [&](std::u32string_view text) { sunk += text; });
  // The default npos makes one piece of the whole document: substr clips it to the text and a
  // single step ends the loop. A piece of 0 is raised to 1.
  return readDocument(reader, sunk, html, std::max<std::size_t>(piece, 1));
}

struct BodyCase {
  const char* what;
  std::string html;
  std::string body;  // UTF-8
};

// Some of HTML's rules surprise. A CDATA section is read here as a comment that ends at the first
// >, so of "x > y]]>" the part " y]]>" stays as text. Of &notit; the legacy name not is taken and
// "it;" is left. Inline tags stand for nothing, separating tags and skipped elements for a space.
// Literals are split where a letter behind a hex escape would be read as one more digit, as in
// "\xA0" "d".
const BodyCase kBodyCases[] = {
    {"markup words are not text",
     "<div class=\"content\"><span>Hello</span> <a href=\"x.html\">world</a></div>",
     "Hello world"},
    {"inline tags stand for nothing", "super<em>cal</em>ifragi<a href=x>lis</a>tic",
     "supercalifragilistic"},
    {"separating tags stand for a space",
     "one<p>two</p>three<br>four<li>five</TD>six<h3>seven<hr/>eight", "one two three four "
     "five six seven eight"},
    {"white space runs, U+00A0 included", "  a \t\n\r\f b&nbsp;c\xA0" "d  ", "a b c d"},
    {"a space that ends a run before a tag", "x ab <b> cd</b> and <i>\n e</i> more text",
     "x ab cd and e more text"},
    {"quoted values may hold >",
     "<a title=\"x > y\" data-z='a>b' w=\"it's\">text</a><img alt='\"q\">'>!", "text!"},
    {"unquoted value ends at >", "<a b=c>d> <a b=c/>e", "d> e"},
    {"comments", "a<!-- hidden -->b<!-->c<!--->d<!-- x --!>e<!-- - -- --->f<!---->g",
     "abcdefg"},
    {"doctype, processing instruction, CDATA",
     "<!DOCTYPE html PUBLIC \"x\"><?xml version=\"1.0\"?>A<![CDATA[hidden>B"
     "<![CDATA[x > y]]>", "AB y]]>"},
    {"skipped elements stand for a space",
     "a<script>var x = \"<b>no</b>\";</script>b<style>p{x:1}</style>c<template><p>t</p>"
     "<template>u</template>v</template>d<noscript><p>n</p></noscript>e",
     "a b c d e"},
    {"script end tag needs a delimiter", "<script>x</scripty>y</script >z", "z"},
    {"double-escaped script", "<script><!--<script>x</script>hidden</script>shown", "shown"},
    {"escaped script ends at its end tag", "<script><!-- a </script>b", "b"},
    {"title and textarea content is text",
     "<title>T</title><textarea>x <i>y</i> &amp;</textarea>z", "x <i>y</i> &z"},
    {"< not followed by a letter, / ! or ? is text",
     "a < b <3 <\xE9 x</>y", "a < b <3 <\xC3\xA9 xy"},
    {"</ with a non-letter is a comment", "a</ b>c</1>d", "acd"},
    {"tag open at the end is not text", "text<a href=\"x>y", "text"},
    {"bare tag name at the end", "text<div", "text"},
    {"< and </ at the end are text", "x <", "x <"},
    {"</ at the end", "x</", "x</"},
    {"open comment at the end", "x<!-- y", "x"},
    {"open script at the end", "x<script>y", "x"},
    {"named references with ;", "caf&eacute; &amp; &lt;b&gt; &NotNestedGreaterGreater;",
     "caf\xC3\xA9 & <b> \xE2\xAA\xA2\xCC\xB8"},
    {"legacy names without ;", "&eacute &copy2024 &ampx &AMP &notit; &notin;",
     "\xC3\xA9 \xC2\xA9" "2024 &x & \xC2\xACit; \xE2\x88\x89"},
    {"unknown names stay", "&foo; &; & x &zzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzz;",
     "&foo; &; & x &zzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzz;"},
    {"decimal and hex", "&#233;&#xE9;&#XE9 &#0065&#x41;", "\xC3\xA9\xC3\xA9\xC3\xA9 AA"},
    {"invalid numbers give U+FFFD",
     "&#0;&#xD800;&#x110000;&#99999999999999999999;",
     "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
    {"0x80-0x9F are windows-1252", "&#128;&#x99;&#x81;", "\xE2\x82\xAC\xE2\x84\xA2\xC2\x81"},
    {"numeric references without digits stay", "&#; &#x; &#xg &#a", "&#; &#x; &#xg &#a"},
    {"the references pages write most, whole and cut",
     "&quot;q&quot; &#39;s&#39; &lt;&gt;&amp;&nbsp;x &quotx &amp &#39x &#39",
     "\"q\" 's' <>& x \"x & 'x '"},
    {"references at the end", "a &amp", "a &"},
    {"hex at the end", "a &#x41", "a A"},
    {"references in title and textarea only", "<textarea>&lt;</textarea><style>&lt;</style>",
     "<"},
    {"a title's tags are text of the title, not the body", "<title><b>x</b></title>y", "y"},
};

TEST(VisibleText, BodyTextInPiecesOfAnySize) {
  for (const BodyCase& c : kBodyCases) {
    // The whole reading is held against the expected body, and the cut ones against the whole
    // reading, so title and description are compared too. Pieces of one byte put a cut at every
    // place inside tags and references.
    const Reading whole = read(c.html);
    EXPECT_EQ(whole.body, c.body) << c.what;
    for (std::size_t piece : {1, 2, 7}) {
      EXPECT_EQ(read(c.html, piece), whole) << c.what << ", pieces of " << piece;
    }
  }
}

// Hands the reader decoded characters rather than the bytes themselves.
class WideningDecoder final : public TextDecoder {
 public:
  // Gives one character for each byte, so out needs room for bytes.size() characters. The bytes
  // are taken as unsigned, or E9 could become a huge value instead of U+00E9.
  std::size_t decode(std::string_view bytes, char32_t* out) override {
    for (unsigned char b : bytes) *out++ = b;
    return bytes.size();
  }
  std::size_t finish(char32_t*) override { return 0; }
};

// Lenient UTF-8 that holds a sequence cut by the end of a piece; with `asciiAsBytes`, it
// lets the reader read runs of ASCII as bytes.
class HoldingUtf8Decoder final : public TextDecoder {
 public:
  explicit HoldingUtf8Decoder(bool asciiAsBytes) : asciiAsBytes_(asciiAsBytes) {}
  std::size_t decode(std::string_view bytes, char32_t* out) override {
    held_.append(bytes);
    const auto* p = reinterpret_cast<const unsigned char*>(held_.data());
    // A sequence cut by the end of the piece stays in held_ for the next call. After "caf" and C3,
    // usable is 3 and C3 is held; the piece A9 then completes é. Held bytes are decoded along with
    // the new ones, so out may get more characters than the piece has bytes: E2 82 held, then "x",
    // gives three.
    const std::size_t usable = held_.size() - unfinishedTail(p, held_.size());
    std::size_t count = 0, i = 0;
    for (; i < usable; ++count) {
      const DecodedChar c = decodeLenient(p + i, usable - i);
      out[count] = c.codePoint;
      i += c.length;
    }
    // decodeLenient is shown just the usable bytes, so i ends at usable and what is left in held_
    // is the unfinished tail.
    held_.erase(0, i);
    return count;
  }
  std::size_t finish(char32_t* out) override {
    // No more bytes can come, so a held tail is decoded as it stands: E2 82 gives U+00E2 and
    // U+201A. Clearing held_ afterwards leaves the decoder ready for another document.
    const auto* p = reinterpret_cast<const unsigned char*>(held_.data());
    std::size_t count = 0;
    for (std::size_t i = 0; i < held_.size(); ++count) {
      const DecodedChar c = decodeLenient(p + i, held_.size() - i);
      out[count] = c.codePoint;
      i += c.length;
    }
    held_.clear();
    return count;
  }
  bool asciiIsCharacters() const override { return asciiAsBytes_; }
  // While bytes are held, the characters they stand for come before the next piece. A reader that
  // took a run of ASCII past the decoder at that moment would put the two in the wrong order.
  bool holdsBytes() const override { return !held_.empty(); }

 private:
  bool asciiAsBytes_;
  std::string held_;
};

// A reader whose decoder lets it read runs of ASCII as bytes, or all of UTF-8 as bytes
// (Utf8Decoder), reads what it reads when every byte goes through the decoder: runs
// short and long, cut sequences, invalid bytes, U+00A0 in both spellings, markup and
// references on both sides of a switch, in pieces of any size; and counts the same words.
TEST(VisibleText, AsciiRunsReadAsBytesReadAsDecoded) {
  // Some parts are cut or left open, so their meaning depends on the part drawn next: C3 followed
  // by A0 is the one letter à, while C3 before a tag is a character by itself. The runs of 63, 64
  // and 200 letters lie on both sides of 64, which is also one of the piece sizes.
  const std::vector<std::string> parts = {
      "caf\xC3\xA9", "\xE6\x9D\xB1", "\xF0\x9F\x98\x80", "\xC3", "\xE2\x82", "\xFF", "\xA0",
      "<p>", "<b>", "<!-- \xC3\xA9 -->", "<script>x\xC3\xA9</script>", "&eacute;", "&#xE9;", "&am",
      "<title>T\xC3\xA9</title>", "<meta name=description content='d\xC3\xA9'>", " ", "\n",
      std::string(20, 'a'), std::string(63, 'b'), std::string(64, 'c'), std::string(200, 'd'),
      "<a title=\"" + std::string(100, 'e') + "\xC3\xA9\">", "\xC2\xA0", "\xED\xA0\x80", "\xE2\x80\xA0",
      "<textarea>\xC3\xBC</textarea>", "<meta content=\xC3\xA4\xE2\x82\xAC name=description>", "<title>",
      "x\xC3\xA9y\xC3\xA9z" + std::string(17, 'q') + "\xC3\xA9", "&\xC3\xA9", "&amp\xC3\xA9", "</\xC3\xA9"};
  unsigned seed = 2024;
  const auto next = [&seed](unsigned range) {
    // Unsigned arithmetic wraps, which this generator relies on. The number is taken from bit 16
    // up because the low bits of such a sequence repeat after a few steps. range must not be 0.
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % range;
  };
  // 0: every byte decoded; 1: runs of ASCII as bytes; 2: all bytes read as UTF-8.
  const auto readWith = [](int way, const std::string& html, std::size_t piece, bool count) {
    HoldingUtf8Decoder holding(way == 1);
    Utf8Decoder utf8;
    // Ways 0 and 1 share the holding decoder and differ in what its asciiIsCharacters answers; way
    // 2 gives the reader a Utf8Decoder. The decoders are made anew for each reading, so no held
    // byte passes from one document to the next.
    TextDecoder& decoder = way == 2 ? static_cast<TextDecoder&>(utf8) : holding;
    std::u32string body;
    VisibleTextReader reader(decoder, [&](std::u32string_view text) { body += text; });
    // Set before the first piece, so that the whole document is read in one mode.
    reader.countWordsOnly(count);
    for (std::size_t at = 0; at < html.size(); at += piece) reader.feed(std::string_view(html).substr(at, piece));
    reader.finish();
    return std::make_tuple(body, reader.title(), reader.description(), reader.wordsCounted());
  };
  for (int round = 0; round < 400; ++round) {
    std::string html;
    for (std::size_t n = 1 + next(40); n > 0; --n) html += parts[next(static_cast<unsigned>(parts.size()))];
    // A document has at most 40 parts of at most 200 bytes, 8000 in all, so a piece of 100000
    // feeds it at once.
    const std::size_t piece = std::vector<std::size_t>{1, 2, 3, 7, 64, 100000}[next(6)];
    const bool count = next(3) == 0;
    // The reading in which every byte is decoded is the yardstick. The other two must agree with
    // it on body, title, description and word count, in the same pieces and the same mode.
    const auto decoded = readWith(0, html, piece, count);
    EXPECT_EQ(readWith(1, html, piece, count), decoded) << html << " in pieces of " << piece;
    EXPECT_EQ(readWith(2, html, piece, count), decoded) << html << " in pieces of " << piece << " as UTF-8 bytes";
  }
}

// Long runs are taken many characters at a time: what comes out must be what reading one
// character at a time gives, for bytes and for decoded characters, in the same pieces.
TEST(VisibleText, LongRunsReadAsCharacterByCharacter) {
  struct Separator {
    const char* html;
    const char* seen;  // what it stands for before white space is collapsed
  };
  // Each separator goes into html as written and into plain as what it stands for. Tab, line
  // break, form feed and U+00A0 count as white space, the empty bold element as nothing, and the
  // control character 01 as a character of the text.
  const Separator kSeparators[] = {
      {" ", " "},   {"  ", " "},   {"\t", " "},     {"\r\n ", " "},  {"\xA0", " "},
      {" \xA0 ", " "}, {"&nbsp;", " "}, {"<b></b>", ""}, {"<p>", " "},   {"\x01", "\x01"},
      {"\f", " "}};
  std::string html = "  ", plain;
  unsigned seed = 12345;
  const auto next = [&seed](unsigned range) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % range;
  };
  for (int word = 0; word < 4000; ++word) {
    // One word in seven may reach 40 letters, the others 9. About one letter in eleven is é, which
    // breaks up the runs of ASCII.
    const std::size_t length = 1 + next(word % 7 == 0 ? 40 : 9);
    for (std::size_t k = 0; k < length; ++k) {
      const char letter = next(11) == 0 ? '\xE9' : static_cast<char>('a' + next(26));
      html.push_back(letter);
      plain.push_back(letter);
    }
    const Separator& separator = kSeparators[next(std::size(kSeparators))];
    html += separator.html;
    plain += separator.seen;
  }
  std::string expected;  // the white-space runs of `plain` as one space, none at the ends
  for (char c : plain) {
    // The collapse done without the reader: a space is added just when there is text before it
    // that does not end in one. "ab", two spaces and "c" become "ab c", so no more than one space
    // can be left at the end, and a single pop_back removes it.
    if (c != ' ') {
      expected.push_back(c);
    } else if (!expected.empty() && expected.back() != ' ') {
      expected.push_back(' ');
    }
  }
  if (!expected.empty() && expected.back() == ' ') expected.pop_back();

  const auto pieces = [&](TextDecoder& decoder, std::u32string& text) {
    std::vector<std::size_t> sizes;
    // The sizes are kept next to the text, because the two decoders must agree on where the sink's
    // pieces are cut as well as on what they hold.
    VisibleTextReader reader(decoder, [&](std::u32string_view piece) {
      text += piece;
      sizes.push_back(piece.size());
    });
    reader.feed(html);
    reader.finish();
    return sizes;
  };
  Latin1Decoder bytes;
  WideningDecoder characters;
  std::u32string fromBytes, fromCharacters;
  const std::vector<std::size_t> bytePieces = pieces(bytes, fromBytes);
  EXPECT_EQ(pieces(characters, fromCharacters), bytePieces);
  EXPECT_EQ(utf8(fromBytes), utf8(fromCharacters));
  ASSERT_GT(bytePieces.size(), 3u);
  // The last piece is left out, as it holds what remained at the end and may be shorter.
  for (std::size_t k = 0; k + 1 < bytePieces.size(); ++k) {
    EXPECT_TRUE(bytePieces[k] == 4096 || bytePieces[k] == 4097) << bytePieces[k];
  }
  std::u32string wanted;
  // Widened through unsigned char so that the byte E9 becomes U+00E9, which is what the Latin-1
  // reading gives.
  for (unsigned char c : expected) wanted.push_back(c);
  EXPECT_EQ(utf8(fromBytes), utf8(wanted));
  EXPECT_EQ(read(html, 1).body, utf8(wanted));
}

TEST(VisibleText, NamedReferenceTableIsTheStandardOne) {
  const auto table = namedReferences();
  // Of these 2231 names 106 lack the semicolon, which leaves 2125 that end in one.
  EXPECT_EQ(table.size(), 2231u);
  EXPECT_TRUE(std::is_sorted(table.begin(), table.end(),
                             [](const auto& a, const auto& b) { return a.name < b.name; }));
  EXPECT_EQ(std::count_if(table.begin(), table.end(),
                          [](const auto& e) { return e.name.back() != ';'; }),
            106);
  const NamedReference* acE = longestNamedReference("acE;");
  ASSERT_NE(acE, nullptr);
  // A name may stand for two characters, here U+223E followed by the combining U+0333, so both
  // places are checked.
  EXPECT_EQ(acE->codePoints[0], 0x223Eu);
  EXPECT_EQ(acE->codePoints[1], 0x333u);
  EXPECT_EQ(longestNamedReference("CounterClockwiseContourIntegral;x")->name,
            "CounterClockwiseContourIntegral;");
  // notin; does not fit notit;, so the longest name the text begins with is not, and "it;" is left
  // over.
  EXPECT_EQ(longestNamedReference("notit;")->name, "not");
  EXPECT_EQ(longestNamedReference("xyz"), nullptr);
}

// The lookup against a plain scan of the whole table, on every name cut and extended.
TEST(VisibleText, LongestNamedReferenceIsTheLongestNameTheTextBeginsWith) {
  const auto table = namedReferences();
  // The slow but plain answer: goes through the whole table and keeps the longest name that begins
  // the text, or null when there is none.
  const auto scan = [&](std::string_view text) {
    const NamedReference* best = nullptr;
    for (const NamedReference& entry : table) {
      if (text.starts_with(entry.name) && (best == nullptr || entry.name.size() > best->name.size())) best = &entry;
    }
    return best;
  };
  std::vector<std::string> texts = {"", "&", ";", "amp", "ampx", "AMP;", "notin;x", "not;", "z", "zwnj;;"};
  for (const NamedReference& entry : table) {
    const std::string name(entry.name);
    // cut runs up to and including the size, so the texts go from the empty one to the full name.
    for (std::size_t cut = 0; cut <= name.size(); ++cut) texts.push_back(name.substr(0, cut));
    for (const char* tail : {"x", ";", "1", "=", "\xFF"}) texts.push_back(name + tail);
    // A near miss: ~ sorts behind letters, digits and the semicolon and is part of no name. "amp~"
    // must give amp, the shorter name that still fits.
    texts.push_back(name.substr(0, name.size() - 1) + "~");
  }
  for (const std::string& text : texts) {
    // Pointers are compared, so the lookup has to return the entry of this very table, and null
    // where the scan finds nothing.
    ASSERT_EQ(longestNamedReference(text), scan(text)) << text;
  }
}

struct FieldCase {
  const char* what;
  std::string html;
  std::optional<std::string> title;
  std::optional<std::string> description;
};

// In an attribute value a name without a semicolon stays as written when = or a letter or digit
// follows, so &copy=b and &copyx are kept while the final &copy is decoded; in body text &copy2024
// does give the sign. A blank description counts as none and lets og:description in. An empty
// title is still a title, "" and not null.
const FieldCase kFieldCases[] = {
    {"plain", "<title>Hello</title><meta name=\"description\" content=\"Plain\">", "Hello",
     "Plain"},
    {"attributes, case, single quotes, order",
     "<TITLE lang='en'>  Hello\n  World </TITLE><META CONTENT='Single' NAME=Description>",
     "Hello World", "Single"},
    {"across lines",
     "<meta\n  content=\"across\n   lines\"\n  name=\"DESCRIPTION\"\n>", std::nullopt,
     "across lines"},
    {"unquoted", "<meta name=description content=Unquoted>", std::nullopt, "Unquoted"},
    {"references decoded",
     "<title>Caf&eacute; &amp; bar</title><meta name=description content=\"caf&eacute; "
     "&lt;b&gt;\">",
     "Caf\xC3\xA9 & bar", "caf\xC3\xA9 <b>"},
    {"attribute reference rule",
     "<meta name=description content=\"a&copy=b &copyx &copy; &copy\">", std::nullopt,
     "a&copy=b &copyx \xC2\xA9 \xC2\xA9"},
    {"empty description gives og:description",
     "<meta name=\"description\" content=\"  \"><meta property=\"og:description\" "
     "content=\"OG\">",
     std::nullopt, "OG"},
    {"og:description by name", "<meta name=\"og:description\" content=\"OG2\">", std::nullopt,
     "OG2"},
    {"description before og", "<meta property=og:description content=OG>"
     "<meta name=description content=Main>", std::nullopt, "Main"},
    {"none", "<title></title><meta name=keywords content=x>", "", std::nullopt},
    {"description without content, no og", "<meta name=description>", std::nullopt,
     std::nullopt},
    {"first of each counts",
     "<title>One</title><title>Two</title><meta name=description content=first "
     "content=second><meta name=description content=third>",
     "One", "first"},
    {"hidden in comment, script or template",
     "<!-- <title>C</title><meta name=description content=C> --><script><title>S</title>"
     "</script><template><title>T</title><meta name=description content=T></template>"
     "<title>Real</title>",
     "Real", std::nullopt},
    {"title left open", "<title>open &amp; unfinished", "open & unfinished", std::nullopt},
    {"title's end tag with attributes", "<title>a</title x=\">\">b", "a", std::nullopt},
    {"title holds tags as text", "<title>a <b>c</b> </ti </title>", "a <b>c</b> </ti",
     std::nullopt},
};

TEST(VisibleText, TitleAndDescription) {
  for (const FieldCase& c : kFieldCases) {
    const Reading whole = read(c.html);
    EXPECT_EQ(whole.title, c.title) << c.what;
    EXPECT_EQ(whole.description, c.description) << c.what;
    for (std::size_t piece : {1, 3}) {
      // A cut reading must equal the whole one in the body too, which the table itself does not
      // state.
      EXPECT_EQ(read(c.html, piece), whole) << c.what << ", pieces of " << piece;
    }
  }
}

TEST(VisibleText, RobotsDirectivesAndReuse) {
  Latin1Decoder decoder;
  std::u32string sunk;
  VisibleTextReader reader(decoder, [&](std::u32string_view text) { sunk += text; });
  // Two robots tags add up, their contents joined by a comma, whereas of two descriptions the
  // first counts. Their names are matched without regard to case, and the sitesearch tag is kept
  // apart from them.
  readDocument(reader, sunk,
               "<meta name=\"ROBOTS\" content=\"NoIndex, follow\"><meta name=robots "
               "content=noarchive><meta name=sitesearch content=none>x",
               5);
  EXPECT_EQ(utf8(reader.robots()), "NoIndex, follow,noarchive");
  EXPECT_TRUE(holdsDirective(reader.robots(), "noindex"));
  EXPECT_TRUE(holdsDirective(reader.robots(), "noarchive"));
  // A directive has to match as a whole: NoIndex contains the letters of index, yet the answer is
  // no.
  EXPECT_FALSE(holdsDirective(reader.robots(), "index"));
  EXPECT_TRUE(holdsDirective(reader.sitesearchMeta(), "none"));

  // The next document starts afresh, even from the middle of a tag.
  const Reading second = readDocument(reader, sunk, "<title>B</title>text", 4);
  EXPECT_EQ(second, (Reading{"text", "B", std::nullopt}));
  EXPECT_TRUE(reader.robots().empty());
  // This document ends inside a quoted value. If that state were kept, "after" would be read as
  // more of the value and the next body would be empty.
  readDocument(reader, sunk, "<div class=\"open", 100);
  EXPECT_EQ(readDocument(reader, sunk, "after", 100).body, "after");
}

TEST(VisibleText, LongDocumentStreamsInBoundedPieces) {
  Latin1Decoder decoder;
  std::size_t total = 0, largest = 0, words = 0;
  VisibleTextReader reader(decoder, [&](std::u32string_view text) {
    total += text.size();
    largest = std::max(largest, text.size());
    words += std::count(text.begin(), text.end(), U'w');
  });
  // A loop of 64 such chunks feeds 64 * 65536 bytes, 4 MiB. What goes into the title, the
  // description and the script must not reach the sink, and the exact total below would show it if
  // it did.
  const std::string chunk(1 << 16, 'x');
  reader.feed("<title>");
  for (int i = 0; i < 64; ++i) reader.feed(chunk);  // a 4 MiB title
  reader.feed("</title><meta name=description content=\"");
  for (int i = 0; i < 64; ++i) reader.feed(chunk);
  reader.feed("\"><script>");
  for (int i = 0; i < 64; ++i) reader.feed(chunk);
  reader.feed("</script>");
  std::string text;
  for (int i = 0; i < 8192; ++i) text += "w ";
  for (int i = 0; i < 256; ++i) reader.feed(text);  // 4 MiB of text in one go each
  reader.finish();
  EXPECT_EQ(words, 8192u * 256);
  // Each w brings one space, and the space at the very end is dropped: 2 * 2097152 - 1 is 4194303.
  EXPECT_EQ(total, 8192u * 256 * 2 - 1);
  // The body's 4 MiB reach the sink in pieces of at most 65536 characters, so it is passed on
  // while it is read and not gathered first.
  EXPECT_LE(largest, 65536u);
  // Title and description are cut at the limit rather than dropped: 4 MiB went into each, and
  // exactly kMetaTextLimit characters remain.
  EXPECT_EQ(reader.title()->size(), kMetaTextLimit);
  EXPECT_EQ(reader.description()->size(), kMetaTextLimit);
}

// The body text dropped up to "@" (removed from the document) and read from there on:
// the tags before it are read as ever, so the text after it and the fields are those of
// the whole reading. Names that begin as the ones that act do, and quoted values that
// hold markup, before the cut.
TEST(VisibleText, DiscardedBodyKeepsTheReaderInStep) {
  struct DiscardCase {
    const char* html;
    const char* after;  // the body text read after "@"
    const char* title;
  };
  // A quote opens a value just behind an attribute's equals sign. In the unquoted value c" it is
  // an ordinary character, so the tag ends at the first > and the rest is text. Where the equals
  // sign comes with no name before it, it begins a name itself, and the quote after it opens
  // nothing either.
  const DiscardCase cases[] = {
      {"<td>a</td><tbody><tr><th>b @c", "c", nullptr},
      {"<sub>x</sub><strong>y</strong><nav>z</nav>@ c", "c", nullptr},
      {"<script>@ x</script> c", "c", nullptr},
      {"<sCrIpT type=x>a</p>@ x</script> c", "c", nullptr},
      {"<style>p{}</style><noscript>a@ x</noscript> c", "c", nullptr},
      {"<textarea>a@ x</textarea> c", "x c", nullptr},
      {"<template>a</te><p>@x</template> c", "c", nullptr},
      {"<a title=\">@ x\">c", "c", nullptr},
      {"<a b=c\">@ x\">c", "x\">c", nullptr},
      {"<a b='>' c=\"<p>\" d=e>@c", "c", nullptr},
      {"<a =\">@ x\">c", "x\">c", nullptr},
      {"<p <b>x@ c", "c", nullptr},
      {"a < b<p>@ c", "c", nullptr},
      {"<!-- <p> -->@ c <!-- x", "c", nullptr},
      {"<!-- <p>@ x --> c", "c", nullptr},
      {"</ p>x@ c", "c", nullptr},
      {"<?x <p>?>@ c", "c", nullptr},
      {"<div><title>T &amp; t</title><meta name=description content=D>@ c", "c", "T & t"},
      {"<tr><ti>x</ti><title>T</title>@ c", "c", "T"},
      {"<p><a href=x>y</a>", "", nullptr},
  };
  for (const DiscardCase& c : cases) {
    const std::string html = c.html;
    // A case without "@" is dropped as a whole: before is the full text, after is empty, and no
    // body may come out.
    const std::size_t cut = html.find('@');
    const std::string before = cut == std::string::npos ? html : html.substr(0, cut);
    const std::string after = cut == std::string::npos ? "" : html.substr(cut + 1);
    for (const std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{1000}}) {
      Latin1Decoder decoder;
      std::u32string sunk;
      VisibleTextReader reader(decoder, [&](std::u32string_view text) { sunk += text; });
      reader.discardBody(true);
      // before and after are fed apart, so whatever the piece size a piece ends exactly at the
      // cut. Discarding is then switched off between two pieces, which may be in the middle of a
      // tag, a comment or a script.
      for (std::size_t at = 0; at < before.size(); at += piece) reader.feed(std::string_view(before).substr(at, piece));
      reader.discardBody(false);
      for (std::size_t at = 0; at < after.size(); at += piece) reader.feed(std::string_view(after).substr(at, piece));
      reader.finish();
      // No space is expected in front of the kept text, although dropped words or white space came
      // before it: "x@ c" gives "c".
      EXPECT_EQ(utf8(sunk), c.after) << c.html << " in pieces of " << piece;
      // The title is wanted even though it stood in the dropped part, since discarding concerns
      // the body alone.
      EXPECT_EQ(reader.title() ? std::optional<std::string>(utf8(*reader.title())) : std::nullopt,
                c.title ? std::optional<std::string>(c.title) : std::nullopt)
          << c.html;
    }
  }
}

// A phrase is its words joined by one space; the visible text has every white-space run
// as one space, so a phrase is found as a plain substring of the visible text.
TEST(VisibleText, PhraseIsASubstringOfTheCollapsedText) {
  // The quotes make one term of two words, and its three spaces are brought down to one, the form
  // the reader gives the text.
  const std::vector<QueryTerm> terms = parseQuery("\"lazy   cat\"");
  ASSERT_EQ(terms.size(), 1u);
  const std::string phrase = terms[0].text;
  EXPECT_EQ(phrase, "lazy cat");
  struct Case {
    const char* html;
    bool found;
  };
  // The search is for a substring, so "lazy cats" holds the phrase. A break tag or U+00A0 gives
  // the space it needs, while the empty bold element gives nothing and leaves "lazycat".
  for (const Case& c : {Case{"the lazy\n\t <b>cat</b> sat", true},
                        Case{"lazy<br>cat", true},
                        Case{"lazy&nbsp;<!-- x -->cat", true},
                        Case{"lazy</p><p>cat", true},
                        Case{"lazy cats", true},
                        Case{"lazy<b></b>cat", false},
                        Case{"lazy, cat", false}}) {
    EXPECT_EQ(read(c.html).body.find(phrase) != std::string::npos, c.found) << c.html;
  }
}

}  // namespace
