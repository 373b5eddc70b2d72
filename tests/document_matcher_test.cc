// Document matching: the word test, the diagram marker, the title, the description and
// the file-name fallback, on documents written by each test.
#include "search/document_matcher.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "page/result_list_page.h"
#include "text/case_folding.h"
#include "tests/test_support.h"

namespace {

using testing_support::TempTree;
using namespace std::string_literals;

// The link targets that matchDocument chooses between, and the one it chose last.
struct Targets {
  // Shared by all tests through the one global below. The matcher writes its choice to current and
  // leaves it there for the next call, so a test that depends on it sets the three strings first
  // and resets them with Targets{} at its end.
  std::string current, diagram, nonDiagram;
} targets;

// Shadows the library function of the same name and supplies the three target strings from the
// global, so a test passes only path, words and mode and then reads targets.current.
std::optional<std::string> matchDocument(const std::string& path, const WordList& w,
                                         const std::string& mode) {
  // The leading :: selects the library function; without it the name would refer to this wrapper.
  return ::matchDocument(path, w, mode, targets.current, targets.diagram, targets.nonDiagram);
}

// Builds a list in the form the matcher takes: the words, then an empty string that ends them.
// words({}) is therefore a list of one empty string, not an empty list. The words are not folded
// here, so a caller gives them already folded, such as "CAF\xC9" for a text holding "caf\xE9".
WordList words(std::initializer_list<std::string> list) {
  WordList result;
  result.reserve(list.size() + 1);
  for (const std::string& word : list) result.push_back(word);
  result.push_back(std::string());
  return result;
}

// Writes the content to a fresh page.htm and matches it. The name matters: it is the link text
// "page.htm</A>" that the tests expect when a document has no usable title. The tree lasts only
// for this call, so what comes back must not need the file any more.
std::optional<std::string> matchText(const std::string& content, const WordList& w,
                                     const std::string& mode = "or") {
  TempTree tree({{"page.htm", content}});
  return matchDocument(tree.path("page.htm"), w, mode);
}

// One word is enough under "or", under an empty mode and in capitals as "OR"; "and" needs both.
// Words are found as parts of longer ones: ALPHA matches inside ALPHABET in the last row.
TEST(MatchDocument, WordTestTruthTable) {
  const struct {
    const char* content;
    const char* mode;
    bool matches;
  } cases[] = {
      {"only alpha", "or", true},   {"only alpha", "and", false}, {"only alpha", "OR", true},
      {"only beta", "or", true},    {"only beta", "and", false},  {"only beta", "", true},
      {"alpha beta", "or", true},   {"alpha beta", "and", true},  {"alpha beta", "AND", true},
      {"neither", "or", false},     {"neither", "and", false},    {"neither", "x", false},
      {"ALPHABET BeTa", "and", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(matchText(c.content, words({"ALPHA", "BETA"}), c.mode).has_value(), c.matches)
        << c.content << " / " << c.mode;
  }
  // A list that holds only its ending empty string matches no text, not even under "and", where
  // having no word to miss could easily count as a match.
  for (const char* mode : {"or", "and", "x"}) {
    EXPECT_FALSE(matchText("anything", words({}), mode)) << mode;
  }
  EXPECT_FALSE(matchText("", words({"A"})));
}

TEST(MatchDocument, WordsAreFoundInMarkupAndAcrossCase) {
  EXPECT_TRUE(matchText("<title>x</title>", words({"TITLE"})));
  EXPECT_TRUE(matchText("<a href=\"x\">", words({"HREF"})));
  // The fold turns \xE9 into \xC9, so both spellings of the first word are found. It leaves \xE7
  // alone, so the word GAR\xE7ON is found in text with \xE7 but not in text with \xC7.
  EXPECT_TRUE(matchText("Caf\xC9 caf\xE9", words({"CAF\xC9"}), "and"));
  EXPECT_TRUE(matchText("gar\xE7on", words({"GAR\xE7ON"})));
  EXPECT_FALSE(matchText("GAR\xC7ON", words({"GAR\xE7ON"})));
}

TEST(MatchDocument, ZeroByteHidesTheRest) {
  // The s suffix keeps the bytes after \0 in the string. A plain literal would be cut there when
  // converted, and the document would never contain the part that has to stay hidden.
  std::string content = "<title>Before</title> one\0two CONTENT_IS_A_VELMORAND_DIAGRAM"s;
  EXPECT_TRUE(matchText(content, words({"ONE"})));
  EXPECT_FALSE(matchText(content, words({"TWO"})));
  std::string hiddenTitle = "one\0<title>Hidden</title>"s;
  EXPECT_EQ(*matchText(hiddenTitle, words({"ONE"})), "page.htm</A>");
  // The closing quote stands behind the zero byte, so the description counts as unclosed and is
  // dropped, although its opening and its text come before that byte.
  std::string hiddenQuote = "one <meta name=\"description\" content=\"abc\0\" "s;
  EXPECT_EQ(*matchText(hiddenQuote, words({"ONE"})), "page.htm</A>");
}

TEST(MatchDocument, LinkTextFromTitleFileNameAndDescription) {
  // A description is recognised only by its exact opening, name before content, double quotes and
  // single spaces, in any letter case. It is dropped when it is empty or its closing quote is
  // missing, the first of two wins, and it comes out folded to upper case, unlike the title.
  const std::string desc = "<meta name=\"description\" content=\"Figures and forecasts\">";
  // A title needs at least two characters: "A" falls back to the file name, "AB" is used. It also
  // falls back when the tag has attributes, is never closed, or when a closing tag comes before
  // the first opening one. Otherwise its bytes are passed on unchanged, line breaks, entities and
  // markup included.
  const struct {
    std::string content;
    std::string linkText;
  } cases[] = {
      {"x <title>Annual report</title>" + desc, "Annual report</A><BR>FIGURES AND FORECASTS"},
      {"x <TiTlE>Mixed Case</tItLe>", "Mixed Case</A>"},
      {"x <title>A</title>", "page.htm</A>"},
      {"x <title>AB</title>", "AB</A>"},
      {"x <title></title>", "page.htm</A>"},
      {"<title>At the start</title>", "At the start</A>"},
      {"x </title> <title>Later</title>", "page.htm</A>"},
      {"x <title lang=en>Attr</title>", "page.htm</A>"},
      {"x <title>Open only", "page.htm</A>"},
      {"x <title>Line\r\nbreak &amp; <b>markup</b></title>",
       "Line\r\nbreak &amp; <b>markup</b></A>"},
      {"x " + desc, "page.htm</A><BR>FIGURES AND FORECASTS"},
      {"x <META NAME=\"DESCRIPTION\" CONTENT=\"caf\xE9 gar\xE7on\">", "page.htm</A><BR>CAF\xC9 GAR\xE7ON"},
      {"x <meta content=\"c\" name=\"description\">", "page.htm</A>"},
      {"x <meta name='description' content='c'>", "page.htm</A>"},
      {"x <meta  name=\"description\" content=\"c\">", "page.htm</A>"},
      {"x <meta name=\"description\" content=\"\"> <a href=\"y\">", "page.htm</A>"},
      {"x <meta name=\"description\" content=\"a", "page.htm</A>"},
      {"x <meta name=\"description\" content=\"", "page.htm</A>"},
      {"x <meta name=\"description\" content=\"a\"\">", "page.htm</A><BR>A"},
      {"x <meta name=\"description\" content=\"line\nspan\">", "page.htm</A><BR>LINE\nSPAN"},
      {"x <meta name=\"description\" content=\"first\"><meta name=\"description\" content=\"second\">",
       "page.htm</A><BR>FIRST"},
  };
  for (const auto& c : cases) {
    // T occurs in the tag names title and meta, so each row matches and only the link text can
    // differ.
    std::optional<std::string> text = matchText(c.content, words({"T"}));
    ASSERT_TRUE(text) << c.content;
    EXPECT_EQ(*text, c.linkText) << c.content;
  }
}

TEST(FileNameOf, TakesTheTextAfterTheLastSeparator) {
  // Slash and backslash both separate, and whichever comes last decides, as in the two rows that
  // mix them. A path without a separator is returned whole, and one that ends in a separator gives
  // an empty name.
  const std::pair<const char*, const char*> cases[] = {
      {"C:\\docs\\sub/page.htm", "page.htm"}, {"C:/docs/sub\\page.htm", "page.htm"},
      {"\\page.htm", "page.htm"},             {"page.htm", "page.htm"},
      {"dir/", ""}};
  for (const auto& [path, name] : cases) EXPECT_EQ(fileNameOf(path), name) << path;
}

TEST(ExtractDescription, WorksOnAFoldedText) {
  EXPECT_EQ(extractDescription("<META NAME=\"DESCRIPTION\" CONTENT=\"ABC\">"), "ABC");
  // The search for the closing quote must not run past an empty value: the quotes around X come
  // later and do not belong to it. The result is nullopt, not an empty string.
  EXPECT_EQ(extractDescription("<META NAME=\"DESCRIPTION\" CONTENT=\"\">\"X\""), std::nullopt);
  EXPECT_EQ(extractDescription("<META CONTENT=\"ABC\" NAME=\"DESCRIPTION\">"), std::nullopt);
  // The zero byte comes before the closing quote, so the value has no end and gives no
  // description.
  EXPECT_EQ(extractDescription("<META NAME=\"DESCRIPTION\" CONTENT=\"A\0B\""), std::nullopt);
  EXPECT_EQ(extractDescription("nothing"), std::nullopt);
}

TEST(MatchDocument, DiagramMarkerChoosesTheTarget) {
  targets = Targets{};
  targets.diagram = "diagram";
  targets.nonDiagram = "main";
  // The marker counts in lower case too, but not with hyphens for underscores. The empty document
  // still counts as opened and gets the other target.
  TempTree tree({{"d.htm", "content_is_a_velmorand_diagram"},
                 {"n.htm", "plain"},
                 {"u.htm", "CONTENT-IS-A-VELMORAND-DIAGRAM"},
                 {"e.htm", ""}});
  const WordList w = words({"NOWHERE"});
  EXPECT_FALSE(matchDocument(tree.path("d.htm"), w, "or"));
  EXPECT_EQ(targets.current, "diagram") << "set even without a match";
  matchDocument(tree.path("n.htm"), w, "or");
  EXPECT_EQ(targets.current, "main");
  // Puts current back to "diagram" first, so that "main" after the next call proves that the call
  // changed it. The pairs below do the same.
  matchDocument(tree.path("d.htm"), w, "or");
  matchDocument(tree.path("u.htm"), w, "or");
  EXPECT_EQ(targets.current, "main");
  matchDocument(tree.path("d.htm"), w, "or");
  matchDocument(tree.path("e.htm"), w, "or");
  EXPECT_EQ(targets.current, "main");
  matchDocument(tree.path("d.htm"), w, "or");
  matchDocument(tree.path("missing.htm"), w, "or");
  EXPECT_EQ(targets.current, "diagram") << "unchanged by a file it cannot open";
  targets = Targets{};
}

TEST(MatchDocument, OnlyRegularFilesAreDocuments) {
  targets = Targets{};
  targets.current = "before";
  targets.nonDiagram = "after";
  TempTree tree({{"real.htm", "word"}});
  tree.makeDirectory("dir.htm");
  ASSERT_EQ(::mkfifo(tree.path("fifo.htm").c_str(), 0600), 0);
  // /dev/zero never ends and the pipe above has no writer, so a matcher that tried to read either
  // of them could hang here instead of failing.
  tree.link("zero.htm", "/dev/zero");
  tree.link("broken.htm", tree.path("nowhere"));
  int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::string socketPath = tree.path("sock.htm");
  // sun_path is a short fixed array, and the strict comparison leaves room for the ending zero
  // that strcpy writes. With a longer path no socket is made; sock.htm is then a missing file, for
  // which the loop below expects the same outcome.
  if (socketPath.size() < sizeof address.sun_path) {
    std::strcpy(address.sun_path, socketPath.c_str());
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  }
  const WordList w = words({"WORD"});
  for (const char* name : {"dir.htm", "fifo.htm", "zero.htm", "broken.htm", "sock.htm"}) {
    EXPECT_FALSE(matchDocument(tree.path(name), w, "or")) << name;
    EXPECT_EQ(targets.current, "before") << name;
  }
  ::close(sock);
  // A link to a regular file is followed and counts as a document. The link text takes the name of
  // the link, not that of the file behind it.
  tree.link("link.htm", tree.path("real.htm"));
  EXPECT_EQ(matchDocument(tree.path("link.htm"), w, "or"), "link.htm</A>");
  EXPECT_EQ(targets.current, "after");
  targets = Targets{};
}

// Documents far larger than one read piece: words, tags and the marker that straddle a
// piece boundary, and a title found far into the document.
TEST(MatchDocument, LargeDocumentsAreSearchedAcrossPieceBoundaries) {
  const std::size_t piece = 64 * 1024;  // the bytes read at a time
  // The shift is how many bytes of a text stand before the boundary. For "needle", 1 leaves five
  // of its six bytes behind it and 5 leaves one. The opening of the description tag has 34 bytes,
  // so 17, 29 and 33 cut it at different places, the last just before its opening quote.
  for (std::size_t shift : {1u, 5u, 17u, 29u, 33u}) {
    std::string content(3 * piece, 'z');
    // Overwrites as many bytes as the text has, so the content keeps its size and the other texts
    // keep their distance from the boundaries.
    auto put = [&](std::size_t at, const std::string& text) { content.replace(at, text.size(), text); };
    put(piece - shift, "needle");
    put(2 * piece - shift, "<meta name=\"description\" content=\"far away\">");
    put(3 * piece - 200 - shift, "<title>Deep title</title> content_is_a_velmorand_diagram");
    targets = Targets{};
    targets.diagram = "dia";
    std::optional<std::string> text = matchText(content, words({"NEEDLE"}), "and");
    ASSERT_TRUE(text) << shift;
    EXPECT_EQ(*text, "Deep title</A><BR>FAR AWAY") << shift;
    EXPECT_FALSE(matchText(content, words({"NEEDLE", "MISSING"}), "and")) << shift;
  }
  // The word is longer than four pieces. It starts at byte 200000, in the fourth piece, and ends
  // in the eighth, so no single piece or pair of neighbours holds it.
  std::string longWord(300000, 'q');
  std::string content = std::string(200000, 'z') + longWord + "z";
  std::string folded = longWord;
  foldUpper(folded.data(), folded.size());
  EXPECT_TRUE(matchText(content, words({folded})));
  targets = Targets{};
}

}  // namespace

namespace {

// A title and description too long to hold come from the document when written, with
// the same bytes as a short one would have.
TEST(MatchDocument, LongTitleAndDescriptionAreReadBackWhole) {
  // The title takes 3 MiB and seven bytes, and the description is longer than one 64 KiB piece, so
  // neither fits in a single read.
  const std::string title(3 * 1024 * 1024 + 7, 't');
  const std::string description(70 * 1024, 'd');
  const std::string content = "word <title>" + title + "</title><meta name=\"description\" content=\"" +
                              description + "\">";
  std::string foldedDescription = description;
  foldUpper(foldedDescription.data(), foldedDescription.size());
  EXPECT_EQ(matchText(content, words({"WORD"})), title + "</A><BR>" + foldedDescription);

  // Kept in scope to the end of the test, because the long texts are read from this document again
  // when the page writes them.
  TempTree tree({{"page.htm", content}});
  DocumentMatcher matcher(words({"WORD"}), "or");
  DocumentOutcome outcome = matcher.examine(tree.path("page.htm"));
  ASSERT_TRUE(outcome.longTitle && outcome.longDescription);
  EXPECT_EQ(outcome.longTitle->read(), title);
  // The outcome gives the description unfolded; the upper case appears only in the finished link
  // text, as the comparisons above and below show.
  EXPECT_EQ(outcome.longDescription->read(), description) << "kept as the document holds it";
  const SearchResult result = outcome.result();
  std::string written;
  platform::Output out(&written);
  ResultListPage page(out, LinkRule{"/", "", ""});
  page.accept(result);
  page.flush();
  // Nothing sets a path on this result, so the link consists of the root URL alone.
  EXPECT_EQ(written, "<LI><A HREF=\"/\" TARGET=\"\">" + title + "</A><BR>" + foldedDescription + "\n");
}

// A document still unread when the deadline comes is given up, not judged on part of it.
TEST(DocumentMatcher, GivesUpADocumentAtTheDeadline) {
  TempTree tree({{"page.htm", std::string(300000, 'z') + " word"}});
  DocumentMatcher matcher(words({"WORD"}), "or");
  EXPECT_TRUE(matcher.examine(tree.path("page.htm")).matched);
  // The same matcher has just matched this document, so only the deadline can change the outcome.
  // It lies a full second in the past, which keeps the test independent of the speed of the
  // machine.
  matcher.setDeadline(std::chrono::steady_clock::now() - std::chrono::seconds(1));
  const DocumentOutcome outcome = matcher.examine(tree.path("page.htm"));
  EXPECT_TRUE(outcome.timedOut);
  EXPECT_FALSE(outcome.matched);
}

}  // namespace


namespace {

// Once most documents match, a matcher looks for the words and the tags in one pass; a
// document whose tags come first must still be searched on for its words, however far
// after the tags they stand, and one without them must not match.
TEST(DocumentMatcher, OnePassFindsWordsFarAfterTheTags) {
  const std::string tags = "<title>Late</title><meta name=\"description\" content=\"d\">";
  const std::string filler(100 * 1024, 'z');  // the words in a later 64 KiB window
  TempTree tree;
  // Twenty matching documents, examined first, bring the matcher to the state in which it searches
  // for words and tags together.
  for (int i = 0; i < 20; ++i) tree.write("common" + std::to_string(i) + ".htm", tags + " apple pear");
  // The tags take 56 bytes, so apple starts at byte 102456, in the second window, and pear at
  // 204861, in the fourth.
  tree.write("late.htm", tags + filler + "apple" + filler + "pear");
  tree.write("halfway.htm", tags + filler + "apple");
  tree.write("none.htm", tags + filler + filler);
  for (SearchOptions::Charset charset : {SearchOptions::Charset::kLatin1, SearchOptions::Charset::kUtf8}) {
    const bool utf8 = charset == SearchOptions::Charset::kUtf8;
    for (const char* mode : {"or", "and"}) {
      // Each pair of charset and mode needs a matcher of its own, since the one-pass search
      // depends on what that matcher has seen before. The words come folded as the charset
      // requires: lower case for UTF-8, upper case for Latin-1.
      DocumentMatcher matcher(utf8 ? words({"apple", "pear"}) : words({"APPLE", "PEAR"}), mode, charset, false);
      for (int i = 0; i < 20; ++i) ASSERT_TRUE(matcher.examine(tree.path("common" + std::to_string(i) + ".htm")).matched);
      const DocumentOutcome late = matcher.examine(tree.path("late.htm"));
      EXPECT_TRUE(late.matched) << mode << utf8;
      EXPECT_EQ(late.title, "Late") << mode << utf8;
      // Only apple is there, so the document matches under "or"; under "and" the search has to
      // reach the end and report that pear is missing.
      EXPECT_EQ(matcher.examine(tree.path("halfway.htm")).matched, std::string(mode) == "or") << mode << utf8;
      EXPECT_FALSE(matcher.examine(tree.path("none.htm")).matched) << mode << utf8;
    }
  }
}

}  // namespace
