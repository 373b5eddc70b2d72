/*
 * Builds the surroundings a test of the search program needs and runs the built binary inside
 * them. A temporary tree supplies documents, and a scoped environment isolates code tested in the
 * test's own process. Child processes get an explicit environment list instead, so the two ways of
 * running share no state. One runner feeds input and collects both outputs and the exit status,
 * while the other applies a resource limit and returns standard output alone. The page builders at
 * the end produce expected output as plain strings.
 */
#include "tests/test_support.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

extern char** environ;

namespace testing_support {
namespace fs = std::filesystem;

namespace {

// A variable left out of this list keeps the value of the shell that runs the tests, unless the
// test sets it itself.
const char* const kProgramVariables[] = {
    "REQUEST_METHOD", "QUERY_STRING", "CONTENT_LENGTH", "SCRIPT_NAME",
    "SERVER_NAME", "HTTP_HOST", "DOCUMENT_ROOT", "PATH_TRANSLATED", "REMOTE_USER",
    "SITESEARCH_ROOTS", "SITESEARCH_DEBUG", "SITESEARCH_THREADS", "SITESEARCH_STYLE",
    "SITESEARCH_CHARSET", "SITESEARCH_ACCENTS", "SITESEARCH_MATCH", "SITESEARCH_EXCERPT",
    "SITESEARCH_ORDER", "SITESEARCH_PAGE_SIZE", "SITESEARCH_PAGE", "SITESEARCH_TEMPLATE",
    "SITESEARCH_JSON", "SITESEARCH_LANG", "SITESEARCH_STYLESHEET", "SITESEARCH_SITE_ROOT",
    "SITESEARCH_SITE_URL", "SITESEARCH_EXCLUDE", "SITESEARCH_HIDDEN", "SITESEARCH_ROBOTS",
    "SITESEARCH_TIME_LIMIT", "SITESEARCH_MAX_SEARCHES", "SITESEARCH_RUN_DIR",
    "SITESEARCH_QUEUE_WAIT"};

}  // namespace

TempTree::TempTree() {
  // mkdtemp replaces the X's in place, so the pattern must be a writable string.
  std::string pattern = (fs::temp_directory_path() / "sitesearch-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  root_ = fs::canonical(pattern);
}

// The delegated constructor has finished before the first write, so if a write throws, the
// destructor still runs and removes the directory.
TempTree::TempTree(std::initializer_list<File> files) : TempTree() {
  for (const File& file : files) write(file.path, file.content);
}

TempTree::~TempTree() {
  std::error_code ignored;
  // Restore permissions a test may have taken away, so everything can be removed.
  for (auto it = fs::recursive_directory_iterator(
           root_, fs::directory_options::skip_permission_denied, ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored)) {
    if (!it->is_symlink(ignored)) {
      // Permissions are added before the iterator advances, which is when it opens the directory
      // to descend. Links are skipped because the change would reach their targets, possibly
      // outside the tree.
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
  }
  fs::remove_all(root_, ignored);
}

void TempTree::write(const std::string& relative, const std::string& content) const {
  fs::path file = root_ / relative;
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << content;
}

void TempTree::makeDirectory(const std::string& relative) const {
  fs::create_directories(root_ / relative);
}

// The target is stored as given: a relative one is resolved from the link's own directory, and it
// need not exist.
void TempTree::link(const std::string& relative, const std::string& target) const {
  fs::path file = root_ / relative;
  fs::create_directories(file.parent_path());
  fs::create_symlink(target, file);
}

ScopedEnvironment::ScopedEnvironment(std::vector<std::pair<std::string, std::string>> values) {
  auto save = [this](const std::string& name) {
    // Only the first save of a name counts. A listed variable that the test also sets is already
    // unset by the second call, which would otherwise record it as absent and lose the original
    // value.
    for (const auto& entry : saved_) {
      if (entry.first == name) return;
    }
    const char* old = std::getenv(name.c_str());
    // The flag tells an unset variable from an empty one. The value is copied because later
    // changes to the environment may invalidate getenv's pointer.
    saved_.push_back({name, {old != nullptr, old != nullptr ? old : ""}});
  };
  for (const char* name : kProgramVariables) {
    save(name);
    ::unsetenv(name);
  }
  for (const auto& [name, value] : values) {
    save(name);
    ::setenv(name.c_str(), value.c_str(), 1);
  }
}

ScopedEnvironment::~ScopedEnvironment() {
  for (const auto& [name, old] : saved_) {
    if (old.first) {
      ::setenv(name.c_str(), old.second.c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
}

ProcessResult runProgram(const std::vector<std::string>& environment, const std::string& input,
                         const std::string& cwd) {
  ::signal(SIGPIPE, SIG_IGN);  // the program may end without reading its input
  int inPipe[2], outPipe[2], errPipe[2];
  if (::pipe(inPipe) != 0 || ::pipe(outPipe) != 0 || ::pipe(errPipe) != 0) {
    throw std::runtime_error("pipe failed");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, inPipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
  // These actions run in the order added, so the ends are closed after their duplication. A child
  // that kept the write end of its own input would never see end of file there.
  for (int fd : {inPipe[0], inPipe[1], outPipe[0], outPipe[1], errPipe[0], errPipe[1]}) {
    posix_spawn_file_actions_addclose(&actions, fd);
  }
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());

  std::vector<char*> envp;
  for (const std::string& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);
  char* argv[] = {const_cast<char*>(SITESEARCH_BINARY), nullptr};
  pid_t pid;
  int spawned = posix_spawn(&pid, SITESEARCH_BINARY, &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(inPipe[0]);
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  if (spawned != 0) throw std::runtime_error("posix_spawn failed");

  // Feed the input and drain both outputs together, so no pipe fills up and stalls.
  ProcessResult result;
  // Input is written without blocking: a blocking write larger than the pipe's room could wait
  // forever on a child that is itself waiting for its output to be read.
  std::size_t written = 0;
  int inFd = inPipe[1];
  if (input.empty()) {
    ::close(inFd);
    inFd = -1;
  } else {
    ::fcntl(inFd, F_SETFL, O_NONBLOCK);
  }
  bool outOpen = true, errOpen = true;
  while (outOpen || errOpen) {
    // poll ignores negative descriptors and reports no events for them, so finished streams stay
    // in the array as -1.
    struct pollfd fds[3] = {{outOpen ? outPipe[0] : -1, POLLIN, 0},
                            {errOpen ? errPipe[0] : -1, POLLIN, 0},
                            {inFd, POLLOUT, 0}};
    ::poll(fds, 3, -1);
    char buffer[65536];
    for (int i = 0; i < 2; ++i) {
      if (fds[i].revents == 0) continue;
      ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
      if (got <= 0) {
        (i == 0 ? outOpen : errOpen) = false;
      } else {
        (i == 0 ? result.out : result.err).append(buffer, static_cast<std::size_t>(got));
      }
    }
    if (inFd >= 0 && fds[2].revents != 0) {
      ssize_t put = ::write(inFd, input.data() + written, input.size() - written);
      if (put > 0) written += static_cast<std::size_t>(put);
      // A write may take only part: of 100000 bytes, if 65536 go, the next round offers the
      // remaining 34464. A failed write, as when the child has closed its input, abandons the
      // rest.
      if (put < 0 || written == input.size()) {
        ::close(inFd);
        inFd = -1;
      }
    }
  }
  if (inFd >= 0) ::close(inFd);
  ::close(outPipe[0]);
  ::close(errPipe[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // An exit code of 3 gives 3, and death by signal 9 gives -9.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  return result;
}

std::string runProgramWithLimit(const std::vector<std::string>& environment, int resource,
                                long value) {
  int outPipe[2];
  if (::pipe(outPipe) != 0) throw std::runtime_error("pipe failed");
  // Built before the fork, so the child allocates nothing here once a memory limit is in force.
  std::vector<char*> envp;
  for (const std::string& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    struct rlimit limit;
    // Lowering the hard limit too keeps an unprivileged program from raising its soft limit again.
    limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(value);
    ::setrlimit(resource, &limit);
    ::dup2(outPipe[1], 1);
    int devNull = ::open("/dev/null", O_RDWR);
    ::dup2(devNull, 0);
    ::dup2(devNull, 2);
    ::close(outPipe[0]);
    char* argv[] = {const_cast<char*>(SITESEARCH_BINARY), nullptr};
    ::execve(SITESEARCH_BINARY, argv, envp.data());
    ::_exit(127);
  }
  ::close(outPipe[1]);
  std::string out;
  char buffer[65536];
  for (ssize_t got; (got = ::read(outPipe[0], buffer, sizeof buffer)) > 0;) {
    out.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(outPipe[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return out;
}

std::string page(const std::string& title, const std::string& content) {
  return "Content-type: text/html\n\n<HTML>\n<HEAD><TITLE>" + title +
         "</TITLE></HEAD><p>\n<BODY>\n" + content + "</BODY>\n</HTML>\n";
}

// The hit count only selects the summary and is not checked against the lines. Each line must
// bring its own newline, and the display text is inserted unescaped. With 2 hits the summary ends
// in the display text without a newline, so the closing body tag follows directly; with 0 it ends
// in one.
std::string searchPage(const std::string& display, const std::string& lines, int hits) {
  std::string summary = hits == 0 ? "<B>No hits found</B> !!!\n"
                                  : "Found <B>" + std::to_string(hits) + "</B> hits for " + display;
  return page("Search result", "<CENTER><H1>Search result</H1></CENTER><p>\nSearching for " +
                                   display + " <p><UL>\n" + lines + "</UL>\n" + summary);
}

}  // namespace testing_support
