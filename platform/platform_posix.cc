// POSIX implementation of the platform layer. POSIX has no text mode, so standard input
// is already binary and line ends pass unchanged.
#include "platform/platform.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <list>

extern char** environ;

namespace platform {
namespace {

// Every "\" becomes "/": the rest of the program writes paths with backslashes.
std::string nativePath(const std::string& path) {
  std::string native = path;
  std::replace(native.begin(), native.end(), '\\', '/');
  return native;
}

// An empty directory path means the current directory when it is read or listed.
std::string nativeDirectoryPath(const std::string& path) {
  return path.empty() ? std::string(".") : nativePath(path);
}

// A path the platform's file interface refuses as too long (ENAMETOOLONG).
bool tooLong(std::size_t pathLength) { return pathLength >= PATH_MAX; }

OpenResult openFailure() {
  return (errno == ENOENT || errno == ENOTDIR) ? OpenResult::kMissing : OpenResult::kFailed;
}

// Reads every entry of the open directory `dirFd`, which it takes over and closes.
bool readEntries(int dirFd, std::vector<DirectoryEntry>& entries) {
  DIR* dir = ::fdopendir(dirFd);
  if (dir == nullptr) {
    ::close(dirFd);
    return false;
  }
  const int listedFd = ::dirfd(dir);
  while (struct dirent* found = ::readdir(dir)) {
    const char* name = found->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    DirectoryEntry& entry = entries.emplace_back();
    entry.name = name;
    // The entry's type says enough for files and directories; links and unknown types
    // are asked with links followed, so a link to a directory counts as a directory.
    if (found->d_type == DT_REG) continue;
    if (found->d_type == DT_DIR) {
      entry.isDirectory = true;
      continue;
    }
    struct stat info;
    if (::fstatat(listedFd, name, &info, 0) == 0 && S_ISDIR(info.st_mode)) {
      entry.isDirectory = true;
      entry.identity = FileIdentity{static_cast<std::uint64_t>(info.st_dev),
                                    static_cast<std::uint64_t>(info.st_ino)};
    }
  }
  ::closedir(dir);
  return true;
}

bool writeAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t written = ::write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

char** findEnvironmentEntry(std::string_view name) {
  if (environ == nullptr) return nullptr;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string_view text(*entry);
    if (text.size() > name.size() && text.substr(0, name.size()) == name &&
        text[name.size()] == '=') {
      return entry;
    }
  }
  return nullptr;
}

// Replacement entries live for the rest of the process, as environment strings must.
std::list<std::string>& replacedEntries() {
  static std::list<std::string> entries;
  return entries;
}

}  // namespace

std::optional<std::string> environmentVariable(std::string_view name) {
  char** entry = findEnvironmentEntry(name);
  if (entry == nullptr) return std::nullopt;
  return std::string(*entry + name.size() + 1);
}

std::vector<std::string> environmentEntries() {
  std::vector<std::string> entries;
  if (environ == nullptr) return entries;
  for (char** entry = environ; *entry != nullptr; ++entry) entries.emplace_back(*entry);
  return entries;
}

void replaceEnvironmentValue(std::string_view name, std::string_view value) {
  char** entry = findEnvironmentEntry(name);
  if (entry == nullptr) return;
  std::string& replacement = replacedEntries().emplace_back();
  replacement.append(name).append("=").append(value);
  *entry = replacement.data();
}

void initialiseProcess() {
  ::signal(SIGPIPE, SIG_IGN);
  // The walk keeps one directory open per level of depth, and more while documents are
  // examined in parallel: allow as many descriptors as the system lets this process have.
  struct rlimit limit;
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
}

Output::Output() = default;

Output::Output(std::string* capture) : capture_(capture) {}

void Output::write(std::string_view text) {
  if (closed_ || text.empty()) return;
  if (capture_ != nullptr) {
    capture_->append(text);
    return;
  }
  if (!writeAll(STDOUT_FILENO, text.data(), text.size())) closed_ = true;
}

// Writes are never held back, so there is nothing to flush but the C library's stream,
// which nothing else writes to.
void Output::flush() {
  if (capture_ == nullptr) std::fflush(stdout);
}

Input::Input() = default;

Input::Input(std::string_view data) : fromString_(true), data_(data) {}

std::size_t Input::read(char* buffer, std::size_t size) {
  if (fromString_) {
    std::size_t count = std::min(size, data_.size());
    std::memcpy(buffer, data_.data(), count);
    data_.remove_prefix(count);
    return count;
  }
  for (;;) {
    ssize_t got = ::read(STDIN_FILENO, buffer, size);
    if (got < 0 && errno == EINTR) continue;
    return got < 0 ? 0 : static_cast<std::size_t>(got);
  }
}

