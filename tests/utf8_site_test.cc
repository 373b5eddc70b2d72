// UTF-8 sites (SITESEARCH_CHARSET=utf-8): matching by Unicode keys through the program
// and through the walk (documents read in windows), whole pages of a small multilingual
// tree, link encoding, and a page that is valid UTF-8 whatever the bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include <utf8proc.h>

#include "page/result_list_page.h"
#include "search/directory_walk.h"
#include "search/document_matcher.h"
#include "tests/test_support.h"

namespace {

using testing_support::ProcessResult;
using testing_support::runProgram;
using testing_support::TempTree;

// A strict reader, the library's own: well-formed UTF-8 only.
bool strictlyValid(const std::string& text) {
  // utf8proc_iterate is given the number of bytes left, so a sequence cut by the end of the text
  // is an error like any other and comes back as a negative length. Empty text skips the loop and
  // counts as valid.
  const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  for (std::size_t i = 0; i < text.size();) {
    utf8proc_int32_t codePoint;
    const utf8proc_ssize_t length =
        utf8proc_iterate(bytes + i, static_cast<utf8proc_ssize_t>(text.size() - i), &codePoint);
    if (length <= 0 || codePoint < 0) return false;
    i += static_cast<std::size_t>(length);
  }
  return true;
}

// "a b" -> "a+b", every other byte but letters and digits as %XX: what a form sends.
std::string formEncoded(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  // The bytes are read as unsigned so that c >> 4 and c & 15 both stay within 0 to 15 above 0x7F.
  // The letter é, C3 A9 in UTF-8, becomes %C3%A9, and a lone byte E9 becomes %E9, so malformed
  // text reaches the program as it is.
  for (unsigned char c : text) {
    if (c == ' ') {
      out += '+';
    } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

class Utf8SiteTest : public ::testing::Test {
 protected:
  // The program's working directory, apart from the site it searches, so a file a test writes here
  // is not one of the documents.
  TempTree cwd;

  // Runs the program as a GET request described by settings. The caller's entries come first in
  // the list and the fixed ones after them. The query is passed on as it stands, so the caller has
  // to encode it.
  ProcessResult request(const TempTree& site, const std::string& query,
                        std::vector<std::string> extra = {}) {
    extra.push_back("SITESEARCH_CHARSET=utf-8");
    extra.push_back("REQUEST_METHOD=GET");
    extra.push_back("QUERY_STRING=" + query);
    extra.push_back("DOCUMENT_ROOT=" + site.path());
    extra.push_back("HTTP_HOST=example.org");
    extra.push_back("SCRIPT_NAME=/cgi-bin/search");
    return runProgram(extra, "", cwd.path());
  }

  // Besides returning the output, checks that the run ended with status 0 and left the error text
  // empty. These are EXPECTs, so the output comes back and the test goes on even when one fails.
  std::string page(const TempTree& site, const std::string& query, std::vector<std::string> extra = {}) {
    ProcessResult result = request(site, query, std::move(extra));
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    return result.out;
  }
};

struct MatchCase {
  std::string text;   // the document's body
  std::string words;  // the search string, as typed
  bool ignoreAccents;
  bool found;
  // Last and with a default, so that a case of one word can leave it out.
  const char* mode = "or";
};

TEST_F(Utf8SiteTest, WordsFindDocumentsByTheirKeys) {
  // Keys are case folded: ß becomes ss, so straße finds STRASSE, and final sigma becomes the
  // ordinary one. İ folds to i and a combining dot, and the dot stands between i and s, so
  // istanbul is found once accents are ignored. In the last case the length 17 keeps the NUL
  // inside the string (7 letters, the NUL, a space, 2 bytes for Ö, 6 letters), and the word behind
  // the NUL must not be found.
  const MatchCase cases[] = {
      {"Ölpreis steigt", "ölpreis", false, true},
      {"Москва", "москва", false, true},
      {"Αθήνα", "αθήνα", false, true},
      {"STRASSE", "straße", false, true},
      {"σοφία", "ΣΟΦΊΑ", false, true},
      {"ΟΔΌΣ", "οδός", false, true},                       // final sigma
      {"\xEF\xAC\x81le", "file", false, true},             // the ligature ﬁ
      {"file", "\xEF\xAC\x81le", false, true},
      {"\xE2\x84\xAA" "elvin", "kelvin", false, true},     // KELVIN SIGN
      {"cafe\xCC\x81", "café", false, true},               // combining acute
      {"café", "cafe", false, false},
      {"CAFÉ", "cafe", true, true},
      {"São Paulo", "sao paulo", true, true},
      {"İSTANBUL", "istanbul", false, false},
      {"İSTANBUL", "istanbul", true, true},
      {"é", "e", false, false},                           // NFC composes e + acute
      {"q\xCC\x83", "q", false, true},                     // ... but not q + tilde
      {"東京タワー", "東京", false, true},
      {"東京タワー", "大阪", false, false},
      {"Caf\xE9 cr\xE8me", "crème", false, true},          // a Latin-1 page
      {"\x93quoted\x94", "\xE2\x80\x9Cquoted\xE2\x80\x9D", false, true},  // Windows-1252
      {"abc", "\xCC\x81", true, true},                     // an empty key is everywhere
      {"", "\xCC\x81", true, true},
      {"abc", "\xCC\x81", false, false},
      {"ölpreis москва", "Ölpreis Москва", false, true, "and"},
      {"ölpreis", "Ölpreis Москва", false, false, "and"},
      {"ölpreis", "Ölpreis Москва", false, true, "or"},
      {std::string("visible\0 \xC3\x96lpreis", 17), "ölpreis", false, false},
  };
  for (const MatchCase& c : cases) {
    TempTree site({{"doc.htm", c.text}});
    // The words go through formEncoded, so bytes such as a lone combining mark arrive intact; the
    // mode is plain letters and needs no encoding.
    const std::string query = "searchstring=" + formEncoded(c.words) + "&search=" + c.mode;
    std::vector<std::string> extra;
    if (c.ignoreAccents) extra.push_back("SITESEARCH_ACCENTS=ignore");
    const std::string out = page(site, query, extra);
    // None of the search strings holds doc.htm, so the name on the page means a result line and
    // not the echoed words.
    EXPECT_EQ(out.find("doc.htm") != std::string::npos, c.found)
        << c.text << " / " << c.words << (c.ignoreAccents ? " (accents ignored)" : "");
  }
}

TEST_F(Utf8SiteTest, TheDiagramMarkerIsFoundInTheKeyToo) {
  // The marker decides the link's target: DIAGRAM_TARGET when the document's key holds it,
  // NONDIAGRAM_TARGET otherwise. Every text holds x, the word searched for, so each case gives a
  // result line whose target can be checked.
  const struct {
    const char* text;
    bool diagram;
  } cases[] = {
      {"content_is_a_velmorand_diagram x", true},
      {"CONTENT_I\xC5\xBF_A_VELMORAND_DIAGRAM x", true},       // long s folds to s
      {"CONTENT_IS_A_VELMORAND_DIAGRAM\xCC\x81 x", false},     // M + acute makes another letter
      {"x", false},
  };
  for (const auto& c : cases) {
    TempTree site({{"doc.htm", c.text}});
    const std::string out =
        page(site, "searchstring=x&DOCUMENT_ROOT=" + site.path() + "&DIAGRAM_TARGET=D&NONDIAGRAM_TARGET=N");
    EXPECT_NE(out.find(c.diagram ? "TARGET=\"D\"" : "TARGET=\"N\""), std::string::npos) << c.text;
  }
}

// The walk reads documents in windows of 64 KiB: a word must be found wherever it
// stands, across a window's end, after a long run of ASCII or in the middle of text
// that needs folding, in both of the matcher's passes.
TEST(Utf8Windows, WordsAreFoundAcrossWindowsAndRuns) {
  const std::string cjk = "\xE6\x9D\xB1";  // 東, three bytes
  // Both fillers reach past three window ends, as 3 * 65536 is 196608.
  std::string asciiFiller(200000, 'a');
  std::string cjkFiller;
  while (cjkFiller.size() < 200000) cjkFiller += cjk;
  // Spaces from offset 100 on, 97 apart, break the filler into words of 96 letters. 97 does not
  // divide 65536, so the breaks fall at other places from one window to the next.
  for (std::size_t i = 100; i < asciiFiller.size(); i += 97) asciiFiller[i] = ' ';
  const struct {
    const std::string* filler;
    // Byte offset at which the text goes in. At 65536 - 3 the space of " Ölpreis " is byte 65533
    // and Ö is bytes 65534 and 65535, so the window ends between Ö and l. In the filler of
    // three-byte characters, 65536 * 2 - 1 leaves a remainder of 1, so the word lands inside a
    // character and must be found between its torn bytes.
    std::size_t at;
    std::string inserted;
    std::string word;
    bool found;
  } cases[] = {
      {&asciiFiller, 65536 - 3, " Ölpreis ", "ÖLPREIS", true},
      {&asciiFiller, 65536 - 1, " Ölpreis ", "ölpreis", true},
      {&asciiFiller, 131072 - 2, " STRASSE ", "straße", true},
      {&asciiFiller, 65536 - 1, " e\xCC\x81 ", " é ", true},      // mark in the next window
      {&asciiFiller, 65536 - 2, "xe\xCC\x81", "xe", false},       // the mark joins the e
      {&asciiFiller, 70000, " zebra ", "ZEBRA", true},
      {&asciiFiller, 70000, "xe\xCC\x81", "xe", false},             // ... in mid-window
      {&asciiFiller, 199990, " zebra", "zebra", true},
      {&cjkFiller, 65536 - 4, " zebra ", "ZEBRA", true},
      {&cjkFiller, 65536 * 2 - 1, "Ölpreis", "ölpreis", true},
      {&cjkFiller, 65536 - 1, "\xE5\xA4\xA7\xE9\x98\xAA", "大阪", true},
      {&cjkFiller, 0, "", "大阪", false},
  };
  for (int threads : {1, 3}) {
    for (const auto& c : cases) {
      std::string text = *c.filler;
      text.insert(c.at, c.inserted);
      // Enough documents that the walk runs its threads and, as most match, one pass.
      TempTree tree;
      for (int i = 0; i < 80; ++i) tree.write("d" + std::to_string(i) + ".htm", text);
      SearchOptions options;
      options.startDirectory = tree.path() + "/";
      // The start directory ends in a slash and rootLength counts it, so a document's path past
      // that length is the bare file name.
      options.rootLength = options.startDirectory.size();
      options.words = {c.word, ""};
      options.extensions = {".HTM"};
      options.extensionCount = 1;
      options.threads = threads;
      options.charset = SearchOptions::Charset::kUtf8;
      std::string lines;
      // The output writes into lines through the pointer, so lines has to be declared before it
      // and outlive it.
      platform::Output out(&lines);
      ResultListPage list(out, LinkRule{"/", "", "", true});
      const SearchSummary summary = walkDirectory(options, list);
      // The 80 documents are alike, so a count between 0 and 80 would mean that the answer depends
      // on which thread or pass read a document.
      EXPECT_EQ(summary.hits, c.found ? 80 : 0) << c.word << " at " << c.at << ", " << threads << " threads";
      // The matcher on its own looks for the word and the marker in one pass.
      DocumentMatcher matcher(options.words, "or", SearchOptions::Charset::kUtf8, false);
      EXPECT_EQ(matcher.examine(tree.path("d0.htm")).matched, c.found) << c.word << " at " << c.at;
    }
  }
}

// The page with its result lines in sorted order: the walk lists folders in the file
// system's order.
std::string withSortedResults(const std::string& page) {
  // Splits the page into lines that keep their line breaks, sorts the result lines and puts them
  // back into the places result lines had. Other lines stay where they are: header, result b,
  // result a, footer becomes header, result a, result b, footer.
  std::vector<std::string> lines, results;
  std::size_t at = 0;
  while (at < page.size()) {
    std::size_t end = page.find('\n', at);
    // One past the line break, so that at moves on in each step; a last line without a break ends
    // with the page.
    end = end == std::string::npos ? page.size() : end + 1;
    lines.push_back(page.substr(at, end - at));
    at = end;
  }
  for (const std::string& line : lines) {
    if (line.rfind("<LI>", 0) == 0) results.push_back(line);
  }
  std::sort(results.begin(), results.end());
  std::string sorted;
  std::size_t next = 0;
  // The test for a result line is the same as in the loop that collected them, so next stays below
  // results.size().
  for (const std::string& line : lines) sorted += line.rfind("<LI>", 0) == 0 ? results[next++] : line;
  return sorted;
}

// A small multilingual site, its pages as a visitor sees them.
class MultilingualSite : public Utf8SiteTest {
 protected:
  // The legacy page mixes encodings: its file name, title and description are single-byte text,
  // its body is UTF-8. The e after \xE9 is written \x65 because a plain e would be read as one
  // more hex digit of the escape.
  TempTree site{{
      {"de/ölpreis.html",
       "<html><head><title>Ölpreis – „Rekord“</title>"
       "<meta name=\"description\" content=\"Straße, Größe und Maß\"></head>"
       "<body>Der Ölpreis steigt. STRASSE</body></html>"},
      {"el/αθήνα.html",
       "<html><head><title>Αθήνα — οδηγός</title>"
       "<meta name=\"description\" content=\"σοφία και ιστορία\"></head><body>ΑΘΉΝΑ</body></html>"},
      {"ru/moskva.htm",
       "<title>«Москва»</title><meta name=\"description\" content=\"столица России\">Москва"},
      {"zh/北京.html", "<title>北京欢迎你</title><meta name=\"description\" content=\"中国的首都\">北京"},
      {"ja/menü karte.html",
       "<title>東京の“メニュー”</title><meta name=\"description\" content=\"naïve café in 東京\">"
       "東京 Menü"},
      {"legacy/caf\xE9.htm",
       "<title>Caf\xE9 \x93Latin\x94</title><meta name=\"description\" content=\"cr\xE8me br\xFBl\xE9\x65\">"
       "Menü crème"},
  }};
};

TEST_F(MultilingualSite, PagesShowTitlesAndDescriptionsInUtf8) {
  const std::string header = "Content-type: text/html; charset=utf-8\n\n";
  // The expected page from test_support begins with the default header. Its 25 characters,
  // "Content-type: text/html" and two line breaks, are cut off and the header with the charset is
  // put in front.
  auto resultPage = [&](const std::string& display, const std::string& lines, int hits) {
    return header + testing_support::searchPage(display, lines, hits).substr(25);
  };
  const std::string ja =
      "<LI><A HREF=\"HTTP://example.org/ja/men%C3%BC%20karte.html\" TARGET=\"\">"
      "東京の“メニュー”</A><BR>NAÏVE CAFÉ IN 東京\n";
  // The file name's byte E9 stands in the link as %E9 and not as %C3%A9: the path is encoded byte
  // by byte, so the link names the file as it is on disk. The same byte in the title is decoded
  // and written as é.
  const std::string legacy =
      "<LI><A HREF=\"HTTP://example.org/legacy/caf%E9.htm\" TARGET=\"\">Café “Latin”</A>"
      "<BR>CRÈME BRÛLÉE\n";
  // The expected lines are out of order too, legacy before ja, so both sides are sorted before
  // they are compared.
  EXPECT_EQ(withSortedResults(page(site, "searchstring=" + formEncoded("MENÜ"))),
            withSortedResults(resultPage("<B>MENÜ</B>", legacy + ja, 2)));
  // The description is shown in capitals, but ß stays as it is: Straße becomes STRAßE, although
  // the search itself takes ß for ss.
  EXPECT_EQ(page(site, "searchstring=" + formEncoded("ölpreis")),
            resultPage("<B>ÖLPREIS</B>",
                       "<LI><A HREF=\"HTTP://example.org/de/%C3%B6lpreis.html\" TARGET=\"\">"
                       "Ölpreis – „Rekord“</A><BR>STRAßE, GRÖßE UND MAß\n",
                       1));
  EXPECT_EQ(withSortedResults(page(site, "searchstring=" + formEncoded("αθήνα москва 北京") + "&search=or")),
            withSortedResults(resultPage("<B>ΑΘΉΝΑ</B> or <B>МОСКВА</B> or <B>北京</B>",
                       "<LI><A HREF=\"HTTP://example.org/el/%CE%B1%CE%B8%CE%AE%CE%BD%CE%B1.html\" "
                       "TARGET=\"\">Αθήνα — οδηγός</A><BR>ΣΟΦΊΑ ΚΑΙ ΙΣΤΟΡΊΑ\n"
                       "<LI><A HREF=\"HTTP://example.org/ru/moskva.htm\" TARGET=\"\">«Москва»</A>"
                       "<BR>СТОЛИЦА РОССИИ\n"
                       "<LI><A HREF=\"HTTP://example.org/zh/%E5%8C%97%E4%BA%AC.html\" TARGET=\"\">"
                       "北京欢迎你</A><BR>中国的首都\n",
                       3)));
}

TEST_F(MultilingualSite, EveryPageOfTheModeNamesItsCharset) {
  const std::string header = "Content-type: text/html; charset=utf-8\n\n";
  // The setting is matched without regard to case: UTF-8 here and utf-8 below both give the header
  // with the charset.
  ProcessResult unknown = runProgram({"SITESEARCH_CHARSET=UTF-8", "REQUEST_METHOD=POST"}, "", cwd.path());
  EXPECT_EQ(unknown.out, header + testing_support::page("UNKNOWN REQUEST",
                                                        "UNKNOWN request KVX ERROR 0xFFFFFFFF.\n").substr(25));
  // Written after the first run, so the unknown-request page is made without it, while the two
  // later runs start in a directory that holds it.
  cwd.write("VELMORAND.SEC", "SERVER=other;");
  ProcessResult refused = runProgram({"SITESEARCH_CHARSET=utf-8", "REQUEST_METHOD=GET",
                                      "SERVER_NAME=caf\xE9"}, "", cwd.path());
  // The ASCII letters of the server name are put in capitals; the byte E9 is decoded but keeps its
  // case, which gives CAFé.
  EXPECT_EQ(refused.out, header + testing_support::page("Server not certified",
                                                        "The requesting server is not certified.\n"
                                                        "Server name:CAFé").substr(25));
  // Any other value of the setting is the default page.
  ProcessResult other = runProgram({"SITESEARCH_CHARSET=latin1", "REQUEST_METHOD=POST"}, "", cwd.path());
  // rfind at position 0 asks whether the output begins with this text. The other header would fail
  // here, since it goes on with the charset where this one has its line breaks.
  EXPECT_EQ(other.out.rfind("Content-type: text/html\n\n", 0), 0u);
}

TEST_F(MultilingualSite, TextFromOutsideIsDecodedAndOnlyThePathIsPercentEncoded) {
  // The request mixes spellings: crème and the ü of the root URL are UTF-8, while %E9 and %EA are
  // single-byte letters. Both kinds must come out as characters.
  const std::string out =
      page(site, "searchstring=crème&search=%E9t&DOCUMENT_ROOT=" + site.path() +
                     "&SEARCH_ROOT_URL=http://h/caf%E9 %C3%BC&NONDIAGRAM_TARGET=fen%EAtre%22");
  EXPECT_NE(out.find("Searching for <B>CRÈME</B> <p>"), std::string::npos);
  // The root URL is written as text, so its é, space and ü stand unencoded, while the document's
  // path behind it keeps %E9. The quote sent as %22 becomes an entity, as a bare one would end the
  // TARGET attribute.
  EXPECT_NE(out.find("<LI><A HREF=\"http://h/café ü/legacy/caf%E9.htm\" TARGET=\"fenêtre&quot;\">"),
            std::string::npos)
      << out;
  const std::string debug = page(site, "searchstring=x&debug=1",
                                 {"SITESEARCH_DEBUG=1", "HTTP_USER_AGENT=caf\xE9 <b>"});
  // Debug lines echo the environment, so they need the same decoding, with < and > escaped as
  // well.
  EXPECT_NE(debug.find("HTTP_USER_AGENT=café &lt;b&gt;\n"), std::string::npos);
}

// Whatever the bytes of documents, file names and request, the page is valid UTF-8.
TEST_F(Utf8SiteTest, PagesAreValidUtf8WhateverTheBytes) {
  // A fixed seed, so that a failing round can be run again with the same program and the same
  // bytes.
  std::mt19937 random(12);
  auto bytes = [&](std::size_t size, bool name) {
    std::string text;
    for (std::size_t i = 0; i < size; ++i) {
      unsigned char c = static_cast<unsigned char>(random());
      // NUL is replaced in names and contents alike, as it would end a string in the environment
      // or a file name. C3 leads a two-byte sequence, so the replacement tends to add broken
      // sequences rather than plain letters.
      if (c == 0 || (name && (c == '/' || c == '\\'))) c = 0xC3;  // names: no separators
      text += static_cast<char>(c);
    }
    return text;
  };
  for (int round = 0; round < 12; ++round) {
    TempTree site;
    for (int i = 0; i < 6; ++i) {
      const std::string body = bytes(200, false);
      // The word searched for stands at the very end, behind the random title, description and
      // body.
      site.write(bytes(12, true) + ".htm",
                 "<title>" + bytes(30, false) + "</title><meta name=\"description\" content=\"" +
                     bytes(30, false) + "\">" + body + " hit");
    }
    // The random parts are form encoded, or a random & or % among them would change how the query
    // is split and decoded.
    const std::string query = "searchstring=hit+" + formEncoded(bytes(10, false)) +
                              "&search=" + formEncoded(bytes(5, false)) + "&DOCUMENT_ROOT=" +
                              site.path() + "&SEARCH_ROOT_URL=" + formEncoded(bytes(8, false)) +
                              "&NONDIAGRAM_TARGET=" + formEncoded(bytes(8, false));
    const std::string out = page(site, query + "&debug=1",
                                 {"SITESEARCH_DEBUG=1", "SERVER_NAME=" + bytes(6, true)});
    EXPECT_TRUE(strictlyValid(out)) << "round " << round;
    // Six files, six hits: the second search word and the mode are random bytes, and neither may
    // cost a hit.
    EXPECT_NE(out.find("Found <B>6</B> hits"), std::string::npos) << "round " << round;
  }
}

}  // namespace
