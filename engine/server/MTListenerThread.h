// The listener thread of a multi-threaded HTTP server: owns the listening
// server and its three pools (workers, connection objects, back-end
// clients), accepts, hands each accepted socket to a pooled worker with a
// pooled connection and back-end client, takes them back when the worker
// returns them, and on stop closes every connection and waits for all of
// them before it tears the pools down.
//
// Both proxies' listener threads derive from this template (with their
// connection and back-end client classes) and add their own servers'
// settings, handlers, logs and per-second work through the virtual hooks.
//
// While ConnectionsPerAddressLimit() is above 0, a connection whose request
// head is slow (unfinished for the server's SlowHeadMs) is counted under its
// client's address (ClientAddressCounts.h); a slow head beyond that many of
// its address is closed unread, so that one address cannot hold the
// listener's slots with heads that never end. A head that arrives promptly
// is always read: the accept itself costs no count. It is also the share
// of listed connections beyond which an address's others are the first a
// full listener closes to make room (TCustomWSocketMTServer).
//
// Lifecycle: Start() (from the owner's thread) -> the thread creates the
// server (CreateServer), starts it (StartListener) and the pools, then runs
// its loop; WaitStarted() tells the owner whether it listens. Terminate()
// (or the destructor) stops it: the server stops listening, every worker is
// asked to close its connections, and the thread waits for them to come
// back, at most StopTimeoutMs; what is still out then is closed by force
// (the workers end first, then the pools are deleted with every object).
//
// Pooled objects wait in their pools detached from every loop, so nothing
// posted to an earlier user can reach them.
#pragma once

#include "common/SettingGroups.h"
#include "engine/server/ClientAddressCounts.h"
#include "engine/server/HttpMTSrv.h"
#include "engine/server/ObjectPools.h"
#include "engine/server/ThreadMessages.h"
#include "engine/server/WorkerThread.h"
#include "engine/server/WorkerThreadManager.h"
#include "platform/ShardedCounter.h"

#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace ky {

inline constexpr uint64_t kDefaultListenerStopTimeoutMs = 30000;

// The listening server of a listener thread, which knows its thread (the
// owner of its connections).
template <class Server, class ListenerThread>
class TListenerServer : public Server {
 public:
  explicit TListenerServer(ListenerThread& thread) : Thread(thread) {}
  ListenerThread& Thread;
  int32_t GetMaxClients() const { return this->MaxClients(); }
};

template <class Connection, class BackendClient>
class TMTListenerThread : public TMTListenerBase {
 public:
  using Worker = TWorkerThread<Connection, BackendClient>;
  using ThreadManager = TWorkerThreadManager<Worker>;
  using ObjectManager = TConnectionObjectManager<Connection>;
  using ClientManager = TBackendClientManager<BackendClient>;

  // Settings read by the thread when it starts (set them before Start); a
  // listener's own come from its settings (ListenerSettings).
  int32_t ClientsPerThread = kDefaultClientsPerThread;
  int32_t MaxThreadsPooled = kDefaultMaxThreadsPooled;
  uint32_t ProcessorCount = 0;  // 0: the machine's
  TPoolTargetSizes ObjectPoolSizes = kReverseProxyObjectPoolSizes;
  TPoolTargetSizes ClientPoolSizes = kBackendClientPoolSizes;
  uint64_t StopTimeoutMs = kDefaultListenerStopTimeoutMs;

  ~TMTListenerThread() override {
    Terminate();
    WaitFor();
  }

  // Owner's thread, after Start: true once the server listens, false when
  // it could not start (the thread then ends by itself).
  bool WaitStarted() {
    std::unique_lock lock(startMutex_);
    startCondition_.wait(lock, [this] { return startDone_; });
    return startResult_;
  }

