// CONNECT load client: connections through an HTTP proxy's CONNECT tunnels
// to a plain HTTP origin, each on an epoll loop of its thread.
//   ky_connect_load --proxy PORT --target HOST:PORT --path /1m.bin
//                   [--connections 16] [--threads 4] [--seconds 10] [--close]
// Keep-alive (the default): each connection opens one tunnel and asks for
// `path` again and again inside it; a sample is one answer. --close: each
// connection opens a tunnel, asks once with "Connection: close", reads the
// answer whole, closes and starts over; a sample is one tunnel, from the
// connect to the answer's last byte. Prints one line:
//   <samples/s> <body bytes/s> <p99 ms> <errors>
// An error (a refused connect, a status other than 200, a close before the
// answer's end) ends that tunnel and the connection starts a new one.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cctype>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Filled by main before the workers start and then read by them through a reference, so it must
// stay unchanged and outlive them.
struct Options {
  int proxyPort = 0;
  std::string target;
  std::string path = "/";
  int connections = 16;
  int threads = 4;
  double seconds = 10;
  bool close = false;
};

// Each worker's thread writes its own copy without a lock; main adds the copies up after joining
// the threads.
struct Totals {
  uint64_t samples = 0;
  uint64_t bodyBytes = 0;
  uint64_t errors = 0;
  std::vector<uint32_t> latenciesUs;
};

// Connecting waits for the socket to become writable, the other stages wait for input. A tunnel
// goes through Connecting and ConnectReply once, then alternates between Head and Body until its
// socket is closed.
enum class Stage { Connecting, ConnectReply, Head, Body };

// A slot whose socket can be replaced many times during a run. The slot keeps its place in the
// vector, because its index is what epoll hands back.
struct Connection {
  int fd = -1;
  Stage stage = Stage::Connecting;
  std::string head;
  int64_t remaining = 0;
  Clock::time_point started;
};

// Drives its share of the connections on one thread. Open starts a connect, Handle moves a
// connection one step further per epoll event, AnswerDone records a sample, and Fail and Restart
// put a new socket into the same slot. Every path that calls Fail or Restart from Handle must
// return at once, since the slot may by then hold a fresh connection.
class Worker {
 public:
  Worker(const Options& options, int connections, Clock::time_point deadline)
      : options_(options), connections_(static_cast<size_t>(connections)), deadline_(deadline) {
    connectRequest_ = "CONNECT " + options.target + " HTTP/1.1\r\nHost: " + options.target + "\r\n\r\n";
    getRequest_ = "GET " + options.path + " HTTP/1.1\r\nHost: " + options.target + "\r\n" +
                  (options.close ? "Connection: close\r\n" : "") + "\r\n";
  }

  void Run() {
    epoll_ = epoll_create1(0);
    for (Connection& connection : connections_) Open(connection);
    std::vector<epoll_event> events(connections_.size());
    while (Clock::now() < deadline_) {
      // The 50 ms limit lets the loop notice the deadline even when no socket has anything to
      // report. The sockets are level-triggered, so input left unread by Handle raises another
      // event on the next wait.
      const int count = epoll_wait(epoll_, events.data(), static_cast<int>(events.size()), 50);
      for (int i = 0; i < count; ++i) Handle(connections_[events[static_cast<size_t>(i)].data.u32]);
    }
    for (Connection& connection : connections_) {
      if (connection.fd >= 0) ::close(connection.fd);
    }
    ::close(epoll_);
  }

  Totals totals;

 private:
  // Works by pointer distance, so the argument must be an element of connections_, and the vector
  // must not be resized during the run.
  uint32_t IndexOf(const Connection& connection) const {
    return static_cast<uint32_t>(&connection - connections_.data());
  }

