// Runs one command and reports what it cost: wall time, user and system CPU time and peak
// resident set size of the command (and of the children it waited for), measured with
// wait4(), so the numbers do not include an interpreter or a shell of the benchmark's own.
//
// Usage: measure OUT ERR -- COMMAND [ARG...]
// The command's standard output goes to the file OUT and its standard error to ERR.
// Prints one line: "wall_ns user_us system_us maxrss_kib exit_status".

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

int64_t nowNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

int64_t micros(const timeval& tv) { return static_cast<int64_t>(tv.tv_sec) * 1000000 + tv.tv_usec; }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5 || std::strcmp(argv[3], "--") != 0) {
    std::fprintf(stderr, "usage: measure OUT ERR -- COMMAND [ARG...]\n");
    return 2;
  }
  int out = open(argv[1], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  int err = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0 || err < 0) {
    std::perror("measure: output file");
    return 2;
  }
  int64_t start = nowNs();
  pid_t pid = fork();
  if (pid < 0) {
    std::perror("measure: fork");
    return 2;
  }
  if (pid == 0) {
    dup2(out, 1);
    dup2(err, 2);
    execvp(argv[4], argv + 4);
    std::perror(argv[4]);
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) < 0) {
    std::perror("measure: wait4");
    return 2;
  }
  int64_t wall = nowNs() - start;
  int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  std::printf("%lld %lld %lld %ld %d\n", static_cast<long long>(wall),
              static_cast<long long>(micros(usage.ru_utime)),
              static_cast<long long>(micros(usage.ru_stime)), usage.ru_maxrss, code);
  return 0;
}
