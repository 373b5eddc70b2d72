// Hostile input against the built program, run as a CGI process: oversized and malformed
// requests, attempts to leave the document tree or to plant script in the result links,
// special files, loops, deep and changing trees, huge documents and a reader that goes
// away. Every request must end with one complete page, write nothing on standard error,
// exit normally, within a time bound and a memory bound.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/test_support.h"

namespace {

using testing_support::TempTree;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

#if defined(__SANITIZE_ADDRESS__)
// GCC announces AddressSanitizer with this macro, Clang through __has_feature. The second test is
// nested because a compiler without __has_feature could not parse its call in the same condition.
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// The sanitizer build is several times slower and keeps freed memory in quarantine.
constexpr int kSlowdown = kSanitized ? 5 : 1;
// In KiB, the unit Linux uses for ru_maxrss. The plain bound of 64 MiB lies below the 80 MiB
// documents written further down, so a program that held such a document whole would fail.
constexpr long kMemoryLimitKiB = kSanitized ? 512 * 1024 : 64 * 1024;
// 10 seconds, or 50 with the sanitizer. It covers the whole run, from just after the fork until
// the child has been reaped.
constexpr std::chrono::seconds kRequestTimeout{10 * kSlowdown};

// The header and the start of the page are compared as one string from byte 0, so anything printed
// before the header fails the check.
const std::string kHeader = "Content-type: text/html\n\n<HTML>\n<HEAD><TITLE>";
const std::string kPageEnd = "</BODY>\n</HTML>\n";

// What one run left behind. When launch cannot start the child, status keeps its -1, so
// expectSound fails as well. A child ended by SIGKILL shows as -9.
struct Child {
  std::string out;
  std::string err;
  int status = -1;         // exit code, or -signal
  bool timedOut = false;   // killed by the watchdog
  long maxRssKiB = 0;      // peak resident memory of the child
  // Stays 0 unless closeOutputAfter made the parent close the pipe early.
  double secondsAfterClose = 0;  // from closing its output to its exit
};

// An aggregate that the tests fill by position with environment, input and cwd, so these three
// must stay first and in this order.
struct Launch {
  std::vector<std::string> environment;
  std::string input;
  std::string cwd;
  std::chrono::milliseconds timeout = kRequestTimeout;
  // Zero means read to the end. The count is compared after each read of up to 64 KiB, so somewhat
  // more than this may have arrived.
  std::size_t closeOutputAfter = 0;  // close the reading end once this much arrived
  bool asUnprivileged = false;       // drop root so file permissions apply
  std::string binary = SITESEARCH_BINARY;
};

// Runs the program with a watchdog: a child still running at the deadline is killed
// and reported as timed out. Its peak memory comes from wait4's resource usage.
Child launch(const Launch& how) {
  // A child may exit or close its input with part of the body unread; the write below then returns
  // an error instead of killing the test process. An ignored signal stays ignored across exec, so
  // the child also starts with SIGPIPE ignored and sees a failed write when its reader has gone.
  std::signal(SIGPIPE, SIG_IGN);
  int inPipe[2], outPipe[2], errPipe[2];
  // Close-on-exec drops the original pipe ends in the child, while the copies made by dup2 stay
  // open. Otherwise the child would hold the writing end of its own input and never see its end.
  if (::pipe2(inPipe, O_CLOEXEC) != 0 || ::pipe2(outPipe, O_CLOEXEC) != 0 ||
      ::pipe2(errPipe, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe failed";
    return {};
  }
  // Built before the fork, because allocating memory is not allowed between fork and exec when
  // another thread may hold the allocator's lock, as in the test with the mutator thread. The
  // pointers refer to the strings in `how`, which outlive the call.
  std::vector<char*> envp;
  for (const std::string& entry : how.environment) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);
  char* argv[] = {const_cast<char*>(how.binary.c_str()), nullptr};
  // Without root there is nothing to drop, and the child simply keeps the current user.
  const bool dropRoot = how.asUnprivileged && ::geteuid() == 0;

  pid_t pid = ::fork();
  if (pid == 0) {  // only async-signal-safe calls until exec
    ::dup2(inPipe[0], 0);
    ::dup2(outPipe[1], 1);
    ::dup2(errPipe[1], 2);
    // A failed setup step exits with 126 and a failed exec with 127, so the status check tells
    // both from an answer of the program.
    if (!how.cwd.empty() && ::chdir(how.cwd.c_str()) != 0) ::_exit(126);
    // Groups and group id go first: once setuid has given up root, the other two calls would be
    // refused.
    if (dropRoot && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 ||
                     ::setuid(65534) != 0)) {
      ::_exit(126);
    }
    ::execve(how.binary.c_str(), argv, envp.data());
    ::_exit(127);
  }
  ::close(inPipe[0]);
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  Child child;
  if (pid < 0) {
    ADD_FAILURE() << "fork failed";
    return child;
  }

