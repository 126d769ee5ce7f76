// Drives one real client connection of a proxy per fuzz input, on a loop in
// the fuzzer's own thread: one end of a socketpair is adopted by the
// connection the way a worker adopts an accepted socket, the input is
// written into the other end, which is then shut down, and the loop runs
// until the connection has finished or a bounded number of turns passed.
//
// The back-end client of each connection can neither resolve a name nor
// open a socket, so no request leaves the process: every back-end request
// ends at once with a connect failure (the proxies' failover and local
// answers). The pipeline's unit test drives its fake connection the same
// way and reads what the connection answered.
#pragma once

#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/server/HttpMTSrv.h"
#include "engine/settings/IniFileCache.h"
#include "platform/HttpCli.h"
#include "platform/Loop.h"
#include "platform/ProgramFolder.h"

namespace ky::fuzz {

class NoSocketFactory final : public HttpCliSocketFactory {
 public:
  std::unique_ptr<Socket> CreateSocket(Loop&, bool) override { return nullptr; }
  bool StartTls(Socket&, const std::string&, uint16_t, std::function<void(int)>) override { return false; }
};

// Every lookup fails, from the loop as a real lookup would.
class NoNameResolver final : public HttpCliResolver {
 public:
  explicit NoNameResolver(Loop& loop) : loop_(loop) {}
  uint64_t Lookup(const std::string&, Callback done) override {
    return loop_.SetTimer(0, [done = std::move(done)] { done(1, {}); });
  }
  void Cancel(uint64_t id) override { loop_.KillTimer(id); }

 private:
  Loop& loop_;
};

// A fresh data folder, set as the program folder, holding `files`
// (name, text) written with CR LF line ends. It is made in memory
// (/dev/shm) when the machine has it: the engine saves a settings file
// atomically and synced, step by step, many times an input, and on a disk
// those syncs took most of a fuzzer's time. The folder goes when the
// fuzzer ends.
inline std::string MakeDataFolder(std::initializer_list<std::pair<std::string, std::string>> files) {
  static std::vector<std::string> made;
  std::string pattern = ::access("/dev/shm", W_OK | X_OK) == 0 ? "/dev/shm/ky_fuzz_XXXXXX" : "/tmp/ky_fuzz_XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) ::abort();
  if (made.empty()) {
    std::atexit([] {
      std::error_code ignored;
      for (const std::string& folder : made) std::filesystem::remove_all(folder, ignored);
    });
  }
  made.push_back(pattern);
  std::string folder = pattern + "/";
  for (const auto& [name, text] : files) {
    std::string crlf;
    for (char c : text) {
      if (c == '\n') crlf += '\r';
      crlf += c;
    }
    std::ofstream(folder + name, std::ios::binary) << crlf;
  }
  SetProgramFolder(folder);
  FreeIniFiles();
  return folder;
}

// How many loop turns one input may take: the turns without waiting cover
// every exchange that needs no timer; a few short waits follow for what the
// kernel delivers late.
inline constexpr int kBusyTurns = 400;
inline constexpr int kWaitTurns = 3;

// `answer`, when given, gets every byte the connection sent; with
// `answered`, the input's end is sent only once answered(*answer) is true
// (a pipelined request still waiting is not cut short by the close).
template <class Connection, class BackendClient>
void DriveConnection(Loop& loop, THttpMTServer& server, const uint8_t* data, size_t size,
                     std::string* answer = nullptr,
                     const std::function<bool(const std::string&)>& answered = nullptr) {
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair) != 0) ::abort();
  const int peer = pair[1];
  {
    auto backend = std::make_unique<BackendClient>();
    backend->SetSocketFactory(std::make_shared<NoSocketFactory>());
    backend->SetResolver(std::make_shared<NoNameResolver>(loop));
    auto connection = std::make_unique<Connection>(&server);
    connection->SetBackendClient(backend.get());
    connection->PrepareConnection();
    connection->ClientAddress = "127.0.0.1";
    if (!server.SocketServer()->AfterClientCreated(*connection, 0, pair[0])) ::abort();

    size_t written = 0;
    bool shut = false;
    char sink[65536];
    for (int turn = 0; turn < kBusyTurns + kWaitTurns && !connection->Finished(); ++turn) {
      while (written < size) {
        // A connection that closed early must not end the process.
        const ssize_t n = ::send(peer, data + written, size - written, MSG_NOSIGNAL);
        if (n <= 0) break;
        written += static_cast<size_t>(n);
      }
      if (written == size && !shut && (!answered || (answer != nullptr && answered(*answer)))) {
        ::shutdown(peer, SHUT_WR);
        shut = true;
      }
      loop.RunOnce(turn < kBusyTurns ? 0 : 2);
      ssize_t got;
      while ((got = ::read(peer, sink, sizeof sink)) > 0) {
        if (answer != nullptr) answer->append(sink, static_cast<size_t>(got));
      }
    }
    if (!connection->Finished()) {
      connection->Abort();
      for (int turn = 0; turn < 8 && !connection->Finished(); ++turn) loop.RunOnce(0);
      if (!connection->Finished()) connection->RequestClose();
    }
    // What the worker does when the connection comes back.
    connection->ReleaseConnection();
    server.SocketServer()->RemoveClient(connection.get());
    connection.reset();
    backend.reset();
  }
  ::close(peer);
  // Messages still queued for the objects just gone are dropped here.
  loop.RunOnce(0);
}

}  // namespace ky::fuzz