  void Open(Connection& connection) {
    connection.fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    const int one = 1;
    setsockopt(connection.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(options_.proxyPort));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connection.stage = Stage::Connecting;
    connection.head.clear();
    // Taken before the connect, so that with --close the sample includes setting up the tunnel.
    connection.started = Clock::now();
    epoll_event event{};
    event.events = EPOLLOUT;
    event.data.u32 = IndexOf(connection);
    // A non-blocking connect normally reports EINPROGRESS; its real outcome comes later as
    // writability and is read in Handle.
    if (connect(connection.fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 &&
        errno != EINPROGRESS) {
      Fail(connection);
      return;
    }
    epoll_ctl(epoll_, EPOLL_CTL_ADD, connection.fd, &event);
  }

  void Fail(Connection& connection) {
    ++totals.errors;
    Restart(connection);
  }

  void Restart(Connection& connection) {
    ::close(connection.fd);  // also leaves the epoll set
    connection.fd = -1;
    // After the deadline the slot stays at -1, which Run's closing loop skips.
    if (Clock::now() < deadline_) Open(connection);
  }

  // A partial write counts as a failure: nothing keeps the unsent rest for a later try. This suits
  // requests of a few hundred bytes at most on a socket with an empty send buffer.
  bool Send(Connection& connection, const std::string& bytes) {
    return write(connection.fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  }

  void Handle(Connection& connection) {
    if (connection.stage == Stage::Connecting) {
      int error = 0;
      socklen_t length = sizeof error;
      // Writability alone does not mean success: a refused connect also wakes the socket, and
      // SO_ERROR tells the two apart.
      getsockopt(connection.fd, SOL_SOCKET, SO_ERROR, &error, &length);
      epoll_event event{};
      event.events = EPOLLIN;
      event.data.u32 = IndexOf(connection);
      if (error != 0 || !Send(connection, connectRequest_)) {
        Fail(connection);
        return;
      }
      // Switches from output to input. An idle socket is nearly always writable, so keeping
      // EPOLLOUT would wake the loop without end.
      epoll_ctl(epoll_, EPOLL_CTL_MOD, connection.fd, &event);
      connection.stage = Stage::ConnectReply;
      return;
    }
    // Reached when an earlier event left a body unfinished. The length passed to recv is what this
    // answer still lacks, so the drop cannot run into the next head. For a 1,000,000-byte body
    // whose first read brought 262,044 body bytes, 737,956 are left to drop here.
    if (connection.stage == Stage::Body) {
      // Only the body follows until its end: dropped in the kernel, not
      // copied out, so that the client costs little beside the proxy.
      const ssize_t dropped = recv(connection.fd, nullptr, static_cast<size_t>(connection.remaining), MSG_TRUNC);
      if (dropped <= 0) {
        if (dropped < 0 && errno == EAGAIN) return;
        Fail(connection);  // the proxy or origin closed before the answer's end
        return;
      }
      totals.bodyBytes += static_cast<uint64_t>(dropped);
      connection.remaining -= dropped;
      if (connection.remaining == 0) AnswerDone(connection);
      return;
    }
    const ssize_t got = read(connection.fd, buffer_, sizeof buffer_);
    if (got <= 0) {
      if (got < 0 && errno == EAGAIN) return;
      Fail(connection);
      return;
    }
    std::string_view bytes(buffer_, static_cast<size_t>(got));
    // One read can hold the end of a head, body bytes and even the start of another head, so the
    // loop goes on until the bytes are used up or the connection is replaced.
    while (!bytes.empty()) {
      if (connection.stage == Stage::Body) {
        const size_t taken = std::min<size_t>(bytes.size(), static_cast<size_t>(connection.remaining));
        totals.bodyBytes += taken;
        connection.remaining -= static_cast<int64_t>(taken);
        bytes.remove_prefix(taken);
        if (connection.remaining == 0 && !AnswerDone(connection)) return;
        continue;
      }
      connection.head.append(bytes);
      bytes = {};
      const size_t end = connection.head.find("\r\n\r\n");
      // An unfinished head stays in connection.head and the next read is appended to it; past 16
      // KiB without a blank line, the connection is given up.
      if (end == std::string::npos) {
        if (connection.head.size() > 16384) Fail(connection);
        return;
      }
      if (connection.head.compare(0, 9, "HTTP/1.1 ") != 0 && connection.head.compare(0, 9, "HTTP/1.0 ") != 0) {
        Fail(connection);
        return;
      }
      // The version prefix takes nine characters, so the status code starts at offset 9. The check
      // above has already proved the head to be at least that long, which compare needs to avoid
      // throwing.
      if (connection.head.compare(9, 3, "200") != 0) {
        Fail(connection);
        return;
      }
      std::string rest = connection.head.substr(end + 4);
      if (connection.stage == Stage::ConnectReply) {
        connection.head.clear();
        if (!rest.empty() || !Send(connection, getRequest_)) {  // nothing comes before the request
          Fail(connection);
          return;
        }
        connection.stage = Stage::Head;
        // Leaves the connect and the CONNECT exchange out of the first keep-alive sample.
        if (!options_.close) connection.started = Clock::now();  // a sample is one answer
        return;
      }
      std::string lower(connection.head, 0, end);
      std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
      // Searching with the leading line break matches a field name only at the start of a line.
      // The pattern is 17 characters long, hence the offset below, and strtoll skips the space
      // after the colon.
      const size_t field = lower.find("\r\ncontent-length:");
      if (field == std::string::npos) {
        Fail(connection);
        return;
      }
      connection.remaining = std::strtoll(lower.c_str() + field + 17, nullptr, 10);
      connection.head.clear();
      connection.stage = Stage::Body;
      // An empty body brings no further bytes to trigger completion, so the answer is finished
      // here.
      if (connection.remaining == 0 && !AnswerDone(connection)) return;
      // What came after the head is body.
      rest.swap(spill_);
      // The view needs storage that outlives this pass of the loop; rest is destroyed at its end,
      // so its contents were moved to the member.
      bytes = spill_;
    }
  }

  // The answer is whole: a sample. False when the connection was replaced
  // (its remaining bytes, if any, belong to nobody).
  bool AnswerDone(Connection& connection) {
    // An answer completed at or after the deadline is not counted, and false makes Handle stop
    // with this connection.
    const Clock::time_point now = Clock::now();
    if (now >= deadline_) return false;
    ++totals.samples;
    totals.latenciesUs.push_back(static_cast<uint32_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(now - connection.started).count()));
    if (options_.close) {
      Restart(connection);
      return false;
    }
    // The next sample starts where this one ended, so keep-alive samples follow each other without
    // a gap.
    connection.started = now;
    connection.stage = Stage::Head;
    if (!Send(connection, getRequest_)) {
      Fail(connection);
      return false;
    }
    return true;
  }

  const Options& options_;
  std::vector<Connection> connections_;
  Clock::time_point deadline_;
  std::string connectRequest_;
  std::string getRequest_;
  std::string spill_;
  int epoll_ = -1;
  char buffer_[262144];
};

}  // namespace

