// A small listener built on the multi-threaded server base, for the loopback
// tests and the benchmark: every GET or HEAD is answered with one fixed body
// (keep-alive or close as the request asks). It owns the server and the
// three pools like the proxies' listeners and ticks itself, at
// TickIntervalMs, in place of the server container's one-second tick (0:
// only the msgListenerTick its owner posts). With Tls on it serves HTTPS:
// it owns the TLS context, built on its thread before it listens, and its
// workers' connections share it.
#pragma once

#include "engine/server/MTListenerThread.h"
#include "platform/SslContext.h"

#include <atomic>
#include <functional>
#include <string>

namespace ky {

// Stands in for a back-end client: the pools and workers move it between
// threads like a real one.
class TTestBackendClient {
 public:
  void ThreadAttach(Loop& loop) { loop_ = &loop; }
  void ThreadDetach() { loop_ = nullptr; }
  Loop* AttachedLoop() const { return loop_; }

 private:
  Loop* loop_ = nullptr;
};

class TTestConnection : public THttpMTConnection {
 public:
  using THttpMTConnection::THttpMTConnection;

  TTestBackendClient* GetBackendClient() const { return backend_; }
  void SetBackendClient(TTestBackendClient* client) { backend_ = client; }

 protected:
  uintptr_t DetachBackendClientForReturn() override {
    auto* client = backend_;
    backend_ = nullptr;
    return reinterpret_cast<uintptr_t>(client);
  }

 private:
  TTestBackendClient* backend_ = nullptr;
};

class TTestListener : public TMTListenerThread<TTestConnection, TTestBackendClient> {
 public:
  std::string Addr = "127.0.0.1";
  std::string Port = "0";
  int32_t MaxClients = 0;
  int ListenBacklog = 1024;
  uint64_t TickIntervalMs = 1000;
  uint64_t HeaderTimeoutMs = kDefaultHeaderTimeoutMs;
  uint64_t CloseWaitTimeoutMs = kDefaultCloseWaitTimeoutMs;
  uint64_t KeepAliveTimeoutMs = 0;
  uint64_t SlowHeadMs = TCustomWSocketMTServer::kDefaultSlowHeadMs;
  // Unfinished heads one client address may hold (0: any number).
  int32_t ConnectionsPerAddress = 0;
  std::string Body = std::string(1024, 'x');
  // HTTPS: certificate and key files (PEM), and the session id context.
  bool Tls = false;
  std::string SslCertFile, SslPrivKeyFile;
  std::string SslSessionIdContext = "KyTestListener";
  // Worker thread, for every adopted connection (after the refusal check).
  std::function<void(TTestConnection&)> OnConnect;
  // Worker thread, when a connection's TLS handshake ended.
  std::function<void(TTestConnection&, int error)> OnHandshakeDone;
  // Listener thread, at each tick (the base's pool work done).
  std::function<void(uint64_t tickMs)> OnTick;

  ~TTestListener() override;

  uint64_t RequestsServed() const { return served_.load(std::memory_order_relaxed); }
  // Why the start failed when the TLS context could not be built.
  const std::string& StartError() const { return startError_; }

 protected:
  std::unique_ptr<THttpMTServer> CreateServer() override;
  bool StartListener() override;
  void OnThreadStart() override;
  void OnSecond(uint64_t tickMs) override;
  int32_t ConnectionsPerAddressLimit() const override { return ConnectionsPerAddress; }

 private:
  std::unique_ptr<SslContext> sslContext_;
  std::string startError_;
  std::atomic<uint64_t> served_{0};
};

}  // namespace ky
