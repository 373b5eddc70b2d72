// The program's whole view of the operating system: environment, standard streams,
// directories and files. Paths given to this layer use "\" as the separator, as the rest
// of the program writes them; every "\" becomes "/" here, at the file-system boundary.
// An empty directory path, where a directory is read or listed, means the current one.
#ifndef SITESEARCH_PLATFORM_PLATFORM_H_
#define SITESEARCH_PLATFORM_PLATFORM_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// ---- Process environment ----------------------------------------------------------

/// The value of the first environment entry named `name`, or nothing when unset.
/// A variable set to the empty string is set.
std::optional<std::string> environmentVariable(std::string_view name);

/// Every environment entry ("NAME=value"), in the process environment's own order.
std::vector<std::string> environmentEntries();

/// Gives the first entry named `name` the value `value`, keeping its position in the
/// environment; later readers (environmentVariable, environmentEntries) see the new
/// value. Does nothing when the variable is not set.
void replaceEnvironmentValue(std::string_view name, std::string_view value);

/// Prepares the process: a write to a closed pipe reports an error instead of ending the
/// process, so the program can stop quietly when its reader goes away; and the limit of
/// open descriptors is raised as far as allowed, for deep trees.
void initialiseProcess();

/// How many descriptors the process may have open at once.
std::size_t openDescriptorLimit();

// ---- Standard streams -------------------------------------------------------------

/// Where a page goes: standard output (unbuffered: each write is passed on at once), or,
/// for tests, a string. Once a write fails (the reader went away), `closed()` is true
/// and later writes are dropped.
class Output {
 public:
  /// Writes to standard output.
  Output();
  /// Appends to `capture` instead; it must outlive the Output.
  explicit Output(std::string* capture);

  void write(std::string_view text);
  void flush();
  bool closed() const { return closed_; }

 private:
  std::string* capture_ = nullptr;
  bool closed_ = false;
};

/// Writes one line to standard error, which the web server keeps in its error log:
/// "sitesearch: " + `message` + a line feed, in one write.
void logError(std::string_view message);

/// Where a request body comes from: standard input in binary mode, or a string for tests.
class Input {
 public:
  /// Reads standard input.
  Input();
  /// Reads `data`; it must outlive the Input.
  explicit Input(std::string_view data);

  /// Reads at most `size` bytes into `buffer`; returns the count, 0 at end of input or
  /// on an error. Never reads more than asked, so bytes past a body stay unread.
  std::size_t read(char* buffer, std::size_t size);

 private:
  bool fromString_ = false;
  std::string_view data_;
};

// ---- Directories --------------------------------------------------------------------

enum class CreateDirectoryResult { kCreated, kAlreadyExists, kFailed };

/// Creates one directory (mode 0777 before the umask). An empty path fails.
CreateDirectoryResult createDirectory(const std::string& path);

/// The current directory, or an empty string when it cannot be read.
std::string currentDirectory();

/// Device and inode of a file, links followed.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};

/// The identity of the directory at `path` (links followed), or nothing when `path`
/// is not a reachable directory.
std::optional<FileIdentity> directoryIdentity(const std::string& path);

/// The canonical absolute path (links resolved) of an existing file, or nothing.
std::optional<std::string> realPath(const std::string& path);

struct DirectoryEntry {
  std::string name;                       // as the file system spells it
  bool isDirectory = false;               // links followed
  bool isPlainFile = false;               // listed as a regular file, not as a link
  std::optional<FileIdentity> identity;   // set for links to directories
};

/// An open directory, so that its entries can be opened without resolving the whole
/// path again. Paths relative to it are translated like any other ("\" becomes "/").
/// Each operation also takes the length of the entry's full path, and fails as a
/// full-path operation would when that path is too long for the platform.
class Directory {
 public:
  Directory() = default;
  ~Directory();
  Directory(const Directory&) = delete;
  Directory& operator=(const Directory&) = delete;

