// A bounded HTTP/1.1 load client for tests/integration/load.sh.
//
//   load_client HOST PORT CONNECTIONS REQUESTS SECONDS TARGET REFERENCE [TARGET REFERENCE]...
//
// Opens CONNECTIONS keep-alive connections to 127.0.0.1:PORT (one thread each, sending
// the Host header HOST) and sends REQUESTS GET requests in all, request i going to
// TARGET number i % (number of targets). Every response is checked on its own: status
// 200, a text/html content type, a body that ends with the page end, no "Server not
// certified" page, and a body byte-for-byte equal to the file REFERENCE given for its
// target. Gives up when SECONDS have passed (requests not yet sent count as failures).
//
// Prints the figures (requests per second, latency percentiles) and one line
//   COUNTS completed=N transport=N bad_status=N bad_type=N incomplete=N refused=N mismatch=N unsent=N
// and exits 0 only when every request was sent, answered and passed every check.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// The trailing newline is part of the match, so a page cut short by a single byte already counts
// as incomplete in run_worker.
constexpr std::string_view kPageEnd = "</HTML>\n";
// Looked for anywhere in the body whatever the status, so a 200 answer carrying this text still
// counts as refused.
constexpr std::string_view kRefused = "Server not certified";
// Limits one blocking send or recv, not a whole exchange. The run's deadline is only looked at
// between requests, so this timeout is what ends a request whose server has gone silent.
constexpr int kSocketTimeoutSeconds = 30;
// Compared with the bytes buffered while a line end is still being looked for. The test comes
// before each fill, so the buffer can pass it by up to one 16384-byte read.
constexpr std::size_t kMaxHeaderBytes = 64 * 1024;

struct Target {
  std::string path;
  std::string reference;
};

struct Config {
  std::string host;
  int port = 0;
  int connections = 0;
  long requests = 0;
  double seconds = 0;
  std::vector<Target> targets;
};

// The five check counters are independent: one response can raise several of them, and it is also
// in completed. Only completed and transport exclude each other, and together they give the number
// of requests attempted.
struct Counts {
  long completed = 0;
  long transport = 0;
  long bad_status = 0;
  long bad_type = 0;
  long incomplete = 0;
  long refused = 0;
  long mismatch = 0;
};

struct Response {
  int status = 0;
  std::string content_type;
  std::string body;
  // Whether the connection may carry another request; exchange closes the socket after the
  // response when this is false.
  bool keep_alive = true;
};

// The first few failures, with enough detail to see what went wrong.
class FailureLog {
 public:
  void add(const std::string& line) {
    std::lock_guard lock(mutex_);
    // The workers share one log, so the lock keeps the count exact. Failures past the fifth are
    // still counted here but not printed; the COUNTS line covers them.
    if (++seen_ <= 5) std::fprintf(stderr, "load_client: %s\n", line.c_str());
  }

 private:
  std::mutex mutex_;
  long seen_ = 0;
};

std::string lower(std::string s) {
  // The cast to unsigned char is needed because tolower is undefined for negative values, which a
  // plain char holds for bytes from 0x80 up where char is signed.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Makes server bytes fit on one log line: a newline becomes \n and other bytes outside printable
// ASCII become hex, so a carriage return shows as \x0d. The limit counts input bytes, so the
// result can be up to four times as long.
std::string printable(std::string_view s, std::size_t limit) {
  std::string out;
  for (char c : s.substr(0, limit)) {
    auto u = static_cast<unsigned char>(c);
    if (u == '\n') {
      out += "\\n";
    } else if (u < 0x20 || u >= 0x7f) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", u);
      out += hex;
    } else {
      out += c;
    }
  }
  return out;
}

