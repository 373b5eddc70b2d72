// POSIX implementation of the platform layer. POSIX has no text mode, so standard input
// is already binary and line ends pass unchanged.
#include "platform/platform.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <list>

extern char** environ;

namespace platform {
namespace {

// Every "\" becomes "/": the rest of the program writes paths with backslashes.
std::string nativePath(std::string_view path) {
  std::string native(path);
  std::replace(native.begin(), native.end(), '\\', '/');
  return native;
}

// An empty directory path means the current directory when it is read or listed.
std::string nativeDirectoryPath(const std::string& path) {
  return path.empty() ? std::string(".") : nativePath(path);
}

// A file read served from memory takes microseconds; an open or a read that took longer
// than kDiskWaitNanoseconds waited for the disk, or for a processor on a busy machine.
// Reads wait for the disk lately when the last kWaitsLately such waits all came within
// kLately: a lone wait (a thread preempted on a busy machine) is not enough, while a
// disk read by every matcher thread gives hundreds of them in that time.
constexpr std::int64_t kDiskWaitNanoseconds = 300'000;
constexpr std::size_t kWaitsLately = 16;
constexpr std::int64_t kLately = 50'000'000;
// How much of a file a hint asks for: the kernel's own read-ahead follows a reader that
// goes on, and a hint for a huge document must not fill the memory before it is read.
constexpr off_t kHintBytes = 256 * 1024;

// When the last kWaitsLately waits ended, each slot overwritten in turn.
std::atomic<std::int64_t> diskWaits[kWaitsLately];
std::atomic<std::size_t> diskWaitCount{0};

std::atomic<bool> watchingReads{false};

std::int64_t clockNanoseconds() {
  struct timespec now;
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// When reads are watched, the time an open or a read begins; 0 otherwise.
std::int64_t startTiming() {
  return watchingReads.load(std::memory_order_relaxed) ? clockNanoseconds() : 0;
}

// Notes a wait for the disk when what began at `started` (from startTiming) took long.
void noteIfWaited(std::int64_t started) {
  if (started == 0) return;
  const std::int64_t now = clockNanoseconds();
  if (now - started <= kDiskWaitNanoseconds) return;
  const std::size_t slot = diskWaitCount.fetch_add(1, std::memory_order_relaxed) % kWaitsLately;
  diskWaits[slot].store(now, std::memory_order_relaxed);
}

// Descriptors the table holds before the search's threads start (see initialiseProcess).
constexpr rlim_t kDescriptorsBeforeThreads = 1024;

// A path the platform's file interface refuses as too long (ENAMETOOLONG).
bool tooLong(std::size_t pathLength) { return pathLength >= PATH_MAX; }

OpenResult openFailure() {
  return (errno == ENOENT || errno == ENOTDIR) ? OpenResult::kMissing : OpenResult::kFailed;
}

// Records one listed entry. The listed type says enough for files and directories;
// links and unknown types are asked with links followed, so a link to a directory
// counts as a directory.
void addEntry(int dirFd, const char* name, unsigned char type,
              std::vector<DirectoryEntry>& entries) {
  if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return;
  DirectoryEntry& entry = entries.emplace_back();
  entry.name = name;
  if (type == DT_REG) {
    entry.isPlainFile = true;
    return;
  }
  if (type == DT_DIR) {
    entry.isDirectory = true;
    return;
  }
  struct stat info;
  if (::fstatat(dirFd, name, &info, 0) == 0 && S_ISDIR(info.st_mode)) {
    entry.isDirectory = true;
    entry.identity = FileIdentity{static_cast<std::uint64_t>(info.st_dev),
                                  static_cast<std::uint64_t>(info.st_ino)};
  }
}

// Reads every entry of the open directory `dirFd`, from its start when `rewind` (a
// descriptor read before).
bool readEntries(int dirFd, bool rewind, std::vector<DirectoryEntry>& entries) {
  if (rewind && ::lseek(dirFd, 0, SEEK_SET) != 0) return false;
#if defined(__linux__)
  // Straight from the kernel in large pieces: no stream to set up per directory.
  alignas(8) static thread_local char buffer[64 * 1024];
  for (;;) {
    const ssize_t got = ::getdents64(dirFd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      entries.clear();
      return false;
    }
    if (got == 0) return true;
    for (ssize_t at = 0; at < got;) {
      const auto* found = reinterpret_cast<const struct dirent64*>(buffer + at);
      addEntry(dirFd, found->d_name, found->d_type, entries);
      at += found->d_reclen;
    }
  }
#else
  // A stream of its own, on a copy of the descriptor, which closedir closes.
  const int listFd = ::dup(dirFd);
  DIR* dir = listFd < 0 ? nullptr : ::fdopendir(listFd);
  if (dir == nullptr) {
    if (listFd >= 0) ::close(listFd);
    return false;
  }
  while (struct dirent* found = ::readdir(dir)) addEntry(dirFd, found->d_name, found->d_type, entries);
  ::closedir(dir);
  return true;
#endif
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
  std::string wanted;
  wanted.append(name).append("=").append(value);
  // The same entry made before serves again, so that a process that replaces a value
  // many times (a test, a fuzzing run) keeps one string per value.
  std::list<std::string>& made = replacedEntries();
  auto found = std::find(made.begin(), made.end(), wanted);
  if (found == made.end()) found = made.insert(made.end(), std::move(wanted));
  *entry = found->data();
}

void initialiseProcess() {
  ::signal(SIGPIPE, SIG_IGN);
  // The walk keeps one directory open per level of depth, and more while documents are
  // examined in parallel: allow as many descriptors as the system lets this process have.
  struct rlimit limit;
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  if (limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
    ::getrlimit(RLIMIT_NOFILE, &limit);
  }
  // The descriptor table grows as more descriptors are open at once; growing it while
  // threads share it makes the kernel wait for every thread to pass a quiescent point,
  // milliseconds each time. Growing it now, before any thread starts, costs nothing:
  // one descriptor placed high, and closed again (the table keeps its size).
  const rlim_t wanted = std::min<rlim_t>(kDescriptorsBeforeThreads, limit.rlim_cur);
  const int anchor = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (anchor < 0) return;
  const int high = ::fcntl(anchor, F_DUPFD_CLOEXEC, static_cast<int>(wanted) - 1);
  if (high >= 0) ::close(high);
  ::close(anchor);
}

std::size_t openDescriptorLimit() {
  struct rlimit limit;
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
    return std::numeric_limits<std::size_t>::max();
  }
  return static_cast<std::size_t>(limit.rlim_cur);
}

void logError(std::string_view message) {
  std::string line = "sitesearch: ";
  line += message;
  line += '\n';
  for (std::size_t done = 0; done < line.size();) {
    const ssize_t written = ::write(2, line.data() + done, line.size() - done);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    done += static_cast<std::size_t>(written);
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

bool adoptDirectory(int fd, int& slot, FileIdentity& identity, bool& listed) {
  if (fd < 0) return false;
  struct stat info;
  if (::fstat(fd, &info) != 0) {
    ::close(fd);
    return false;
  }
  if (slot >= 0) ::close(slot);
  slot = fd;
  listed = false;
  identity = FileIdentity{static_cast<std::uint64_t>(info.st_dev),
                          static_cast<std::uint64_t>(info.st_ino)};
  return true;
}

constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK;

}  // namespace

bool Directory::open(const std::string& path) {
  if (tooLong(path.size())) return false;
  return adoptDirectory(::open(nativeDirectoryPath(path).c_str(), kDirectoryFlags), fd_,
                        identity_, listed_);
}

bool Directory::openIn(const Directory& parent, const std::string& name,
                       std::size_t fullPathLength) {
  if (parent.fd_ < 0 || tooLong(fullPathLength)) return false;
  return adoptDirectory(::openat(parent.fd_, nativePath(name).c_str(), kDirectoryFlags), fd_,
                        identity_, listed_);
}

bool Directory::list(std::vector<DirectoryEntry>& entries) const {
  entries.clear();
  if (fd_ < 0) return false;
  const bool rewind = listed_;
  listed_ = true;
  return readEntries(fd_, rewind, entries);
}

InputFile::~InputFile() { close(); }

InputFile::InputFile(InputFile&& other) noexcept
    : fd_(other.fd_),
      size_(other.size_),
      remaining_(other.remaining_),
      sizeKnown_(other.sizeKnown_),
      ended_(other.ended_),
      refused_(other.refused_) {
  other.fd_ = -1;
  other.close();
}

namespace {
constexpr int kFileFlags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
}  // namespace

OpenResult InputFile::open(const std::string& path) {
  close();
  if (tooLong(path.size())) return OpenResult::kFailed;
  return adopt(::open(nativePath(path).c_str(), kFileFlags));
}

OpenResult InputFile::openIn(const Directory& directory, std::string_view name,
                             std::size_t fullPathLength) {
  close();
  if (directory.fd_ < 0 || tooLong(fullPathLength)) return OpenResult::kFailed;
  return adopt(::openat(directory.fd_, nativePath(name).c_str(), kFileFlags));
}

OpenResult InputFile::openListedFileIn(const Directory& directory, std::string_view name,
                                       std::size_t fullPathLength) {
  close();
  if (directory.fd_ < 0 || tooLong(fullPathLength)) return OpenResult::kFailed;
  // Not following a link keeps the open to what was listed: a plain file, unless it
  // was replaced since, which the first read finds out.
  const std::int64_t started = startTiming();
  const int fd = ::openat(directory.fd_, nativePath(name).c_str(), kFileFlags | O_NOFOLLOW);
  noteIfWaited(started);
  if (fd < 0) return errno == ELOOP ? OpenResult::kFailed : openFailure();
  fd_ = fd;
  return OpenResult::kOpened;
}

OpenResult InputFile::adopt(int fd) {
  if (fd < 0) return openFailure();
  fd_ = fd;
  if (!checkType(0)) {
    close();
    return OpenResult::kFailed;
  }
  return OpenResult::kOpened;
}

// Checked on the open file itself, so nothing can swap the file in between; sets the
// size and what is left of it after `alreadyRead` bytes.
bool InputFile::checkType(std::uint64_t alreadyRead) {
  struct stat info;
  if (::fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode)) return false;
  size_ = static_cast<std::uint64_t>(info.st_size);
  remaining_ = size_ > alreadyRead ? size_ - alreadyRead : 0;
  sizeKnown_ = true;
  return true;
}

std::size_t InputFile::read(char* buffer, std::size_t count) {
  if (fd_ < 0 || ended_ || count == 0) return 0;
  if (sizeKnown_) count = static_cast<std::size_t>(std::min<std::uint64_t>(count, remaining_));
  ssize_t got = 0;
  if (count > 0) {
    const std::int64_t started = startTiming();
    do {
      got = ::read(fd_, buffer, count);
    } while (got < 0 && errno == EINTR);
    noteIfWaited(started);
  }
  if (got < 0) got = 0;
  const std::size_t read = static_cast<std::size_t>(got);
  if (!sizeKnown_) {
    // A plain file that ends within the buffer needs no further question: a short read
    // is its end. A full buffer or nothing at all may be something else.
    if (read > 0 && read < count) {
      ended_ = true;
      return read;
    }
    if (!checkType(read)) {
      refused_ = ended_ = true;
      return 0;
    }
    if (read == 0 || remaining_ == 0) ended_ = true;
    return read;
  }
  remaining_ -= read;
  if (read == 0 || remaining_ == 0) ended_ = true;
  return read;
}

std::size_t InputFile::readAt(std::uint64_t offset, char* buffer, std::size_t count) {
  if (fd_ < 0) return 0;
  std::size_t total = 0;
  const std::int64_t started = startTiming();
  while (total < count) {
    ssize_t got = ::pread(fd_, buffer + total, count - total,
                          static_cast<off_t>(offset + total));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    total += static_cast<std::size_t>(got);
  }
  noteIfWaited(started);
  return total;
}

void InputFile::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  size_ = remaining_ = 0;
  sizeKnown_ = ended_ = refused_ = false;
}

// The file for a read-ahead hint, or -1.
int openToAdvise(const Directory& directory, std::string_view name, std::size_t fullPathLength) {
  if (directory.fd_ < 0 || tooLong(fullPathLength)) return -1;
  const std::int64_t started = startTiming();
  const int fd = ::openat(directory.fd_, nativePath(name).c_str(), kFileFlags | O_NOFOLLOW);
  noteIfWaited(started);
  return fd;
}

void adviseWillRead(const Directory& directory, std::string_view name,
                    std::size_t fullPathLength) {
  const int fd = openToAdvise(directory, name, fullPathLength);
  if (fd < 0) return;
  ::posix_fadvise(fd, 0, kHintBytes, POSIX_FADV_WILLNEED);
  ::close(fd);
}

bool adviseWillReadUnlessInMemory(const Directory& directory, std::string_view name,
                                  std::size_t fullPathLength) {
  const int fd = openToAdvise(directory, name, fullPathLength);
  if (fd < 0) return true;
  // A read that must not wait for the disk fails with EAGAIN when the byte is not in
  // memory, and reads nothing else.
  char byte;
  struct iovec one = {&byte, 1};
  const bool inMemory = ::preadv2(fd, &one, 1, 0, RWF_NOWAIT) >= 0 || errno != EAGAIN;
  if (!inMemory) ::posix_fadvise(fd, 0, kHintBytes, POSIX_FADV_WILLNEED);
  ::close(fd);
  return inMemory;
}

void watchReadWaits() { watchingReads.store(true, std::memory_order_relaxed); }

bool readsWaitForDisk() {
  if (diskWaitCount.load(std::memory_order_relaxed) < kWaitsLately) return false;
  const std::int64_t since = clockNanoseconds() - kLately;
  for (const std::atomic<std::int64_t>& wait : diskWaits) {
    if (wait.load(std::memory_order_relaxed) < since) return false;
  }
  return true;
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
