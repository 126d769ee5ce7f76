// Worker threads: each runs the client connections its listener hands it.
//
// A worker adopts a connection into its own thread (msgNewConnection: the
// socket and the back-end client are attached to its loop, so their events
// run here from then on), registers it with the listening socket, serves
// its ticks, time-outs and close requests, and hands it back to the
// listener when the connection reports that it is done
// (msgConnectionFinished -> msgConnectionReturned). Workers never touch the
// listener's pools; apart from its terminate flag and its statistics
// counter they do not touch the listener at all.
//
// TWorkerThreadBase holds everything that does not depend on the
// connection class; TWorkerThread<Connection, BackendClient> adds the typed
// steps, so both proxies instantiate the same worker:
//   Connection: derives from THttpMTConnection and has
//     BackendClient* GetBackendClient() and SetBackendClient(BackendClient*);
//   BackendClient: has ThreadAttach(Loop&) and ThreadDetach() (a Handle or
//     an object made of them).
#pragma once

#include "engine/server/HttpMTSrv.h"
#include "engine/server/ListenerStatistics.h"
#include "engine/server/ThreadMessages.h"
#include "platform/Thread.h"

#include <cstdint>
#include <string>
#include <vector>

namespace ky {

// What a worker (and a connection) may ask of its listener thread.
class TMTListenerBase : public LoopThread {
 public:
  bool IsTerminated() const { return Terminated(); }
  // Bytes moved by a worker's connections since its last tick (worker
  // threads; the statistics keep their own lock).
  void AddStatsBytes(uint64_t count) { statistics_.AddBytes(count); }
  // Service thread: the samples newer than key (ListenerStatistics).
  std::string GetStatsSince(int64_t key) const { return statistics_.GetStatsSince(key); }
  // The listening socket whose client list the connections join.
  virtual TCustomWSocketMTServer* WorkerSocketServer() = 0;

 protected:
  // The listener's second: one sample of its client count and the bytes
  // moved since the last one.
  void AddStatsSample(int32_t clientCount) { statistics_.AddLine(clientCount); }

 private:
  ListenerStatistics statistics_;
};

class TWorkerThreadBase : public LoopThread {
 public:
  explicit TWorkerThreadBase(TMTListenerBase& listener) : listener_(listener) {}
  // Ends the thread (its loop detaches every object still attached to it).
  ~TWorkerThreadBase() override;

  TMTListenerBase& ListenerThread() const { return listener_; }
  bool IsTerminated() const { return Terminated(); }

  // Worker thread only.
  void AddTransferredBytes(uint64_t count) { bytesSinceLastTick_ += count; }
  uint64_t BytesSinceLastTick() const { return bytesSinceLastTick_; }
  bool ClosingAll() const { return closingAll_; }
  const std::vector<THttpMTConnection*>& Connections() const { return connections_; }
  // A connection leaves the list before it reports that it is done.
  void RemoveConnection(THttpMTConnection* connection);
  // Live: attached, served by this worker, not finished, no close pending.
  bool IsLive(const THttpMTConnection& connection) const;

 protected:
  void HandleThreadMessage(Message& message) override;
  void OnThreadEnd() override;

  // Typed steps of the template.
  virtual void NewConnection(uintptr_t connection, int fd) = 0;
  virtual void ConnectionFinished(uintptr_t connection, uintptr_t backendClient) = 0;

  // Steps 1, 2, 4, 5 and 6 of an adoption; attachBackend runs at step 3.
  template <class Attach>
  void AdoptConnection(THttpMTConnection& connection, int fd, Attach attachBackend);
  void ReturnToListener(THttpMTConnection& connection, uintptr_t backendClient);

  void TickConnections();
  // The bytes moved since the last report go to the listener's statistics.
  void ReportTransferredBytes();
  void CheckTimeouts();
  // The text form of an accepted descriptor's peer address ("" on error).
  static std::string PeerAddressOf(int fd);
  void CloseConnections(uintptr_t which);

 private:
  TMTListenerBase& listener_;
  std::vector<THttpMTConnection*> connections_;
  bool closingAll_ = false;
  uint64_t bytesSinceLastTick_ = 0;
};

template <class Attach>
void TWorkerThreadBase::AdoptConnection(THttpMTConnection& connection, int fd, Attach attachBackend) {
  connection.ThreadAttach(GetLoop());
  connection.PrepareConnection();
  connections_.push_back(&connection);
  if (connection.Paused()) connection.Resume();
  attachBackend();
  TCustomWSocketMTServer* server = listener_.WorkerSocketServer();
  if (server == nullptr) {
    connection.Dup(fd);
    connection.Abort();
    return;
  }
  // AfterClientCreated raises the connect event, whose client filters read
  // the address (the one accept gave the listener, when it passed it on).
  if (const sockaddr_storage* peer = connection.PresetPeer()) {
    std::string port;
    FormatSocketAddress(*peer, connection.ClientAddress, port);
  } else {
    connection.ClientAddress = PeerAddressOf(fd);
  }
  if (!server->AfterClientCreated(connection, 0, fd)) {
    THttpMTConnection* target = &connection;
    connection.OnDataSent = [target](Socket&, int error) { target->OnRefusalSent(error); };
  }
  if (listener_.IsTerminated())
    GetLoop().PostLoopMessage(msgCloseConnections, reinterpret_cast<uintptr_t>(&connection));
}

template <class Connection, class BackendClient>
class TWorkerThread : public TWorkerThreadBase {
 public:
  using TWorkerThreadBase::TWorkerThreadBase;
  // The thread ends before this object's virtual functions go.
  ~TWorkerThread() override {
    Terminate();
    WaitFor();
  }

 protected:
  void NewConnection(uintptr_t connectionPointer, int fd) override {
    Connection& connection = *reinterpret_cast<Connection*>(connectionPointer);
    AdoptConnection(connection, fd, [&] {
      if (BackendClient* client = connection.GetBackendClient()) client->ThreadAttach(GetLoop());
    });
  }

  void ConnectionFinished(uintptr_t connectionPointer, uintptr_t backendClientPointer) override {
    Connection& connection = *reinterpret_cast<Connection*>(connectionPointer);
    if (BackendClient* client = reinterpret_cast<BackendClient*>(backendClientPointer)) client->ThreadDetach();
    connection.ReleaseConnection();
    ReturnToListener(connection, backendClientPointer);
  }
};

}  // namespace ky