CreateDirectoryResult createDirectory(const std::string& path) {
  if (::mkdir(nativePath(path).c_str(), 0777) == 0) return CreateDirectoryResult::kCreated;
  return errno == EEXIST ? CreateDirectoryResult::kAlreadyExists
                         : CreateDirectoryResult::kFailed;
}

std::string currentDirectory() {
  std::vector<char> buffer(PATH_MAX + 1);
  for (;;) {
    if (::getcwd(buffer.data(), buffer.size()) != nullptr) return std::string(buffer.data());
    if (errno != ERANGE) return std::string();
    buffer.resize(buffer.size() * 2);
  }
}

std::optional<FileIdentity> directoryIdentity(const std::string& path) {
  struct stat info;
  if (::stat(nativeDirectoryPath(path).c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    return std::nullopt;
  }
  return FileIdentity{static_cast<std::uint64_t>(info.st_dev),
                      static_cast<std::uint64_t>(info.st_ino)};
}

std::optional<std::string> realPath(const std::string& path) {
  if (path.empty()) return std::nullopt;
  char* resolved = ::realpath(nativePath(path).c_str(), nullptr);
  if (resolved == nullptr) return std::nullopt;
  std::string result(resolved);
  std::free(resolved);
  return result;
}

Directory::~Directory() {
  if (fd_ >= 0) ::close(fd_);
}

namespace {

bool adoptDirectory(int fd, int& slot, FileIdentity& identity) {
  if (fd < 0) return false;
  struct stat info;
  if (::fstat(fd, &info) != 0) {
    ::close(fd);
    return false;
  }
  if (slot >= 0) ::close(slot);
  slot = fd;
  identity = FileIdentity{static_cast<std::uint64_t>(info.st_dev),
                          static_cast<std::uint64_t>(info.st_ino)};
  return true;
}

constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK;

}  // namespace

bool Directory::open(const std::string& path) {
  if (tooLong(path.size())) return false;
  return adoptDirectory(::open(nativeDirectoryPath(path).c_str(), kDirectoryFlags), fd_,
                        identity_);
}

bool Directory::openIn(const Directory& parent, const std::string& name,
                       std::size_t fullPathLength) {
  if (parent.fd_ < 0 || tooLong(fullPathLength)) return false;
  return adoptDirectory(::openat(parent.fd_, nativePath(name).c_str(), kDirectoryFlags), fd_,
                        identity_);
}

bool Directory::list(std::vector<DirectoryEntry>& entries) const {
  entries.clear();
  if (fd_ < 0) return false;
  // A fresh descriptor for the listing: its read position is its own.
  int listFd = ::openat(fd_, ".", kDirectoryFlags);
  return listFd >= 0 && readEntries(listFd, entries);
}

InputFile::~InputFile() { close(); }

InputFile::InputFile(InputFile&& other) noexcept : fd_(other.fd_), size_(other.size_) {
  other.fd_ = -1;
  other.size_ = 0;
}

namespace {
constexpr int kFileFlags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
}  // namespace

OpenResult InputFile::open(const std::string& path) {
  close();
  if (tooLong(path.size())) return OpenResult::kFailed;
  return adopt(::open(nativePath(path).c_str(), kFileFlags));
}

OpenResult InputFile::openIn(const Directory& directory, const std::string& name,
                             std::size_t fullPathLength) {
  close();
  if (directory.fd_ < 0 || tooLong(fullPathLength)) return OpenResult::kFailed;
  return adopt(::openat(directory.fd_, nativePath(name).c_str(), kFileFlags));
}

OpenResult InputFile::adopt(int fd) {
  if (fd < 0) return openFailure();
  // Checked on the open file itself, so nothing can swap the file in between.
  struct stat info;
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return OpenResult::kFailed;
  }
  fd_ = fd;
  size_ = static_cast<std::uint64_t>(info.st_size);
  return OpenResult::kOpened;
}

std::size_t InputFile::read(char* buffer, std::size_t count) {
  if (fd_ < 0) return 0;
  for (;;) {
    ssize_t got = ::read(fd_, buffer, count);
    if (got < 0 && errno == EINTR) continue;
    return got < 0 ? 0 : static_cast<std::size_t>(got);
  }
}

std::size_t InputFile::readAt(std::uint64_t offset, char* buffer, std::size_t count) {
  if (fd_ < 0) return 0;
  std::size_t total = 0;
  while (total < count) {
    ssize_t got = ::pread(fd_, buffer + total, count - total,
                          static_cast<off_t>(offset + total));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    total += static_cast<std::size_t>(got);
  }
  return total;
}

void InputFile::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  size_ = 0;
}

void appendLineToFile(const std::string& path, std::string_view line) {
  int fd = ::open(nativePath(path).c_str(),
                  O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0666);
  if (fd < 0) return;
  std::string text(line);
  text.push_back('\n');
  writeAll(fd, text.data(), text.size());
  ::close(fd);
}

}  // namespace platform