  // Valid once WaitStarted answered true.
  const std::string& BoundPort() const { return boundPort_; }
  // The listener's totals, added to by the workers (upload = bytes from
  // clients, download = bytes to them).
  void AddDownloadBytes(uint64_t count) { download_.Add(count); }
  void AddUploadBytes(uint64_t count) { upload_.Add(count); }
  uint64_t DownloadBytes() const { return download_.Total(); }
  uint64_t UploadBytes() const { return upload_.Total(); }

  // Listener thread (and, for the client list, any thread under its lock).
  THttpMTServer* Server() const { return server_.get(); }
  TCustomWSocketMTServer* WorkerSocketServer() override { return server_ ? server_->SocketServer() : nullptr; }
  ThreadManager* ThreadPool() const { return threads_.get(); }
  ObjectManager* ConnectionPool() const { return objects_.get(); }
  ClientManager* ClientPool() const { return clients_.get(); }
  bool Stopping() const { return stopping_; }

 protected:
  // ---- hooks ------------------------------------------------------------------
  // The listening server, made on this thread; OnCreateClient is then hooked
  // to HandOffClient. Derived classes set its settings and handlers here.
  virtual std::unique_ptr<THttpMTServer> CreateServer() { return std::make_unique<THttpMTServer>(); }
  virtual bool StartListener() { return server_->Start(); }
  virtual std::unique_ptr<Connection> CreateConnection(THttpMTServer& owner) {
    return std::make_unique<Connection>(&owner);
  }
  virtual std::unique_ptr<BackendClient> CreateBackendClient() { return std::make_unique<BackendClient>(); }
  // Listener thread, at each accept: how many slow heads one client
  // address may hold, and its share of a full listener's room (0 or
  // below: any number).
  virtual int32_t ConnectionsPerAddressLimit() const { return 0; }
  // Once a second (msgListenerTick, or the derived class's own timer). The
  // base trims the pools and adjusts the worker pool.
  virtual void OnSecond(uint64_t tickMs) {
    (void)tickMs;
    TickPools();
  }

  void TickPools() {
    if (clients_) clients_->TrimPool();
    if (objects_) objects_->TrimPool();
    if (threads_) threads_->AdjustPool();
  }

  // ---- thread -------------------------------------------------------------------
  void OnThreadStart() override {
    server_ = CreateServer();
    server_->OnCreateClient = [this](THttpMTServer&, int fd) { HandOffClient(fd); };
    bool ok = StartListener();
    if (ok) {
      boundPort_ = server_->GetXPort();
      threads_ = std::make_unique<ThreadManager>([this] { return std::make_unique<Worker>(*this); }, ClientsPerThread,
                                                 MaxThreadsPooled, ProcessorCount);
      objects_ = std::make_unique<ObjectManager>(
          ObjectPoolSizes, [this](THttpMTServer& owner) { return CreateConnection(owner); });
      objects_->SetOwner(server_.get());
      clients_ = std::make_unique<ClientManager>(ClientPoolSizes, [this] { return CreateBackendClient(); });
    }
    {
      std::lock_guard lock(startMutex_);
      startDone_ = true;
      startResult_ = ok;
    }
    startCondition_.notify_all();
    if (!ok) Terminate();
  }

  void OnThreadEnd() override {
    if (objects_) StopListener();
    // Workers first: once they have ended nothing runs the objects still out.
    threads_.reset();
    if (server_ && server_->SocketServer() != nullptr) server_->SocketServer()->ClearClients();
    clients_.reset();
    if (objects_) objects_->SetOwner(nullptr);
    objects_.reset();
    server_.reset();
  }

  void HandleThreadMessage(Message& message) override {
    switch (message.message) {
      case msgListenerTick:
        OnSecond(message.first);
        break;
      case msgConnectionReturned:
        ConnectionReturned(reinterpret_cast<Connection*>(message.first),
                           reinterpret_cast<BackendClient*>(message.second));
        break;
      default:
        break;
    }
  }

