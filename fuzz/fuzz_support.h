// Small helpers shared by the fuzz targets: scratch folders, files and the environment.
#ifndef SITESEARCH_FUZZ_FUZZ_SUPPORT_H_
#define SITESEARCH_FUZZ_FUZZ_SUPPORT_H_

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace fuzz_support {

// Stops the run: libFuzzer reports the input that led here as a crash.
[[noreturn]] inline void fail(const char* what, std::string_view detail = {}) {
  std::fprintf(stderr, "property violated: %s\n%.*s\n", what, static_cast<int>(detail.size()),
               detail.data());
  std::abort();
}

inline void check(bool condition, const char* what, std::string_view detail = {}) {
  if (!condition) fail(what, detail);
}

// A new folder below $TMPDIR (or /tmp); the smoke script removes $TMPDIR afterwards.
inline std::string makeScratchFolder(const char* label) {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/" +
                        label + "-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) fail("mkdtemp failed", pattern);
  char* real = ::realpath(pattern.c_str(), nullptr);
  std::string result = real != nullptr ? real : pattern;
  std::free(real);
  return result;
}

// Replaces the whole content of `path`.
inline void writeFile(const std::string& path, std::string_view content) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) fail("cannot write", path);
  while (!content.empty()) {
    ssize_t put = ::write(fd, content.data(), content.size());
    if (put <= 0) fail("short write", path);
    content.remove_prefix(static_cast<std::size_t>(put));
  }
  ::close(fd);
}

// Sets the variable, or removes it when `value` is null.
inline void setVariable(const char* name, const char* value) {
  if (value != nullptr) {
    ::setenv(name, value, 1);
  } else {
    ::unsetenv(name);
  }
}

// Sets the variable to a value that comes from the input. The C library's setenv keeps
// every value it was ever given (an old one may still be in use), so a long run would
// grow by the size of each input; here each variable has one string of its own, replaced
// every time.
inline void setInputVariable(const char* name, std::string_view value) {
  static std::map<std::string, std::vector<char>>& held = *new std::map<std::string, std::vector<char>>();
  std::vector<char> entry(name, name + std::strlen(name));
  entry.push_back('=');
  entry.insert(entry.end(), value.begin(), value.end());
  entry.push_back('\0');
  if (::putenv(entry.data()) != 0) fail("putenv failed", name);
  held[name] = std::move(entry);  // the vector's storage, which the environment points to, moves
}

// Removes every variable the program reads, so each input starts from the same place.
inline void clearProgramVariables() {
  for (const char* name :
       {"REQUEST_METHOD", "QUERY_STRING", "CONTENT_LENGTH", "SCRIPT_NAME", "SERVER_NAME",
        "HTTP_HOST", "DOCUMENT_ROOT", "PATH_TRANSLATED", "REMOTE_USER", "SITESEARCH_ROOTS",
        "SITESEARCH_DEBUG", "SITESEARCH_THREADS"}) {
    ::unsetenv(name);
  }
}

// The checks of one input, made through an object that may be judged again: the first
// property broken (none when `what` is null) and its detail.
struct Checks {
  const char* what = nullptr;
  std::string detail;

  void check(bool condition, const char* property, std::string_view about = {}) {
    if (!condition && what == nullptr) {
      what = property;
      detail = about;
    }
  }
};

// Objects that are costly to make and the same for every input with the same key (a
// prefilter or a matcher for the same words), kept for the inputs that follow: libFuzzer
// mutates one input several times in a row, mostly elsewhere than in its words. Holds
// the `capacity` last used. A kept object is used again, as the program uses one for
// document after document.
template <typename Value>
class RecentlyMade {
 public:
  explicit RecentlyMade(std::size_t capacity) : capacity_(capacity) {}

  // Runs `judge` (which takes a Value& and returns Checks) on the object for `key`, made
  // by make() (which returns a unique_ptr) when none is kept, and stops the run when a
  // property breaks. A kept object that breaks one is judged against a new one, so that
  // the input alone shows the fault or the report says that it takes the earlier ones.
  template <typename Make, typename Judge>
  void check(const std::string& key, Make&& make, Judge&& judge) {
    bool reused = false;
    const Checks first = judge(get(key, make, reused));
    if (first.what == nullptr) return;
    if (reused) {
      const Checks again = judge(*make());
      if (again.what == nullptr) {
        const std::string what = std::string("kept from earlier inputs, it breaks what a new one keeps: ") + first.what;
        fail(what.c_str(), first.detail);
      }
      fail(again.what, again.detail);
    }
    fail(first.what, first.detail);
  }

 private:
  struct Entry {
    std::string key;
    std::unique_ptr<Value> value;
    std::uint64_t used = 0;
  };

  template <typename Make>
  Value& get(const std::string& key, Make& make, bool& reused) {
    ++clock_;
    for (Entry& entry : entries_) {
      if (entry.key == key) {
        entry.used = clock_;
        reused = true;
        return *entry.value;
      }
    }
    Entry* slot = nullptr;
    if (entries_.size() < capacity_) {
      slot = &entries_.emplace_back();
    } else {
      slot = &entries_[0];
      for (Entry& entry : entries_) {
        if (entry.used < slot->used) slot = &entry;
      }
    }
    slot->value.reset();  // before the next is made: at most `capacity` exist at once
    slot->value = make();
    slot->key = key;
    slot->used = clock_;
    return *slot->value;
  }

  std::size_t capacity_;
  std::vector<Entry> entries_;
  std::uint64_t clock_ = 0;
};

// The text up to its first zero byte: what an environment string can hold.
inline std::string uptoZero(std::string_view text) {
  return std::string(text.substr(0, text.find('\0')));
}

}  // namespace fuzz_support

#endif  // SITESEARCH_FUZZ_FUZZ_SUPPORT_H_