// One keep-alive connection with its own receive buffer.
class Connection {
 public:
  // Only a reference to config is kept, so it must outlive the connection. No socket is opened
  // here; the first exchange does that.
  Connection(const Config& config) : config_(config) {}
  ~Connection() { close_socket(); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Sends one GET and reads its whole response. On failure returns false with the
  // reason in error and leaves the connection closed.
  bool exchange(const std::string& path, Response& response, std::string& error) {
    // Connects lazily: on the first request, and again after a failure or a response that ended
    // the connection. A failed request is not retried; the caller just gets false.
    if (fd_ < 0 && !open_socket(error)) return false;
    std::string request = "GET " + path + " HTTP/1.1\r\nHost: " + config_.host +
                          "\r\nUser-Agent: sitesearch-load\r\nAccept: */*\r\n\r\n";
    if (!send_all(request, error) || !read_response(response, error)) {
      // After a failure part of the response may still be on its way, and it would be read as the
      // start of the next one. Closing drops the socket and the buffered bytes together.
      close_socket();
      return false;
    }
    if (!response.keep_alive) close_socket();
    return true;
  }

 private:
  bool open_socket(std::string& error) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return fail_errno("socket", error);
    // Set before connect, because on Linux the send timeout also bounds the connection attempt.
    timeval timeout{kSocketTimeoutSeconds, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    int one = 1;
    // Turns off Nagle's algorithm, so that no small segment is held back waiting for an
    // acknowledgement and adds to the measured latency.
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(config_.port));
    // The socket goes to the loopback address; the configured host name is only sent in the Host
    // header and never resolved.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      // The error text is built before close_socket, since close may overwrite errno.
      fail_errno("connect", error);
      close_socket();
      return false;
    }
    buffer_.clear();
    return true;
  }

  // Can be called repeatedly: fd_ goes back to -1, which is also what tells exchange to reconnect.
  void close_socket() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    buffer_.clear();
  }

  // Must run right after the failed call, while errno is still its own. It returns false so that
  // callers can report and fail in one statement.
  static bool fail_errno(const char* what, std::string& error) {
    error = std::string(what) + ": " + std::strerror(errno);
    return false;
  }

  bool send_all(std::string_view data, std::string& error) {
    while (!data.empty()) {
      // send may accept only part of the data, hence the loop. MSG_NOSIGNAL turns a write to a
      // closed connection into an EPIPE error instead of a SIGPIPE that would end the process.
      ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return fail_errno("send", error);
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  // Appends what the socket has to the buffer; false on end of stream or error.
  bool fill(std::string& error) {
    char chunk[16384];
    for (;;) {
      ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
      if (n > 0) {
        buffer_.append(chunk, static_cast<std::size_t>(n));
        return true;
      }
      // A signal interrupted the wait before data came, so the read is simply repeated.
      if (n < 0 && errno == EINTR) continue;
      if (n == 0) {
        error = "connection closed by the server";
        return false;
      }
      return fail_errno("recv", error);
    }
  }

  // Takes the first n bytes of the stream out of the buffer.
  bool take(std::size_t n, std::string& out, std::string& error) {
    while (buffer_.size() < n) {
      if (!fill(error)) return false;
    }
    out.append(buffer_, 0, n);
    buffer_.erase(0, n);
    return true;
  }

  // Takes one CRLF-terminated line (without the CRLF).
  bool take_line(std::string& line, std::string& error) {
    std::size_t end;
    // The search restarts from the front after each fill, so a CR and LF that arrive in separate
    // reads are still found as a pair.
    while ((end = buffer_.find("\r\n")) == std::string::npos) {
      if (buffer_.size() > kMaxHeaderBytes) {
        error = "line too long";
        return false;
      }
      if (!fill(error)) return false;
    }
    line.assign(buffer_, 0, end);
    buffer_.erase(0, end + 2);
    return true;
  }

  bool read_response(Response& response, std::string& error) {
    // run_worker reuses one Response, so it is reset here. Otherwise the appending take would add
    // this body to the previous one.
    response = Response{};
    std::string line;
    if (!take_line(line, error)) return false;
    // "HTTP/1.1 200 OK"
    if (line.size() < 12 || line.compare(0, 7, "HTTP/1.") != 0 || line[8] != ' ') {
      error = "bad status line '" + printable(line, 100) + "'";
      return false;
    }
    response.status = std::atoi(line.c_str() + 9);
    // HTTP/1.1 keeps the connection open by default and HTTP/1.0 does not; a Connection header
    // below can override either.
    response.keep_alive = line[7] == '1';
    // -1 means no length was given, which differs from a length of 0, an empty body.
    long content_length = -1;
    bool chunked = false;
    for (;;) {
      if (!take_line(line, error)) return false;
      if (line.empty()) break;
      std::size_t colon = line.find(':');
      if (colon == std::string::npos) {
        error = "bad header line '" + printable(line, 100) + "'";
        return false;
      }
      std::string name = lower(line.substr(0, colon));
      std::string value = line.substr(colon + 1);
      // For a blank value find_first_not_of returns npos, and erase then removes the whole string.
      value.erase(0, value.find_first_not_of(" \t"));
      if (name == "content-length") {
        content_length = std::atol(value.c_str());
      } else if (name == "transfer-encoding") {
        chunked = lower(value).find("chunked") != std::string::npos;
      } else if (name == "connection") {
        std::string v = lower(value);
        if (v.find("close") != std::string::npos) response.keep_alive = false;
        if (v.find("keep-alive") != std::string::npos) response.keep_alive = true;
      } else if (name == "content-type") {
        response.content_type = value;
      }
    }
    // Chunked coding is tested first because HTTP gives it precedence over a Content-Length.
    if (chunked) return read_chunked(response.body, error);
    if (content_length >= 0) {
      return take(static_cast<std::size_t>(content_length), response.body, error);
    }
    // Neither length nor chunks: the body runs to the end of the stream.
    response.keep_alive = false;
    // Starts with the body bytes that arrived along with the headers. A moved-from string has an
    // unspecified value, so it is cleared before fill appends to it.
    response.body = std::move(buffer_);
    buffer_.clear();
    std::string ignored;
    // Here end of stream is the normal end of the body, so a false from fill leaves the loop and
    // its message is dropped.
    while (fill(ignored)) {
      response.body += buffer_;
      buffer_.clear();
    }
    return true;
  }

  bool read_chunked(std::string& body, std::string& error) {
    std::string line;
    for (;;) {
      if (!take_line(line, error)) return false;
      char* end = nullptr;
      // Parsing stops at the first character that is not a hex digit, so a chunk extension is
      // ignored: "1a;x=1" gives 26. If end has not moved, there was no digit at all.
      unsigned long size = std::strtoul(line.c_str(), &end, 16);
      if (end == line.c_str()) {
        error = "bad chunk size '" + printable(line, 40) + "'";
        return false;
      }
      if (size == 0) break;
      if (!take(size, body, error)) return false;
      // The CRLF after the chunk data belongs to neither the data nor the next size line, so it
      // must read as an empty line.
      if (!take_line(line, error)) return false;
      if (!line.empty()) {
        error = "no CRLF after a chunk";
        return false;
      }
    }
    // Consumed even when there are no trailers, or the closing empty line would be taken for the
    // next response's status line.
    do {  // trailers up to the empty line
      if (!take_line(line, error)) return false;
    } while (!line.empty());
    return true;
  }

  const Config& config_;
  int fd_ = -1;
  // Bytes received but not yet consumed. They belong to the current socket, so opening and closing
  // both clear them.
  std::string buffer_;
};

// Each thread writes only to its own Worker, without locks; main reads them after joining the
// threads.
struct Worker {
  Counts counts;
  std::vector<double> latencies_ms;
  std::vector<long> per_target;
};

// Thread body: claims request numbers from the shared counter until they run out or the deadline
// passes, so a faster connection takes on more requests. A request already claimed is finished
// even if the deadline passes meanwhile.
void run_worker(const Config& config, std::atomic<long>& next, Clock::time_point deadline,
                FailureLog& log, Worker& worker) {
  Connection connection(config);
  worker.per_target.assign(config.targets.size(), 0);
  Response response;
  std::string error;
  for (;;) {
    // Checked before a number is claimed, so each claimed number below the request total ends up
    // in completed or transport.
    if (Clock::now() >= deadline) return;
    long i = next.fetch_add(1);
    if (i >= config.requests) return;
    // With 3 targets, request 7 goes to target 1.
    std::size_t t = static_cast<std::size_t>(i) % config.targets.size();
    const Target& target = config.targets[t];
    // The timing covers the whole exchange, including the connect when a new socket is needed.
    auto start = Clock::now();
    bool ok = connection.exchange(target.path, response, error);
    auto stop = Clock::now();
    if (!ok) {
      ++worker.counts.transport;
      log.add("request " + std::to_string(i) + " (target " + std::to_string(t) + "): " + error);
      continue;
    }
    ++worker.counts.completed;
    ++worker.per_target[t];
    worker.latencies_ms.push_back(std::chrono::duration<double, std::milli>(stop - start).count());
    const std::string& body = response.body;
    std::string what = "request " + std::to_string(i) + " (target " + std::to_string(t) + ")";
    if (response.status != 200) {
      ++worker.counts.bad_status;
      log.add(what + ": status " + std::to_string(response.status));
    }
    // A prefix test, so "text/html; charset=utf-8" passes.
    if (lower(response.content_type).rfind("text/html", 0) != 0) {
      ++worker.counts.bad_type;
      log.add(what + ": content type '" + printable(response.content_type, 80) + "'");
    }
    // The size test guards the subtraction, which would wrap around for a body shorter than the
    // page end.
    if (body.size() < kPageEnd.size() ||
        std::string_view(body).substr(body.size() - kPageEnd.size()) != kPageEnd) {
      ++worker.counts.incomplete;
      log.add(what + ": page does not end with </HTML>, " + std::to_string(body.size()) +
              " bytes, ends '" +
              printable(std::string_view(body).substr(body.size() - std::min<std::size_t>(body.size(), 60)), 60) +
              "'");
    }
    if (body.find(kRefused) != std::string::npos) {
      ++worker.counts.refused;
      log.add(what + ": refused: '" + printable(body, 300) + "'");
    }
    if (body != target.reference) {
      ++worker.counts.mismatch;
      auto diff = std::mismatch(body.begin(), body.end(), target.reference.begin(),
                                target.reference.end());
      std::size_t at = static_cast<std::size_t>(diff.first - body.begin());
      // Shows up to 40 bytes before the first difference, for context: a difference at byte 100
      // prints from byte 60, one at byte 10 from the start.
      std::size_t from = at < 40 ? 0 : at - 40;
      log.add(what + ": body differs from the reference at byte " + std::to_string(at) + " (" +
              std::to_string(body.size()) + " bytes, reference " +
              std::to_string(target.reference.size()) + "): got '" +
              printable(std::string_view(body).substr(std::min(from, body.size())), 120) +
              "' expected '" + printable(std::string_view(target.reference).substr(from), 120) +
              "'");
    }
  }
}

// Nearest-rank percentile of sorted values.
double percentile(const std::vector<double>& sorted, double p) {
  if (sorted.empty()) return 0;
  // For 10 values p50 has rank 5, index 4, and p99 has rank ceil(9.9) = 10, the largest. The clamp
  // keeps the rank inside the vector.
  auto rank = static_cast<std::size_t>(std::ceil(p / 100.0 * static_cast<double>(sorted.size())));
  return sorted[std::clamp<std::size_t>(rank, 1, sorted.size()) - 1];
}

bool read_file(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  out = s.str();
  return true;
}

int usage() {
  std::fprintf(stderr,
               "usage: load_client HOST PORT CONNECTIONS REQUESTS SECONDS TARGET REFERENCE "
               "[TARGET REFERENCE]...\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  // The program name and five settings make 6, and then come pairs, so the valid values are 8, 10,
  // 12 and so on.
  if (argc < 8 || (argc - 6) % 2 != 0) return usage();
  Config config;
  config.host = argv[1];
  config.port = std::atoi(argv[2]);
  config.connections = std::atoi(argv[3]);
  config.requests = std::atol(argv[4]);
  config.seconds = std::atof(argv[5]);
  if (config.port <= 0 || config.connections <= 0 || config.requests <= 0 || config.seconds <= 0) {
    return usage();
  }
  for (int a = 6; a + 1 < argc; a += 2) {
    Target target{argv[a], {}};
    if (!read_file(argv[a + 1], target.reference)) {
      std::fprintf(stderr, "load_client: cannot read %s\n", argv[a + 1]);
      // Status 2 means the run never started; a run that had failures exits with 1.
      return 2;
    }
    config.targets.push_back(std::move(target));
  }

  std::atomic<long> next{0};
  FailureLog log;
  // Sized once before the threads start, because they hold references to the elements and a
  // reallocation would leave those dangling.
  std::vector<Worker> workers(static_cast<std::size_t>(config.connections));
  std::vector<std::thread> threads;
  auto start = Clock::now();
  // The cast is needed because a duration in floating-point seconds does not convert implicitly to
  // the clock's integer ticks.
  auto deadline = start + std::chrono::duration_cast<Clock::duration>(
                              std::chrono::duration<double>(config.seconds));
  for (auto& worker : workers) {
    // std::thread copies its arguments, so the shared objects are wrapped in ref or cref. They
    // live in main, which joins the threads before leaving.
    threads.emplace_back(run_worker, std::cref(config), std::ref(next), deadline, std::ref(log),
                         std::ref(worker));
  }
  for (auto& thread : threads) thread.join();
  double elapsed = std::chrono::duration<double>(Clock::now() - start).count();

  Counts total;
  std::vector<double> latencies;
  std::vector<long> per_target(config.targets.size(), 0);
  for (const auto& w : workers) {
    total.completed += w.counts.completed;
    total.transport += w.counts.transport;
    total.bad_status += w.counts.bad_status;
    total.bad_type += w.counts.bad_type;
    total.incomplete += w.counts.incomplete;
    total.refused += w.counts.refused;
    total.mismatch += w.counts.mismatch;
    latencies.insert(latencies.end(), w.latencies_ms.begin(), w.latencies_ms.end());
    for (std::size_t t = 0; t < per_target.size(); ++t) per_target[t] += w.per_target[t];
  }
  // percentile and the maximum taken from back() both rely on this order.
  std::sort(latencies.begin(), latencies.end());
  long attempted = total.completed + total.transport;
  // Worked out from the results and not from next, which overshoots: each worker that finds no
  // request left has still added one.
  long unsent = config.requests - attempted;

  std::printf("load: %ld of %ld requests answered over %d connections in %.2f s\n",
              total.completed, config.requests, config.connections, elapsed);
  std::printf("load: %.0f requests/s\n", static_cast<double>(total.completed) / elapsed);
  std::printf("load: latency ms  p50 %.2f  p90 %.2f  p99 %.2f  max %.2f\n",
              percentile(latencies, 50), percentile(latencies, 90), percentile(latencies, 99),
              latencies.empty() ? 0.0 : latencies.back());
  std::printf("load: answers per target:");
  for (long n : per_target) std::printf(" %ld", n);
  std::printf("\n");
  if (unsent > 0) std::printf("load: gave up after %.0f s with %ld requests unsent\n", config.seconds, unsent);
  std::printf("COUNTS completed=%ld transport=%ld bad_status=%ld bad_type=%ld incomplete=%ld "
              "refused=%ld mismatch=%ld unsent=%ld\n",
              total.completed, total.transport, total.bad_status, total.bad_type,
              total.incomplete, total.refused, total.mismatch, unsent);
  bool clean = unsent == 0 && total.transport == 0 && total.bad_status == 0 &&
               total.bad_type == 0 && total.incomplete == 0 && total.refused == 0 &&
               total.mismatch == 0 && total.completed == config.requests;
  return clean ? 0 : 1;
}
