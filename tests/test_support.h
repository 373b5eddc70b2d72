// Helpers shared by the tests: temporary document trees, a clean CGI environment, and
// running the built program as a CGI process.
#ifndef SITESEARCH_TESTS_TEST_SUPPORT_H_
#define SITESEARCH_TESTS_TEST_SUPPORT_H_

#include <filesystem>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace testing_support {

/// A temporary directory, removed with everything in it when the object goes.
class TempTree {
 public:
  struct File {
    std::string path;     // relative, "/" separated
    std::string content;  // bytes
  };
  TempTree();
  explicit TempTree(std::initializer_list<File> files);
  ~TempTree();
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;

  const std::filesystem::path& root() const { return root_; }
  /// The root as a string, without a final "/".
  std::string path() const { return root_.string(); }
  std::string path(const std::string& relative) const { return (root_ / relative).string(); }

  void write(const std::string& relative, const std::string& content) const;
  void makeDirectory(const std::string& relative) const;
  void link(const std::string& relative, const std::string& target) const;

 private:
  std::filesystem::path root_;
};

/// Sets CGI variables for an in-process test and removes every other variable the
/// program reads; restores the previous values when the object goes.
class ScopedEnvironment {
 public:
  explicit ScopedEnvironment(std::vector<std::pair<std::string, std::string>> values);
  ~ScopedEnvironment();

 private:
  std::vector<std::pair<std::string, std::pair<bool, std::string>>> saved_;
};

struct ProcessResult {
  std::string out;
  std::string err;
  int status = -1;  // exit code, or -signal
};

/// Runs the built program with exactly `environment` ("NAME=value" entries) in `cwd`
/// (the current directory when empty), with `input` on its standard input.
ProcessResult runProgram(const std::vector<std::string>& environment,
                         const std::string& input = "", const std::string& cwd = "");

/// Runs the program with no input and the resource limit `resource` (RLIMIT_AS,
/// RLIMIT_NOFILE...) set to `value`; the standard error is discarded, only the page is
/// returned.
std::string runProgramWithLimit(const std::vector<std::string>& environment, int resource,
                                long value);

/// The frame of a page around `content`.
std::string page(const std::string& title, const std::string& content);

/// The search page for words shown as `display`, with the result lines `lines` and the
/// summary of `hits` hits.
std::string searchPage(const std::string& display, const std::string& lines, int hits);

}  // namespace testing_support

#endif  // SITESEARCH_TESTS_TEST_SUPPORT_H_
