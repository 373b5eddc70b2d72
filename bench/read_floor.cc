// The read floor: walks a tree the way the search does (depth first, in readdir order,
// descending into links to directories as well) and opens and reads every file whose
// extension is .htm, .html or .asp in any letter case, into one reused buffer, and does
// nothing else with the bytes. What the search costs beyond this is its own work.
//
// Usage: read_floor DIR
// Prints the number of candidate files and of bytes read.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr size_t kBufferSize = 64 * 1024;  // measured here: as fast as or faster than larger buffers
constexpr int kMaxDepth = 64;  // ends a descent through a link that leads back up

struct Totals {
  uint64_t files = 0;
  uint64_t bytes = 0;
};

bool isCandidate(const char* name) {
  const char* dot = std::strrchr(name, '.');
  if (!dot) return false;
  return strcasecmp(dot, ".htm") == 0 || strcasecmp(dot, ".html") == 0 ||
         strcasecmp(dot, ".asp") == 0;
}

void readFile(int dirFd, const char* name, std::vector<char>& buffer, Totals& totals) {
  int fd = openat(dirFd, name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  ++totals.files;
  // A read that returns less than asked for has reached the end of a regular file, so
  // a file smaller than the buffer costs one read() call.
  for (;;) {
    ssize_t n = read(fd, buffer.data(), buffer.size());
    if (n <= 0) break;
    totals.bytes += static_cast<uint64_t>(n);
    if (static_cast<size_t>(n) < buffer.size()) break;
  }
  close(fd);
}

void walk(int dirFd, int depth, std::vector<char>& buffer, Totals& totals) {
  DIR* dir = fdopendir(dirFd);
  if (!dir) {
    close(dirFd);
    return;
  }
  while (dirent* entry = readdir(dir)) {
    const char* name = entry->d_name;
    if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
    bool isDirectory = entry->d_type == DT_DIR;
    if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) {
      struct stat st;
      isDirectory = fstatat(dirfd(dir), name, &st, 0) == 0 && S_ISDIR(st.st_mode);
    }
    if (isDirectory) {
      if (depth < kMaxDepth) {
        int child = openat(dirfd(dir), name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (child >= 0) walk(child, depth + 1, buffer, totals);
      }
    } else if (isCandidate(name)) {
      readFile(dirfd(dir), name, buffer, totals);
    }
  }
  closedir(dir);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: read_floor DIR\n");
    return 2;
  }
  int top = open(argv[1], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (top < 0) {
    std::perror(argv[1]);
    return 1;
  }
  std::vector<char> buffer(kBufferSize);
  Totals totals;
  walk(top, 0, buffer, totals);
  std::printf("%llu files, %llu bytes\n", static_cast<unsigned long long>(totals.files),
              static_cast<unsigned long long>(totals.bytes));
  return 0;
}
