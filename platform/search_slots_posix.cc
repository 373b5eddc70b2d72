// Slots are flock locks rather than fcntl record locks: a flock belongs to its own open
// file, so closing the descriptors of the slots not taken leaves the one held alone,
// while closing any descriptor of a file drops every fcntl lock the process has on it.
#include "platform/search_slots.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/deadline.h"

namespace platform {
namespace {

constexpr double kPollSeconds = 0.010;

void setError(std::string* error, const std::string& directory, const std::string& problem) {
  if (error != nullptr) *error = "run directory \"" + directory + "\": " + problem;
}

std::string systemReason(const std::string& what, int number) {
  return what + ": " + std::strerror(number);
}

// The folder that holds `path`: "." for a bare name, "/" for one right below the root.
std::string parentOf(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// Creates the folder when missing and checks that it can be trusted with the slots.
bool prepareDirectory(const std::string& directory, std::string* error) {
  if (directory.empty()) {
    setError(error, directory, "no folder given");
    return false;
  }
  if (::mkdir(directory.c_str(), 0700) == 0) {
    // The umask can only have narrowed the mode; this makes it exactly 0700.
    ::chmod(directory.c_str(), 0700);
  } else if (errno != EEXIST) {
    setError(error, directory, systemReason("cannot create it", errno));
    return false;
  }
  struct stat parent;
  const bool openToAll =
      ::stat(parentOf(directory).c_str(), &parent) == 0 && (parent.st_mode & S_IWOTH) != 0;
  struct stat info;
  // In a folder that anyone may write to, anyone could have put the name there first.
  if ((openToAll ? ::lstat(directory.c_str(), &info) : ::stat(directory.c_str(), &info)) != 0) {
    setError(error, directory, systemReason("cannot examine it", errno));
    return false;
  }
  if (!S_ISDIR(info.st_mode)) {
    setError(error, directory, openToAll ? "not a folder (or a link)" : "not a folder");
    return false;
  }
  if (openToAll && info.st_uid != ::geteuid()) {
    setError(error, directory, "belongs to another user");
    return false;
  }
  if (openToAll && (info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    setError(error, directory, "others may write to it");
    return false;
  }
  return true;
}

std::string slotName(int index) { return "slot-" + std::to_string(index); }

void closeAll(std::vector<int>& descriptors) {
  for (int& fd : descriptors) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
}

void pause(double seconds) {
  struct timespec wait;
  wait.tv_sec = static_cast<time_t>(seconds);
  wait.tv_nsec = static_cast<long>((seconds - static_cast<double>(wait.tv_sec)) * 1e9);
  while (::nanosleep(&wait, &wait) != 0 && errno == EINTR) {
  }
}

}  // namespace

SearchSlot::~SearchSlot() {
  if (fd_ >= 0) ::close(fd_);
}

SearchSlot::SearchSlot(SearchSlot&& other) noexcept : fd_(other.fd_), index_(other.index_) {
  other.fd_ = -1;
  other.index_ = -1;
}

SearchSlot& SearchSlot::operator=(SearchSlot&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    index_ = other.index_;
    other.fd_ = -1;
    other.index_ = -1;
  }
  return *this;
}

std::string defaultRunDirectory() {
  const std::string underRun = "/run/sitesearch";
  if (::faccessat(AT_FDCWD, underRun.c_str(), W_OK | X_OK, AT_EACCESS) == 0) return underRun;
  if (errno == ENOENT && ::faccessat(AT_FDCWD, "/run", W_OK | X_OK, AT_EACCESS) == 0) {
    return underRun;
  }
  return "/tmp/sitesearch-" + std::to_string(::geteuid());
}

std::optional<SearchSlot> acquireSearchSlot(const std::string& runDirectory, int slots,
                                            double waitSeconds, std::string* error) {
  if (slots < 1) {
    setError(error, runDirectory, "the number of slots is below 1");
    return std::nullopt;
  }
  if (!prepareDirectory(runDirectory, error)) return std::nullopt;
  const Deadline deadline = Deadline::after(waitSeconds);
  std::vector<int> descriptors(static_cast<std::size_t>(slots), -1);
  // Processes start their round at different slots, so that they seldom try the same
  // slot at the same moment.
  const int first = static_cast<int>(::getpid() % slots);
  for (;;) {
    for (int step = 0; step < slots; ++step) {
      const int index = (first + step) % slots;
      int& fd = descriptors[static_cast<std::size_t>(index)];
      if (fd < 0) {
        const std::string path = runDirectory + "/" + slotName(index);
        fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) {
          const int reason = errno;
          setError(error, runDirectory, systemReason("cannot open " + slotName(index), reason));
          closeAll(descriptors);
          return std::nullopt;
        }
      }
      int locked;
      do {
        locked = ::flock(fd, LOCK_EX | LOCK_NB);
      } while (locked != 0 && errno == EINTR);
      if (locked == 0) {
        const int held = fd;
        fd = -1;
        closeAll(descriptors);
        if (error != nullptr) error->clear();
        return SearchSlot(held, index);
      }
      if (const int reason = errno; reason != EWOULDBLOCK) {
        setError(error, runDirectory, systemReason("cannot lock " + slotName(index), reason));
        closeAll(descriptors);
        return std::nullopt;
      }
    }
    if (deadline.expired()) break;
    pause(std::min(kPollSeconds, deadline.secondsLeft()));
  }
  closeAll(descriptors);
  if (error != nullptr) error->clear();
  return std::nullopt;
}

}  // namespace platform
