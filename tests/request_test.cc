// The request object: method test, reading the input, splitting and decoding, lookups
// and word splitting.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include <string>
#include <vector>

#include "cgi/cgi_request.h"
#include "tests/test_support.h"

// Hands the tests the request's stored fields. The strings and the vector come back by reference,
// so they are valid only while the request lives.
class CgiRequestInspector {
 public:
  static const std::vector<std::string>& parameters(const CgiRequest& r) { return r.parameters; }
  static const std::string& method(const CgiRequest& r) { return r.method; }
  static const std::string& rawInput(const CgiRequest& r) { return r.rawInput; }
  static std::int32_t contentLength(const CgiRequest& r) { return r.contentLength; }
};

namespace {

using testing_support::ScopedEnvironment;
using Entries = std::vector<std::string>;
using Env = std::vector<std::pair<std::string, std::string>>;

// Builds a request in-process from a method, a query string and a body.
struct Request {
  explicit Request(Env env, std::string body = "")
      : scope(std::move(env)), bodyText(std::move(body)), in(bodyText), request(out, in) {}
  // Members are constructed in the order declared here, whatever the initializer list says. The
  // request comes last because it is built from out and in and reads the environment that scope
  // sets; moved further up, it would use members that do not exist yet.
  ScopedEnvironment scope;
  std::string bodyText;
  std::string page;
  platform::Output out{&page};
  platform::Input in;
  CgiRequest request;
  const Entries& entries() const { return CgiRequestInspector::parameters(request); }
};

// Returns a copy, since the request and its entries end with this function.
Entries getEntries(const std::string& query) {
  Request r(Env{{"REQUEST_METHOD", "GET"}, {"QUERY_STRING", query}});
  return r.entries();
}

// The announced length counts bytes, zero bytes included, so a result shorter than the body comes
// from the parsing and not from the length.
Entries postEntries(const std::string& body) {
  Request r(Env{{"REQUEST_METHOD", "POST"}, {"CONTENT_LENGTH", std::to_string(body.size())}},
            body);
  return r.entries();
}

struct DecodeCase {
  std::string raw;
  Entries entries;
};

TEST(ParameterDecoding, SplitsAndDecodesFormInput) {
  // Splitting at "&" comes before decoding, so %26 stays inside its entry. Text after the last "&"
  // makes an entry only if there is some: "a=1&" gives one entry, "&" one empty entry, "" none. A
  // "%" without two hex digits after it is dropped together with the next byte, and reading goes
  // on behind that: "%zz1" leaves "z1", and "%4%41" loses "%4", then decodes %41 to "A".
  const DecodeCase cases[] = {
      {"a=1&b=2", {"a=1", "b=2"}},
      {"a=1&&b=2", {"a=1", "", "b=2"}},
      {"&a=1", {"", "a=1"}},
      {"a=1&", {"a=1"}},
      {"&", {""}},
      {"", {}},
      {"a=1", {"a=1"}},
      {"a+b=c+d", {"a b=c d"}},
      {"x=%41%62", {"x=Ab"}},
      {"x=%2B", {"x=+"}},
      {"x=a%26b", {"x=a&b"}},
      {"x=100%", {"x=100"}},
      {"x=%4", {"x="}},
      {"x=%zz1", {"x=z1"}},
      {"x=%4z", {"x=z"}},
      {"x=%%41", {"x=41"}},
      {"x=%4%41", {"x=A"}},
      {"x=%e9", {"x=\xE9"}},
      {"x=%C3%A9", {"x=\xC3\xA9"}},
      {"%73earch=1", {"search=1"}},
      {"x=%3d%20y", {"x== y"}},
      {"x=%00y", {std::string("x=\0y", 4)}},
      {"x=%\xFF\xFFz", {"x=\xFFz"}},
  };
  for (const DecodeCase& c : cases) {
    EXPECT_EQ(getEntries(c.raw), c.entries) << "GET " << c.raw;
    EXPECT_EQ(postEntries(c.raw), c.entries) << "POST " << c.raw;
  }
}

TEST(ParameterDecoding, BodyEndsAtItsFirstZeroByte) {
  // The length 12 is spelled out because a plain literal would stop at the zero byte. A raw zero
  // cuts off the rest of the body, unlike a decoded %00, which stays in its entry.
  EXPECT_EQ(postEntries(std::string("a=1&b\0=2&c=3", 12)), (Entries{"a=1", "b"}));
}

TEST(ParameterDecoding, ReplaceAllDoesNotRescanInsertedText) {
  // Were the inserted text searched again, doubling a backslash would find a new one each time and
  // not finish.
  EXPECT_EQ(CgiRequest::replaceAll("a\\b\\", "\\", "\\\\"), "a\\\\b\\\\");
  EXPECT_EQ(CgiRequest::replaceAll("a+b++", "+", " "), "a b  ");
  EXPECT_EQ(CgiRequest::replaceAll("abc", "x", "y"), "abc");
  // The first digit is the high one, and either case is accepted: 15 * 16 + 15 = 0xFF.
  EXPECT_EQ(CgiRequest::hexPairValue('f', 'F'), 0xFF);
  EXPECT_EQ(CgiRequest::hexPairValue('0', 'a'), 0x0A);
}

TEST(RequestInput, MethodIsExactAndUpperCase) {
  const struct {
    const char* method;
    int expected;
  } cases[] = {{"GET", 1}, {"POST", 0}, {"get", 2}, {"Post", 2}, {"HEAD", 2}, {"", 2},
               {"GET ", 2}};
  for (const auto& c : cases) {
    Request r(Env{{"REQUEST_METHOD", c.method}, {"QUERY_STRING", "a=1"}});
    EXPECT_EQ(r.request.detectMethod(), c.expected) << c.method;
    EXPECT_EQ(r.request.isInvalidMethod(), c.expected == 2 ? 1 : 0) << c.method;
    if (c.expected == 2) {
      EXPECT_EQ(CgiRequestInspector::method(r.request), "INVALID");
      // The query string holds a=1 in these rows too, so a count of zero shows that it was left
      // unread.
      EXPECT_EQ(r.request.getParameterCount(), 0) << "no input is read for " << c.method;
    }
  }
  Request unset(Env{});
  EXPECT_EQ(unset.request.detectMethod(), 2);
  Request noQuery(Env{{"REQUEST_METHOD", "GET"}});
  EXPECT_EQ(noQuery.request.getParameterCount(), 0);
}

TEST(RequestInput, ContentLengthIsReadLikeA32BitLong) {
  const std::string body(40, 'x');
  // Parsing skips leading blanks, takes one sign and stops at the first character that is no
  // digit. Values too large are capped, not wrapped: 4294967308 is 2^32 + 12, and wrapping would
  // read 12 bytes instead of all 40.
  const struct {
    const char* contentLength;
    int bytesRead;
  } cases[] = {{"12abc", 12}, {"100", 40}, {"-5", 0}, {"0", 0}, {"abc", 0}, {"", 0},
               {"  \t+7", 7}, {"+-3", 0}, {"2147483647", 40}, {"99999999999999999999", 40},
               {"4294967308", 40}, {"-99999999999", 0}, {" 3 4", 3}};
  for (const auto& c : cases) {
    Request r(Env{{"REQUEST_METHOD", "POST"}, {"CONTENT_LENGTH", c.contentLength}}, body);
    // The stored length is what was really read, not what was announced: "100" with a body of 40
    // bytes leaves 40.
    EXPECT_EQ(CgiRequestInspector::contentLength(r.request), c.bytesRead) << c.contentLength;
    EXPECT_EQ(CgiRequestInspector::rawInput(r.request).size(), std::size_t(c.bytesRead))
        << c.contentLength;
  }
  Request unset(Env{{"REQUEST_METHOD", "POST"}}, body);
  EXPECT_EQ(unset.request.getParameterCount(), 0);
}

TEST(RequestInput, ReadsNothingAndWritesNothingWhileConstructing) {
  // Nine bytes end right after the "s", so the third entry has no "=3".
  Request r(Env{{"REQUEST_METHOD", "POST"}, {"CONTENT_LENGTH", "9"}}, "q=1&r=2&s=3");
  EXPECT_EQ(r.entries(), (Entries{"q=1", "r=2", "s"}));
  EXPECT_TRUE(r.page.empty());
}

TEST(ParameterAccess, LooksUpTheFirstEntryThatBeginsWithTheName) {
  Request r(Env{{"REQUEST_METHOD", "GET"},
             {"QUERY_STRING", "searchstring=abc&search=and&a=1&a=2&e=&x=ab%00cd&Case=1&flag"}});
  // A lookup compares the start of an entry and returns what follows. The "=" therefore belongs in
  // the name: "search=" passes over searchstring, while "sea" matches it and yields
  // "rchstring=abc". The value of x ends at its zero byte.
  const CgiRequest& q = r.request;
  EXPECT_EQ(q.parameterValue("searchstring="), "abc");
  EXPECT_EQ(q.parameterValue("search="), "and");
  EXPECT_EQ(q.parameterValue("a="), "1");
  EXPECT_EQ(q.parameterValue("e="), "");
  EXPECT_EQ(q.parameterValue("x="), "ab");
  EXPECT_EQ(q.parameterValue("sea"), "rchstring=abc");
  for (const char* missing : {"b=", "case=", "flag=", "searchstring=abcd"}) {
    EXPECT_THROW(q.parameterValue(missing), ParameterMissing) << missing;
  }
  EXPECT_EQ(q.parameterAt(0), "searchstring=abc");
  EXPECT_EQ(q.parameterAt(7), "flag");
  for (int index : {-1, 8, 1000}) {
    // Caught by hand because the message is checked as well as the type.
    try {
      q.parameterAt(index);
      ADD_FAILURE() << "no exception for index " << index;
    } catch (const std::out_of_range& e) {
      EXPECT_STREQ(e.what(), "OUT_OF_RANGE");
    }
  }
  Request empty(Env{{"REQUEST_METHOD", "GET"}});
  EXPECT_THROW(empty.request.parameterValue("a="), ParameterMissing);
  EXPECT_THROW(empty.request.parameterAt(0), std::out_of_range);
}

TEST(ParameterAccess, SplitWords) {
  // Runs of separators count as one, and the list ends with one empty string, even for empty text.
  // Folding to upper case turns byte E9 into C9 but leaves E7 as it is.
  const struct {
    std::string text;
    int fold;
    Entries words;
  } cases[] = {
      {"  foo   bar ", 1, {"FOO", "BAR", ""}},
      {"", 1, {""}},
      {"    ", 1, {""}},
      {"caf\xE9", 1, {"CAF\xC9", ""}},
      {"caf\xE9", 0, {"CAF\xE9", ""}},
      {"gar\xE7on", 1, {"GAR\xE7ON", ""}},
      {"a\tb c", 1, {"A\tB", "C", ""}},
      {"x x", 1, {"X", "X", ""}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CgiRequest::splitWords(c.text, " ", c.fold), c.words) << c.text;
  }
  EXPECT_EQ(CgiRequest::splitWords("a,,b,", ",", 1), (Entries{"A", "B", ""}));
}

TEST(ParameterAccess, ExportAsScriptEscapesEveryEntry) {
  Request r(Env{{"REQUEST_METHOD", "GET"}, {"QUERY_STRING", "a=b"}});
  EXPECT_EQ(r.request.exportAsScript(), "a=\"b\";\n");
  // The decoded value holds quotes, a backslash, a tab, a carriage return and a line feed. The
  // first four come out as escapes, and the line feed adds nothing. An entry without "=" is quoted
  // whole, and the REMOTE_USER line follows the entries.
  Request odd(Env{{"REQUEST_METHOD", "GET"},
               {"QUERY_STRING", "q=say+%22hi%22%5C%09%0D%0A&plain"},
               {"REMOTE_USER", "bob\"x"}});
  EXPECT_EQ(odd.request.exportAsScript(),
            "q=\"say \\\"hi\\\"\\\\\\t\\r\";\n\"plain\";\nREMOTE_USER=\"bob\\\"x\";\n");
}

TEST(ParameterAccess, AppendLineAddsALineAndSkipsUnopenableFiles) {
  testing_support::TempTree tree;
  std::string file = tree.path("log.txt");
  CgiRequest::appendLine(file, "one");
  CgiRequest::appendLine(file, "two");
  // The folder does not exist: the call must return without an exception and leave the other log
  // untouched.
  CgiRequest::appendLine(tree.path("missing/dir/log.txt"), "lost");
  std::ifstream in(file);
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(content, "one\ntwo\n");
}

}  // namespace