int main(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string name = argv[i];
    if (name == "--close") {
      options.close = true;
      continue;
    }
    if (i + 1 >= argc) {
      std::fprintf(stderr, "%s needs a value\n", name.c_str());
      return 2;
    }
    const char* value = argv[++i];
    if (name == "--proxy") {
      options.proxyPort = std::atoi(value);
    } else if (name == "--target") {
      options.target = value;
    } else if (name == "--path") {
      options.path = value;
    } else if (name == "--connections") {
      options.connections = std::atoi(value);
    } else if (name == "--threads") {
      options.threads = std::atoi(value);
    } else if (name == "--seconds") {
      options.seconds = std::atof(value);
    } else {
      std::fprintf(stderr, "unknown option %s\n", name.c_str());
      return 2;
    }
  }
  if (options.proxyPort <= 0 || options.target.empty() || options.connections <= 0 || options.threads <= 0) {
    std::fprintf(stderr, "needs --proxy PORT --target HOST:PORT\n");
    return 2;
  }
  // Gives every worker at least one connection; epoll_wait rejects an event array of size zero.
  options.threads = std::min(options.threads, options.connections);
  const Clock::time_point start = Clock::now();
  const Clock::time_point deadline =
      start + std::chrono::microseconds(static_cast<int64_t>(options.seconds * 1e6));
  std::vector<std::unique_ptr<Worker>> workers;
  for (int i = 0; i < options.threads; ++i) {
    // The first workers take the remainder: 16 connections on 5 threads give 4, 3, 3, 3 and 3.
    const int share = options.connections / options.threads + (i < options.connections % options.threads ? 1 : 0);
    workers.push_back(std::make_unique<Worker>(options, share, deadline));
  }
  std::vector<std::thread> threads;
  // The captured reference names an element of workers, which does not grow again and lives past
  // the joins.
  for (auto& worker : workers) threads.emplace_back([&worker] { worker->Run(); });
  for (std::thread& thread : threads) thread.join();
  // Workers may return a little after the deadline, but samples stop at it, so the time is cut
  // there too.
  const double elapsed = std::chrono::duration<double>(std::min(Clock::now(), deadline) - start).count();
  Totals all;
  for (auto& worker : workers) {
    all.samples += worker->totals.samples;
    all.bodyBytes += worker->totals.bodyBytes;
    all.errors += worker->totals.errors;
    all.latenciesUs.insert(all.latenciesUs.end(), worker->totals.latenciesUs.begin(),
                           worker->totals.latenciesUs.end());
  }
  double p99 = 0;
  if (!all.latenciesUs.empty()) {
    // With 200 samples this is index 198, the second largest. The index stays below the size for
    // any non-empty set, and nth_element places that one value without a full sort.
    const size_t at = all.latenciesUs.size() * 99 / 100;
    std::nth_element(all.latenciesUs.begin(), all.latenciesUs.begin() + static_cast<ptrdiff_t>(at),
                     all.latenciesUs.end());
    p99 = all.latenciesUs[at] / 1000.0;
  }
  std::printf("%.1f %.0f %.3f %llu\n", static_cast<double>(all.samples) / elapsed,
              static_cast<double>(all.bodyBytes) / elapsed, p99, static_cast<unsigned long long>(all.errors));
  return 0;
}
