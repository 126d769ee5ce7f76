// A CONNECT tunnel: the client's socket and a socket to the target, bytes
// relayed both ways without being looked at.
//
// Flow control: each direction has at most one read in flight. A read from
// one side goes to the other side's socket at once; while that socket still
// queues bytes, the reading side is held (SetReadHold), so a slow reader
// holds its peer back through TCP instead of filling memory, and the other
// direction keeps flowing.
//
// Throttling: the owner's hold stops reading on both sockets; bytes already
// read are still written, and each side reads again once the hold is off
// and its peer's queue is empty.
//
// Ends: the target closing (or failing) first lets the client's queue drain
// and then asks the owner to close the client; the owner's close of the
// client (the tunnel is destroyed) closes the target once the bytes queued
// for it are written, or after kLingerMs.
//
// Threads: everything runs on the loop of the client's socket; the owner
// routes the client socket's data events here while the tunnel exists.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace ky {

class Socket;
class Loop;

class ConnectTunnel {
 public:
  struct Events {
    // The connect ended: 0 when the target is connected, else the error.
    std::function<void(int error)> Connected;
    // The target is gone and the client has every byte it sent: the owner
    // closes the client.
    std::function<void()> Ended;
    // Bytes handed to the client (download) or to the target.
    std::function<void(uint64_t bytes, bool download)> Moved;
  };

  static constexpr uint64_t kLingerMs = 5000;
  static constexpr size_t kPieceSize = 65536;

  ConnectTunnel(Socket& client, Loop& loop, Events events);
  ~ConnectTunnel();
  ConnectTunnel(const ConnectTunnel&) = delete;
  ConnectTunnel& operator=(const ConnectTunnel&) = delete;

  // Connects `socket` (made as the proxy's origin sockets are; null when
  // none can be made) to a numeric address; false when the connect cannot
  // start. Out of descriptors, the connections waiting for their servers'
  // close go first (PeerCloseWait.h) and the connect is tried once more
  // after they have: a failure then comes through Connected.
  bool Connect(std::unique_ptr<Socket> socket, const std::string& address, const std::string& port);
  // Relaying begins (the owner has queued its answer): the client's bytes
  // that came early go first.
  void Start();
  bool Started() const { return started_; }

  // The client socket's events while the tunnel exists.
  void ClientDataAvailable();
  void ClientDataSent();
  // The owner's throttle holds both directions (its budget ran out) or lets
  // them go on.
  void SetThrottleHold(bool held);
  // The most one read takes (at most kPieceSize): a metered tunnel reads
  // in small pieces, so a budget is passed by little.
  void SetReadSize(size_t size) { readSize_ = size < kPieceSize ? size : kPieceSize; }

 private:
  void Relay(Socket& source, Socket& sink, bool download);
  void TargetConnected(int error);
  // The target's connect once more, after a shortage eased.
  void ConnectAgain();
  void TargetClosed();
  void ReportEnd();

  Socket& client_;
  Loop& loop_;
  Events events_;
  std::unique_ptr<Socket> target_;
  bool connecting_ = false;
  bool started_ = false;
  bool targetGone_ = false;
  bool endReported_ = false;
  bool throttleHeld_ = false;
  size_t readSize_ = kPieceSize;
  uint64_t easing_ = 0;  // the connect waits for a shortage to ease (CancelPeerCloseRetry)
};

}  // namespace ky