  // The server's OnCreateClient: a pooled connection, worker and back-end
  // client for the accepted socket, posted to the worker.
  virtual void HandOffClient(int fd) {
    if (Terminated() || !objects_) {
      close(fd);
      return;
    }
    TCustomWSocketMTServer* socket = server_->SocketServer();
    Connection* connection = objects_->GetObject(server_->MaxClients());
    if (connection == nullptr) {
      close(fd);
      return;
    }
    if (const int32_t perAddress = ConnectionsPerAddressLimit(); socket != nullptr) {
      // Also each address's share of the room a full listener makes.
      socket->SetAddressShare(perAddress);
      if (perAddress > 0) {
        connection->CountHeadsIn(addressCounts_,
                                 RawAddressOf(reinterpret_cast<const sockaddr&>(socket->AcceptedPeer())), perAddress);
      }
    }
    // At the descriptor limit a new worker may not start: this client gets
    // the answer of a client accepted in a shortage, and the listener
    // carries on.
    Worker* worker = threads_->GetThread();
    if (worker == nullptr) {
      AnswerAndClose(fd, socket != nullptr ? std::string_view(socket->ShortageAnswer()) : std::string_view());
      connection->LeaveHeadCount();
      objects_->ReleaseObject(connection);
      return;
    }
    connection->ListenerThread = this;
    connection->ThreadDetach();
    // The worker need not ask the kernel again for what accept told us.
    if (socket != nullptr) connection->PresetAddresses(socket->AcceptedPeer(), socket->AcceptedLocal());
    connection->SetWorkerThread(worker);
    BackendClient* client = clients_->GetClient();
    client->ThreadDetach();
    connection->SetBackendClient(client);
    // A waiting worker is woken by the first socket of an accept burst (once:
    // the loop sends one wake-up until it waits again), so it starts on that
    // socket while the rest of the burst is still being accepted.
    if (!PostMessage(worker->ThreadId(), msgNewConnection, reinterpret_cast<uintptr_t>(connection), fd)) {
      // The worker has ended: nobody adopts the socket.
      close(fd);
      ConnectionReturned(connection, client);
    }
  }

  virtual void ConnectionReturned(Connection* connection, BackendClient* client) {
    connection->LeaveHeadCount();
    auto* worker = static_cast<Worker*>(connection->GetWorkerThread());
    connection->SetWorkerThread(nullptr);
    connection->SetBackendClient(nullptr);
    if (worker != nullptr && threads_) threads_->ReleaseThread(worker);
    if (client != nullptr && clients_) clients_->ReleaseClient(client);
    if (server_ && server_->SocketServer() != nullptr) server_->SocketServer()->RemoveClient(connection);
    if (objects_) objects_->ReleaseObject(connection);
  }

  // Stops accepting, asks every worker to close its connections and runs
  // the loop until all came back or StopTimeoutMs passed.
  void StopListener() {
    server_->Stop();
    stopping_ = true;
    const auto& entries = threads_->Entries();
    for (size_t i = entries.size(); i-- > 0;) {
      if (!entries[i].worker->IsTerminated()) entries[i].worker->PostLoopMessage(msgCloseConnections, 0);
    }
    const uint64_t deadline = MonotonicMs() + StopTimeoutMs;
    while (objects_->InUse() > 0) {
      uint64_t now = MonotonicMs();
      if (now >= deadline) break;
      GetLoop().RunOnce(static_cast<int>(std::min<uint64_t>(deadline - now, 100)));
    }
  }

 private:
  std::unique_ptr<THttpMTServer> server_;
  std::unique_ptr<ThreadManager> threads_;
  std::unique_ptr<ObjectManager> objects_;
  std::unique_ptr<ClientManager> clients_;
  bool stopping_ = false;
  std::string boundPort_;
  ShardedCounter download_;
  ShardedCounter upload_;
  ClientAddressCounts addressCounts_;

  std::mutex startMutex_;
  std::condition_variable startCondition_;
  bool startDone_ = false;
  bool startResult_ = false;
};

}  // namespace ky