  /// Opens the directory at `path` (empty: the current directory).
  bool open(const std::string& path);
  /// Opens the directory `name` inside `parent`.
  bool openIn(const Directory& parent, const std::string& name, std::size_t fullPathLength);
  /// The identity of the open directory.
  FileIdentity identity() const { return identity_; }
  /// Lists it in the file system's own order, without "." and "..". Returns false,
  /// with `entries` empty, when it cannot be listed.
  bool list(std::vector<DirectoryEntry>& entries) const;

 private:
  friend class InputFile;
  friend int openToAdvise(const Directory&, std::string_view, std::size_t);
  int fd_ = -1;
  FileIdentity identity_;
  mutable bool listed_ = false;  // its read position has moved from the start
};

// ---- Files --------------------------------------------------------------------------

enum class OpenResult { kOpened, kMissing, kFailed };

/// A regular file open for reading. Opening never blocks: a FIFO, socket, device or
/// directory at the path is refused (kFailed), as is a broken link (kMissing).
class InputFile {
 public:
  InputFile() = default;
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  /// Takes over the other's open file; the other is left closed.
  InputFile(InputFile&& other) noexcept;

  /// kMissing when the file or a directory on its path does not exist.
  OpenResult open(const std::string& path);
  /// Opens `name` inside `directory`, as open(full path) would.
  OpenResult openIn(const Directory& directory, std::string_view name,
                    std::size_t fullPathLength);
  /// Opens an entry that its directory listed as a plain file (isPlainFile), without
  /// asking its type again: the open does not follow a link, and a read that fills the
  /// buffer or gives nothing checks the type on the open file, so that a file swapped
  /// for something else since the listing is refused (refused()) after at most one
  /// short read.
  OpenResult openListedFileIn(const Directory& directory, std::string_view name,
                              std::size_t fullPathLength);
  /// The size in bytes when the file was opened (open, openIn), or when a read checked
  /// it (openListedFileIn); 0 before.
  std::uint64_t size() const { return size_; }
  /// Reads up to `count` bytes from the current position, never past the size; 0 at end
  /// of file, on an error, or when the file is refused.
  std::size_t read(char* buffer, std::size_t count);
  /// No more bytes to read: the size is reached, a read gave less than it was asked for
  /// (the end of a regular file), or nothing.
  bool ended() const { return ended_; }
  /// The file turned out not to be a regular file; nothing was or will be read from it.
  bool refused() const { return refused_; }
  /// Reads up to `count` bytes at `offset`, retrying short reads; returns the count read.
  std::size_t readAt(std::uint64_t offset, char* buffer, std::size_t count);
  void close();

 private:
  OpenResult adopt(int fd);
  bool checkType(std::uint64_t alreadyRead);

  int fd_ = -1;
  std::uint64_t size_ = 0;
  std::uint64_t remaining_ = 0;  // bytes up to the size, once it is known
  bool sizeKnown_ = false;
  bool ended_ = false;
  bool refused_ = false;
};

// ---- Reading ahead ------------------------------------------------------------------

/// Asks the system to start reading the first bytes of the file `name` inside
/// `directory` (as openListedFileIn would open it, links not followed) into memory, so
/// that a later read finds them there. Only the opening waits; the reading goes on in
/// the background. A hint: a file that cannot be opened is left alone.
void adviseWillRead(const Directory& directory, std::string_view name,
                    std::size_t fullPathLength);

/// The same, unless the file's first byte is in memory already: then nothing is asked,
/// and the result is true (as it is for an empty file or one that cannot be opened,
/// which have nothing to read ahead).
bool adviseWillReadUnlessInMemory(const Directory& directory, std::string_view name,
                                  std::size_t fullPathLength);

/// From now on, opens and reads of an InputFile are timed for readsWaitForDisk; before,
/// they are not (a search on one thread has no use for it). Any thread may call it.
void watchReadWaits();

/// Whether file reads have lately waited for the disk: since watchReadWaits, an open or
/// a read of an InputFile took longer than one served from memory can, a moment ago.
/// Any thread may ask; it costs a clock reading.
bool readsWaitForDisk();

/// Appends `line` and a line feed to the file `path`, creating it when missing.
/// A file that cannot be opened is skipped silently.
void appendLineToFile(const std::string& path, std::string_view line);

}  // namespace platform

#endif  // SITESEARCH_PLATFORM_PLATFORM_H_