  // One deadline serves both the reading loop and the wait for the exit, so a child that closes
  // its output and lingers gains no extra time.
  const auto deadline = Clock::now() + how.timeout;
  // The zero time point means that the parent never closed the output early.
  Clock::time_point closedAt{};
  std::size_t written = 0;
  int inFd = inPipe[1];
  // Without a body the child gets end of input at once. With one, the pipe is made non-blocking: a
  // blocking write of 4 MiB could wait for a child that is itself waiting for its output to be
  // read.
  if (how.input.empty()) {
    ::close(inFd);
    inFd = -1;
  } else {
    ::fcntl(inFd, F_SETFL, O_NONBLOCK);
  }
  int outFd = outPipe[0], errFd = errPipe[0];
  // Both output streams must end, but the input need not be used up: a child may answer without
  // reading the whole body.
  while (outFd >= 0 || errFd >= 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      ::kill(pid, SIGKILL);
      child.timedOut = true;
      break;
    }
    // poll skips negative descriptors and reports no events for them, so closed streams can keep
    // their place and the indexes stay fixed.
    struct pollfd fds[3] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}, {inFd, POLLOUT, 0}};
    ::poll(fds, 3, static_cast<int>(left.count()));
    char buffer[65536];
    for (int i = 0; i < 2; ++i) {
      int& fd = i == 0 ? outFd : errFd;
      // Any event leads to a read, not just POLLIN: when the child has closed its end, poll may
      // report POLLHUP alone, and the read then returns 0.
      if (fd < 0 || fds[i].revents == 0) continue;
      ssize_t got = ::read(fd, buffer, sizeof buffer);
      if (got <= 0) {
        ::close(fd);
        fd = -1;
        continue;
      }
      (i == 0 ? child.out : child.err).append(buffer, static_cast<std::size_t>(got));
      // Applies to standard output alone. Standard error is still read afterwards, so complaints
      // about the lost reader would be noticed.
      if (i == 0 && how.closeOutputAfter > 0 && child.out.size() >= how.closeOutputAfter) {
        ::close(fd);  // the reader goes away
        fd = -1;
        closedAt = Clock::now();
      }
    }
    if (inFd >= 0 && fds[2].revents != 0) {
      // A pipe usually takes just part of a large body; `written` remembers where the next round
      // goes on.
      ssize_t put = ::write(inFd, how.input.data() + written, how.input.size() - written);
      if (put > 0) written += static_cast<std::size_t>(put);
      // A failed write means that the child no longer reads its input. That is no error of the
      // test, so the rest of the body is dropped.
      if (put < 0 || written == how.input.size()) {
        ::close(inFd);
        inFd = -1;
      }
    }
  }
  // After a timeout any of the three can still be open; after a normal end just the input can.
  for (int fd : {inFd, outFd, errFd}) {
    if (fd >= 0) ::close(fd);
  }
  // The output may be closed while the child still runs: wait for it, within the bound.
  int status = 0;
  struct rusage usage {};
  // Polls with WNOHANG because a blocking wait could not keep the deadline. After a kill the loop
  // goes on until the child is reaped, so no zombie is left and `usage` is filled in that case
  // too.
  for (;;) {
    pid_t done = ::wait4(pid, &status, WNOHANG, &usage);
    if (done == pid) break;
    if (Clock::now() >= deadline && !child.timedOut) {
      ::kill(pid, SIGKILL);
      child.timedOut = true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // Taken after the child was reaped, so it includes up to about 2 ms of the sleep above.
  if (closedAt != Clock::time_point{}) {
    child.secondsAfterClose = std::chrono::duration<double>(Clock::now() - closedAt).count();
  }
  child.status = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  child.maxRssKiB = usage.ru_maxrss;
  return child;
}

bool startsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

bool endsWith(const std::string& text, const std::string& suffix) {
  // The length is tested first: for a shorter text the unsigned subtraction would wrap round and
  // compare would throw.
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// What every request must do, whatever its input.
void expectSound(const Child& child, const std::string& what) {
  // These are EXPECT checks, so one bad run reports everything that is wrong with it and the
  // calling test carries on.
  EXPECT_FALSE(child.timedOut) << what << ": no answer within the time bound";
  EXPECT_EQ(child.status, 0) << what;
  EXPECT_EQ(child.err, "") << what;
  EXPECT_LT(child.maxRssKiB, kMemoryLimitKiB) << what << ": peak memory in KiB";
}

void expectCompletePage(const Child& child, const std::string& what) {
  expectSound(child, what);
  // Messages quote at most 200 bytes from either end, as a page can be larger than 80 MiB.
  EXPECT_TRUE(startsWith(child.out, kHeader)) << what << ": " << child.out.substr(0, 200);
  EXPECT_TRUE(endsWith(child.out, kPageEnd)) << what << ": ..."
                                             << child.out.substr(child.out.size() > 200
                                                                     ? child.out.size() - 200
                                                                     : 0);
}

int resultLines(const std::string& page) {
  int count = 0;
  for (std::size_t at = page.find("<LI><A HREF="); at != std::string::npos;
       at = page.find("<LI><A HREF=", at + 1)) {
    ++count;
  }
  return count;
}

// The links of the result lines, as printed.
std::vector<std::string> resultLinks(const std::string& page) {
  std::vector<std::string> links;
  const std::string start = "<LI><A HREF=\"";
  for (std::size_t at = page.find(start); at != std::string::npos; at = page.find(start, at + 1)) {
    std::size_t from = at + start.size();
    // If the closing quote is missing, find returns npos and the link runs to the end of the page,
    // which then fails the comparison in the test.
    links.push_back(page.substr(from, page.find('"', from) - from));
  }
  return links;
}

// A site below `top/site` and, beside it, a folder that no request may reach.
class HostileTest : public ::testing::Test {
 protected:
  // "apple" occurs in both site documents and "pear" in just one of them, hence the counts 2 and 1
  // in the tests. The document outside matches as well, so reaching it would show in the page by
  // its title or its link.
  HostileTest() {
    top.write("site/index.htm", "<title>Home</title>apple pear");
    top.write("site/sub/page.html", "<title>Sub page</title>apple");
    top.write("outside/secret.htm", "<title>SECRET TITLE</title>apple pear");
    ::chmod(top.path().c_str(), 0755);  // lets the unprivileged runs in
    ::chmod(cwd.path().c_str(), 0755);
  }

  std::string site() const { return top.path("site"); }

  std::vector<std::string> environment(const std::string& query,
                                       std::vector<std::string> extra = {}) const {
    // QUERY_STRING must stay the second entry: the test of the longest query replaces env[1].
    // Entries in `extra` are appended and do not replace one of the same name.
    std::vector<std::string> env = {"REQUEST_METHOD=GET", "QUERY_STRING=" + query,
                                    "DOCUMENT_ROOT=" + site(), "HTTP_HOST=example.org",
                                    "SCRIPT_NAME=/cgi-bin/search", "SERVER_NAME=example.org"};
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
  }

  Child get(const std::string& query, std::vector<std::string> extra = {}) const {
    return launch({environment(query, std::move(extra)), "", cwd.path()});
  }

  // The length is passed as text so that malformed values can be sent. An empty one leaves the
  // variable out altogether.
  Child post(const std::string& contentLength, const std::string& body) const {
    std::vector<std::string> env = {"REQUEST_METHOD=POST", "DOCUMENT_ROOT=" + site(),
                                    "SCRIPT_NAME=/cgi-bin/search"};
    if (!contentLength.empty()) env.push_back("CONTENT_LENGTH=" + contentLength);
    return launch({env, body, cwd.path()});
  }

  TempTree top;
  TempTree cwd;  // the program's work directory
};

// Each POST case below must show this line, whatever its body or declared length.
const std::string kUnknownBody = "UNKNOWN request KVX ERROR 0xFFFFFFFF.\n";

TEST_F(HostileTest, QueryStringAtTheLimitOfOneEnvironmentString) {
  // Linux takes at most 128 KiB, the final zero byte included, for one string.
  constexpr std::size_t kLimit = 128 * 1024 - 1;
  const std::string prefix = "QUERY_STRING=";
  for (const char* mode : {"or", "and"}) {
    // About 60 KiB of words come first, w0 to beyond w10000, then small parameters up to the
    // limit. The page is checked for W5000, from the middle of the words, in the upper case in
    // which it prints them.
    std::string query = std::string("search=") + mode + "&searchstring=apple";
    for (int i = 0; query.size() < 60 * 1024; ++i) query += "+w" + std::to_string(i);
    // The query may have 131071 - 13 = 131058 bytes. An added parameter such as "&p7000=%41" has
    // 10 bytes and the loop wants 16 spare, so the target is never passed. It leaves 7 to 16
    // bytes, which the line after the loop fills with "z"; overshooting would make that
    // subtraction wrap.
    for (int i = 0; query.size() + 16 < kLimit - prefix.size(); ++i) {
      query += "&p" + std::to_string(i) + "=%41";
    }
    query.append(kLimit - prefix.size() - query.size(), 'z');
    std::vector<std::string> env = environment("");
    env[1] = prefix + query;
    // One byte more and execve would refuse the string, so the child would exit with 127 instead
    // of answering.
    ASSERT_EQ(env[1].size(), kLimit);
    Child child = launch({env, "", cwd.path()});
    expectCompletePage(child, std::string("long query, mode ") + mode);
    EXPECT_NE(child.out.find("<B>W5000</B>"), std::string::npos);
    // Two documents hold "apple", but none holds the other words, so the same query finds two in
    // mode "or" and nothing in mode "and".
    EXPECT_EQ(resultLines(child.out), std::string(mode) == "or" ? 2 : 0) << mode;
  }
}

TEST_F(HostileTest, LargePostBodiesAndContentLengths) {
  std::string body;
  // This makes about 2.4 million bytes of repeated parameters. The resize then pads to 4 MiB with
  // some 1.8 million "x", which form one huge last name without a value.
  for (int i = 0; i < 100000; ++i) body += "searchstring=apple" + std::to_string(i) + "&";
  body.resize(4 * 1024 * 1024, 'x');
  // The declared length is in turn right, too large, beyond the range of an integer, negative, too
  // small, not a number and absent. The last body is built with an explicit size of 7 because it
  // contains a zero byte, at which a plain C string would end.
  const struct {
    std::string contentLength;
    std::string body;
  } cases[] = {
      {std::to_string(body.size()), body},
      {"2147483647", body},
      {"2147483647", "searchstring=apple"},
      {"99999999999999999999", "a=1"},
      {"-1", "a=1"},
      {"-2147483649", "a=1"},
      {"-99999999999999999999", "a=1"},
      {"100", "a=1"},
      {"0", "a=1"},
      {"abc", "a=1"},
      {"", "a=1"},
      {"5", ""},
      {"3", std::string("a\0\xFF&b=\xFF", 7)},
  };
  for (const auto& c : cases) {
    Child child = post(c.contentLength, c.body);
    std::string what = "CONTENT_LENGTH=" + c.contentLength + " with " +
                       std::to_string(c.body.size()) + " bytes";
    expectCompletePage(child, what);
    EXPECT_NE(child.out.find(kUnknownBody), std::string::npos) << what;
  }
}

// The expected counts fix the order of decoding. "%3D" still separates name from value, so escapes
// are resolved before the split at "=". "%26" does not separate parameters, so the split at "&"
// comes earlier: "apple & pear" stays one value and, in mode "and", finds nothing. A second
// searchstring does not replace the first.
TEST_F(HostileTest, EscapesAtEveryBoundaryAndOddBytes) {
  const struct {
    std::string query;
    int hits;  // -1: the search page without words
  } cases[] = {
      {"%", -1},
      {"%%", -1},
      {"&%&%2&%zz&", -1},
      {"searchstring=%", -1},
      {"searchstring=%4", -1},
      {"searchstring=apple%", 2},
      {"searchstring=apple%4", 2},
      {"searchstring=%61pple", 2},
      {"searchstring%3Dapple", 2},
      {"search%string=apple", -1},
      {"searchstring=ap%00ple", 2},     // the value ends at the zero byte: "AP"
      {"searchstring=%00apple", -1},
      {"%00searchstring=apple", -1},
      {"%FFsearchstring=apple", -1},
      {"searchstring=%FF%FE", 0},
      {"searchstring=\xFF\xFE\x80", 0},
      {"searchstring=apple&search=%00and", 2},
      {"searchstring=apple+%26+pear&search=and", 0},
      {"searchstring=apple&searchstring=kiwi", 2},
      {"searchstring=" + std::string(4000, '%'), -1},
      {"searchstring=apple" + std::string(3000, '+'), 2},
      {"searchstring=%0A%0D%09apple%1B", 0},
  };
  for (const auto& c : cases) {
    Child child = get(c.query);
    expectCompletePage(child, c.query);
    if (c.hits < 0) {
      EXPECT_NE(child.out.find("no search parameters entered"), std::string::npos) << c.query;
    } else {
      EXPECT_EQ(resultLines(child.out), c.hits) << c.query;
    }
  }
}

TEST_F(HostileTest, ZeroAndFFBytesInDocuments) {
  top.write("site/bytes/ff.htm", "\xFF\xFE<title>\xFF t\xFF</title>\x80 kiwi\xFF");
  // The size is explicit to carry the zero byte along. The whole word "kiwi" comes only after that
  // byte, so this document must not be found.
  top.write("site/bytes/zero.htm", std::string("kiw\0i kiwi", 10));
  top.write("site/bytes/\xFF\x01name.htm", "kiwi");
  Child child = get("searchstring=kiwi");
  expectCompletePage(child, "odd bytes in documents");
  EXPECT_NE(child.out.find("\xFF t\xFF</A>"), std::string::npos);
  EXPECT_EQ(child.out.find("zero.htm"), std::string::npos) << "text ends at the zero byte";
  EXPECT_EQ(resultLines(child.out), 2);
}

// The bases climb with slashes, backslashes, escapes, absolute paths, drive letters and a zero
// byte in the middle.
TEST_F(HostileTest, BaseCannotLeaveTheDocumentRoot) {
  const std::vector<std::string> bases = {
      "..", "../", "../outside", "..%2Foutside", "sub/../../outside", "sub/..%5C..%5Coutside",
      "..\\outside", "/", "%2F", top.path("outside"), "\\tmp", "C:\\", "c:/", "./../outside",
      "sub/./../../outside/", "%2E%2E/outside", "sub/%00/../../outside"};
  for (const std::string& base : bases) {
    std::string query = "searchstring=apple&base=" + base;
    Child child = get(query);
    expectCompletePage(child, query);
    EXPECT_EQ(child.out.find("SECRET"), std::string::npos) << query;
    // One result is enough, not two, so a base cut down to "sub", which holds a single match,
    // passes as well.
    EXPECT_GE(resultLines(child.out), 1) << query << ": falls back to the whole site";
  }
  // The counterpart: a proper base does narrow the search, so the cases above do not pass merely
  // because the parameter is ignored.
  Child inside = get("searchstring=apple&base=sub");
  expectCompletePage(inside, "base=sub");
  EXPECT_EQ(resultLines(inside.out), 1);
}

TEST_F(HostileTest, DocumentRootParameterStaysInsideTheAllowedRoots) {
  top.link("site/escape", "../outside");
  top.link("site/escape2", top.path("outside"));
  const std::string roots = "SITESEARCH_ROOTS=" + site() + ":/nonexistent";
  // The last root, the site's path with an "x" added, would pass a plain prefix comparison with
  // the allowed root although it is not below it.
  for (const std::string& root :
       {top.path("outside"), site() + "/../outside", site() + "/escape", site() + "/escape2",
        std::string("/"), top.path(), site() + "/../outside/", std::string("outside"),
        site() + "x"}) {
    // Each root is tried with a list of allowed roots and without any.
    for (const std::string& allow : {roots, std::string("OTHER=1")}) {
      std::string query = "searchstring=apple&DOCUMENT_ROOT=" + root;
      Child child = get(query, {allow});
      expectCompletePage(child, query + " " + allow);
      // Refused: the server's own root applies. Its walk enters the two links (the
      // operator put them there), but no link starts at the outside folder.
      for (const std::string& link : resultLinks(child.out)) {
        EXPECT_TRUE(startsWith(link, "HTTP://example.org/")) << query << " " << link;
      }
      // Honoured, the outside folder's own document would have a link of its own.
      EXPECT_EQ(child.out.find("HREF=\"HTTP://example.org/secret.htm\""), std::string::npos)
          << query;
      EXPECT_EQ(child.out.find("outside/secret.htm"), std::string::npos) << query;
    }
  }
  // With the root moved to "sub", the link is page.html and not sub/page.html, which shows that
  // the parameter took effect.
  Child honoured = get("searchstring=apple&DOCUMENT_ROOT=" + site() + "/sub", {roots});
  expectCompletePage(honoured, "DOCUMENT_ROOT inside the allowed root");
  EXPECT_EQ(resultLinks(honoured.out), std::vector<std::string>{"HTTP://example.org/page.html"});
}

TEST_F(HostileTest, RootUrlCannotCarryScript) {
  const std::string request = "searchstring=apple&DOCUMENT_ROOT=" + site() + "/sub&SEARCH_ROOT_URL=";
  // These hide the scheme behind mixed case, blanks, control bytes or an escaped colon. The http
  // address with a line break shows that an accepted scheme alone is not enough. A refused value
  // must leave the default link made from the host name.
  for (const char* url : {"javascript:alert(1)", "JaVaScRiPt:alert(1)", "+javascript:alert(1)",
                          "%20%20javascript:alert(1)", "%01javascript:alert(1)",
                          "java%09script:alert(1)", "%0Ajavascript:alert(1)",
                          "javascript%3Aalert(1)", "vbscript:msgbox", "data:text/html,x",
                          "http://ok.example/%0D%0AX:1", "%7Fhttp://x", "\x01javascript:x",
                          "javascript:%2F%2F/x"}) {
    Child child = get(request + url, {"SITESEARCH_ROOTS=" + site()});
    expectCompletePage(child, url);
    std::vector<std::string> links = resultLinks(child.out);
    // ASSERT, because links[0] below must exist.
    ASSERT_EQ(links.size(), 1u) << url;
    EXPECT_EQ(links[0], "HTTP://example.org/page.html") << url;
  }
  for (const auto& [url, link] :
       {std::pair<std::string, std::string>{"https://search.example/s",
                                            "https://search.example/s/page.html"},
        {"/relative", "/relative/page.html"},
        {"HTTP://x.example", "HTTP://x.example/page.html"}}) {
    Child child = get(request + url, {"SITESEARCH_ROOTS=" + site()});
    expectCompletePage(child, url);
    EXPECT_EQ(resultLinks(child.out), std::vector<std::string>{link}) << url;
  }
}

TEST_F(HostileTest, DebugListingNeedsTheOperatorSwitch) {
  const std::string secret = "HTTP_COOKIE=session=s3cr3t-token";
  // Just the exact value "1" counts as on: a blank before it or a control byte after it must leave
  // the listing off.
  for (const std::string& operatorSwitch :
       {std::string("OTHER=1"), std::string("SITESEARCH_DEBUG=0"), std::string("SITESEARCH_DEBUG="),
        std::string("SITESEARCH_DEBUG=true"), std::string("SITESEARCH_DEBUG= 1"),
        std::string("SITESEARCH_DEBUG=1\x01")}) {
    for (const char* query : {"debug=1&searchstring=apple", "debug&searchstring=", "debug=",
                              "searchstring=apple&debug=%00"}) {
      Child child = get(query, {secret, operatorSwitch});
      expectCompletePage(child, std::string(query) + " " + operatorSwitch);
      EXPECT_EQ(child.out.find("s3cr3t"), std::string::npos) << query << " " << operatorSwitch;
    }
  }
  // Shows that the listing would print the cookie, which gives the missing token in the cases
  // above its meaning.
  Child allowed = get("debug=&searchstring=", {secret, "SITESEARCH_DEBUG=1"});
  expectCompletePage(allowed, "debug allowed");
  EXPECT_NE(allowed.out.find("s3cr3t"), std::string::npos);
}

// A socket file at `path`; the descriptor is closed, the file stays.
void makeSocketFile(const std::string& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  struct sockaddr_un address {};
  address.sun_family = AF_UNIX;
  // Strictly less, as strcpy also needs room for the final zero byte. A failed ASSERT leaves this
  // helper but not the test that called it.
  ASSERT_LT(path.size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, path.c_str());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::close(fd);
}

TEST_F(HostileTest, SpecialFilesNamedLikeDocumentsAreSkipped) {
  // Opening a pipe file normally blocks until a writer comes, and none ever does here, so trying
  // to read it as a document would run into the watchdog.
  top.makeDirectory("site/fifo");
  ASSERT_EQ(::mkfifo(top.path("site/fifo/x.htm").c_str(), 0644), 0);
  top.makeDirectory("site/socket");
  makeSocketFile(top.path("site/socket/x.htm"));
  top.link("site/zero/x.htm", "/dev/zero");
  top.link("site/random/x.htm", "/dev/urandom");
  top.link("site/tty/x.htm", "/dev/tty");
  top.link("site/broken/x.htm", top.path("site/nowhere"));
  // A directory with a document's name is to be entered, not read: its inner document is among the
  // expected links.
  top.write("site/dir/x.htm/inner.htm", "apple");
  Child child = get("searchstring=apple");
  expectCompletePage(child, "special files");
  std::vector<std::string> links = resultLinks(child.out);
  // The order of the links follows the walk, which need not be alphabetical.
  std::sort(links.begin(), links.end());
  EXPECT_EQ(links, (std::vector<std::string>{"HTTP://example.org/dir/x.htm/inner.htm",
                                             "HTTP://example.org/index.htm",
                                             "HTTP://example.org/sub/page.html"}));
}

TEST_F(HostileTest, LinksThatLoopBackIntoTheTree) {
  top.link("site/sub/up", "..");
  top.link("site/sub/root", site());
  top.link("site/sub/self", ".");
  top.link("site/a.htm", "b.htm");  // two links pointing at each other
  top.link("site/b.htm", "a.htm");
  Child child = get("searchstring=apple");
  expectCompletePage(child, "loops");
  // The links offer the same two documents again under longer and longer paths; each must be
  // listed once.
  EXPECT_EQ(resultLines(child.out), 2);
}

// A chain of `depth` directories named "d" below `parent`, made and removed one level at
// a time through directory descriptors, as the whole path is far too long for one call.
class DeepChain {
 public:
  // Holds one directory open at a time: the next level is opened relative to the current one,
  // which is then closed. 20,000 levels make a path of about 40,000 bytes, far beyond the 4096
  // that one call takes on Linux.
  DeepChain(const std::string& parent, int depth) : parent_(parent), depth_(depth) {
    int fd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int level = 0; level < depth && fd >= 0; ++level) {
      if (::mkdirat(fd, "d", 0755) != 0) break;
      int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      ::close(fd);
      fd = next;
      ++made_;
      // Documents go into the tenth directory and the deepest one.
      if (level == 9 || level == depth - 1) {
        int file = ::openat(fd, "deep.htm", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (file >= 0) {
          (void)!::write(file, "apple", 5);
          ::close(file);
        }
      }
    }
    if (fd >= 0) ::close(fd);
  }
  ~DeepChain() {
    int fd = ::open(parent_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int level = 0; level < made_ && fd >= 0; ++level) {
      int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      ::close(fd);
      fd = next;
    }
    // fd is the deepest directory; climb back, removing each level behind.
    for (int level = made_; level > 0 && fd >= 0; --level) {
      ::unlinkat(fd, "deep.htm", 0);
      // The step up comes before the removal, since a directory is removed by name from its
      // parent. Its document has to be gone by then, as only empty directories can be removed.
      int up = ::openat(fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      ::close(fd);
      fd = up;
      if (fd >= 0) ::unlinkat(fd, "d", AT_REMOVEDIR);
    }
    if (fd >= 0) ::close(fd);
  }
  int made() const { return made_; }

 private:
  std::string parent_;
  int depth_;
  // Counts the levels really made, so the destructor removes just those if the constructor had to
  // stop early.
  int made_ = 0;
};

TEST_F(HostileTest, TwentyThousandLevelsDeep) {
  top.makeDirectory("site/deep");
  // A local object, so its destructor takes the chain apart before the fixture removes the rest of
  // the tree.
  DeepChain chain(top.path("site/deep"), 20000);
  ASSERT_EQ(chain.made(), 20000);
  Child child = get("searchstring=apple");
  expectCompletePage(child, "20,000 levels");
  EXPECT_NE(child.out.find("HTTP://example.org/deep/d/d/d/d/d/d/d/d/d/d/deep.htm"),
            std::string::npos);
}

TEST_F(HostileTest, UnreadableFilesAndDirectoriesAreSkippedSilently) {
  top.write("site/closed/hidden.htm", "apple");
  top.write("site/locked.htm", "apple");
  top.write("site/open/visible.htm", "apple");
  top.makeDirectory("site/noexec");
  top.write("site/noexec/inner.htm", "apple");
  for (const char* path : {"site", "site/sub", "site/open", "site/closed", "site/noexec"}) {
    ::chmod(top.path(path).c_str(), 0755);
  }
  for (const char* path : {"site/index.htm", "site/sub/page.html", "site/open/visible.htm",
                           "site/closed/hidden.htm", "site/noexec/inner.htm"}) {
    ::chmod(top.path(path).c_str(), 0644);
  }
  ::chmod(top.path("site/closed").c_str(), 0);
  ::chmod(top.path("site/locked.htm").c_str(), 0);
  ::chmod(top.path("site/noexec").c_str(), 0644);  // listable, not enterable
  Launch how{environment("searchstring=apple"), "", cwd.path()};
  // Root ignores permission bits and would find the closed documents too.
  how.asUnprivileged = true;
  // A copy the unprivileged user can reach wherever the build tree lives.
  how.binary = cwd.path("sitesearch");
  fs::copy_file(SITESEARCH_BINARY, how.binary);
  ::chmod(how.binary.c_str(), 0755);
  Child child = launch(how);
  expectCompletePage(child, "unreadable parts");
  std::vector<std::string> links = resultLinks(child.out);
  std::sort(links.begin(), links.end());
  EXPECT_EQ(links, (std::vector<std::string>{"HTTP://example.org/index.htm",
                                             "HTTP://example.org/open/visible.htm",
                                             "HTTP://example.org/sub/page.html"}));
}

TEST_F(HostileTest, FilesThatChangeDuringTheWalk) {
  for (int i = 0; i < 40; ++i) {
    top.write("site/many/f" + std::to_string(i) + ".htm",
              "<title>T" + std::to_string(i) + "</title>" + std::string(3000, 'x') + " apple");
  }
  std::atomic<bool> stop{false};
  std::thread mutator([&] {
    const std::string growing = top.path("site/many/grows.htm");
    const std::string shrinking = top.path("site/many/shrinks.htm");
    const std::string vanishing = top.path("site/many/vanishes.htm");
    const std::string folder = top.path("site/many/folder");
    std::string chunk = "<title>growing</title>" + std::string(8192, 'y') + "apple ";
    // Even rounds create the vanishing file and the folder, odd rounds remove them, so the walk
    // can list a name that is gone when it opens it.
    for (unsigned round = 0; !stop; ++round) {
      int fd = ::open(growing.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
      if (fd >= 0) {
        (void)!::write(fd, chunk.data(), chunk.size());
        // Keeps the growing file bounded: a chunk has 8220 bytes, so 64 rounds reach about 526,000
        // before it is emptied.
        if (round % 64 == 0) (void)!::ftruncate(fd, 0);
        ::close(fd);
      }
      fd = ::open(shrinking.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
      // The length jumps between 200,000 and 17 bytes, after which the write brings the short one
      // to 21. A length taken beforehand may therefore no longer hold while the file is read.
      if (fd >= 0) {
        (void)!::ftruncate(fd, round % 2 == 0 ? 200000 : 17);
        (void)!::pwrite(fd, "<title>s</title>apple", 21, 0);
        ::close(fd);
      }
      if (round % 2 == 0) {
        fd = ::open(vanishing.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd >= 0) {
          (void)!::write(fd, "<title>v</title>apple", 21);
          ::close(fd);
        }
        ::mkdir(folder.c_str(), 0755);
        ::close(::open((folder + "/in.htm").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
      } else {
        ::unlink(vanishing.c_str());
        ::unlink((folder + "/in.htm").c_str());
        ::rmdir(folder.c_str());
      }
      std::this_thread::yield();
    }
  });
  for (int run = 0; run < 40; ++run) {
    Child child = get("searchstring=apple");
    expectCompletePage(child, "changing files, run " + std::to_string(run));
    // A lower bound, because the changing files may or may not be found.
    EXPECT_GE(resultLines(child.out), 42);  // the 40 steady ones and the two at the top
    // Leaves the loop rather than the test: the thread must still be stopped and joined, as
    // destroying a running std::thread ends the whole process.
    if (HasFailure()) break;
  }
  stop = true;
  mutator.join();
}

// `head`, `filler` 80 times (or `times`: 80 MiB of text by default), then `tail`.
void writeHugeDocument(const std::string& path, const std::string& head, const std::string& tail,
                       const std::string& filler = std::string(1 << 20, 'x'), int times = 80) {
  // Truncates, so a second call for the same path replaces the earlier document.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, head.data(), head.size()), static_cast<ssize_t>(head.size()));
  for (int i = 0; i < times; ++i) {
    ASSERT_EQ(::write(fd, filler.data(), filler.size()), static_cast<ssize_t>(filler.size()));
  }
  ASSERT_EQ(::write(fd, tail.data(), tail.size()), static_cast<ssize_t>(tail.size()));
  ::close(fd);
}

TEST_F(HostileTest, HugeDocumentsAreSearchedInBoundedMemory) {
  {
    int fd = ::open(top.path("site/sparse.htm").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    // The shift is done in 64 bits because 2 << 30 does not fit a 32-bit int. A hole reads as zero
    // bytes and takes up no disk space.
    ASSERT_EQ(::ftruncate(fd, std::int64_t{2} << 30), 0);  // 2 GiB, all of it a hole
    ::close(fd);
  }
  Child sparse = get("searchstring=apple");
  expectCompletePage(sparse, "2 GiB sparse document");
  EXPECT_EQ(resultLines(sparse.out), 2);

  // Text all the way: the word and the description lie past 80 MiB, so the whole
  // document is read.
  writeHugeDocument(top.path("site/huge.htm"), "<title>Huge</title>",
                    "<meta name=\"description\" content=\"far\"> kiwi");
  // No document contains "plum", so a hit also shows that one of the two words is enough.
  Child huge = get("searchstring=kiwi+plum");
  expectCompletePage(huge, "80 MiB document");
  EXPECT_NE(huge.out.find("Huge</A><BR>FAR\n"), std::string::npos);

  // On a UTF-8 site, 80 MiB of Cyrillic letters, every one of them folded.
  std::string cyrillic;
  while (cyrillic.size() < (1 << 20)) cyrillic += "\xD0\x96";  // Ж
  writeHugeDocument(top.path("site/huge.htm"), "<title>Huge</title>",
                    "<meta name=\"description\" content=\"far\"> \xD0\x9A\xD0\x98\xD0\x92\xD0\x98", cyrillic);
  // The query spells the word in lower case and the document in upper case, so it is found only if
  // Cyrillic letters are folded as UTF-8.
  Child keyed = get("searchstring=%D0%BA%D0%B8%D0%B2%D0%B8", {"SITESEARCH_CHARSET=utf-8"});
  expectSound(keyed, "80 MiB document, UTF-8");
  EXPECT_TRUE(endsWith(keyed.out, kPageEnd));
  EXPECT_NE(keyed.out.find("Huge</A><BR>FAR\n"), std::string::npos);
}

TEST_F(HostileTest, VisibleTextOfHugeDocumentsInBoundedMemory) {
  {
    int fd = ::open(top.path("site/sparse.htm").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, std::int64_t{2} << 30), 0);  // 2 GiB, all of it a hole
    ::close(fd);
  }
  Child sparse = get("searchstring=apple", {"SITESEARCH_MATCH=text"});
  expectCompletePage(sparse, "2 GiB sparse document, visible text");
  EXPECT_EQ(resultLines(sparse.out), 2);

  // 80 MiB of one word's letters, read as text to its end, where the word and the
  // description are; the excerpt keeps only a window of words. (Less with the
  // sanitizers, which read text some thirty times slower and bound no memory here.)
  writeHugeDocument(top.path("site/huge.htm"), "<title>Huge</title><p>",
                    " <meta name=\"description\" content=\"far\"> kiwi", std::string(1 << 20, 'x'),
                    kSanitized ? 8 : 80);
  Child huge = get("searchstring=kiwi+plum", {"SITESEARCH_MATCH=text"});
  expectCompletePage(huge, "80 MiB document, visible text");
  // The excerpt must begin with dots and end with the marked word; what stands between the two is
  // not checked.
  EXPECT_NE(huge.out.find("Huge</A><BR>FAR<BR><SMALL>... "), std::string::npos);
  EXPECT_NE(huge.out.find(" <B>kiwi</B></SMALL>\n"), std::string::npos);
}

TEST_F(HostileTest, HugeTitleIsPrintedInBoundedMemory) {
  writeHugeDocument(top.path("site/huge.htm"), "<title>Huge", "</title> kiwi");
  Child huge = get("searchstring=kiwi");
  expectCompletePage(huge, "80 MiB title");
  EXPECT_EQ(resultLines(huge.out), 1);
  // The title must come out uncut. In the plain build the page is then larger than the memory the
  // child may use, so it has to be written in pieces.
  EXPECT_GT(huge.out.size(), std::size_t{80} << 20);
}

std::string bulkDocument(int i) {
  // A hundred documents to a folder: number 1234 becomes site/bulk/d12/p1234.htm.
  return "site/bulk/d" + std::to_string(i / 100) + "/p" + std::to_string(i) + ".htm";
}

// How many of the bulk documents were read since their access time was set back.
int documentsRead(const TempTree& tree, int count) {
  int read = 0;
  for (int i = 0; i < count; ++i) {
    struct stat info {};
    // The access time was set to second 1, so any time of a real read lies far above 1000.
    if (::stat(tree.path(bulkDocument(i)).c_str(), &info) == 0 && info.st_atime > 1000) ++read;
  }
  return read;
}

TEST_F(HostileTest, ReaderThatGoesAwayMidPage) {
  // With titles of 1000 bytes the full page exceeds 3 MB. The reader leaves after about 64 KiB,
  // some 65 results, when the walk still has most of its work ahead.
  constexpr int kDocuments = 3000;
  const std::string title(1000, 't');
  for (int i = 0; i < kDocuments; ++i) top.write(bulkDocument(i), "<title>" + title + "</title>apple");
  // With the access time before the modification time, the first read of a file moves
  // its access time (also under relatime): that tells which documents the walk read.
  for (int i = 0; i < kDocuments; ++i) {
    struct timespec times[2] = {{1, 0}, {0, UTIME_NOW}};
    ::utimensat(AT_FDCWD, top.path(bulkDocument(i)).c_str(), times, 0);
  }
  Launch how{environment("searchstring=apple"), "", cwd.path()};
  how.closeOutputAfter = 64 * 1024;
  Child child = launch(how);
  // The page is cut off, so its end is not checked. The exit code must still be 0, which rules out
  // death by SIGPIPE.
  expectSound(child, "reader gone");
  EXPECT_LT(child.secondsAfterClose, 2.0 * kSlowdown) << "the walk goes on after the reader left";
  // Must be counted before the next request, which reads all the documents.
  const int readBeforeStop = documentsRead(top, kDocuments);

  Child full = get("searchstring=apple");
  expectCompletePage(full, "full page");
  EXPECT_EQ(resultLines(full.out), kDocuments + 2);
  // On a file system that does not record access times the count stays short, and the comparison
  // would prove nothing.
  if (documentsRead(top, kDocuments) == kDocuments) {  // access times are kept here
    EXPECT_LT(readBeforeStop, kDocuments / 4) << "the walk went on after the reader left";
  }
}

}  // namespace
