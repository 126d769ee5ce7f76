#include "engine/content_proxy/ConnectTunnel.h"

#include <cerrno>
#include <memory>

#include "platform/Descriptors.h"
#include "platform/Loop.h"
#include "platform/PeerCloseWait.h"
#include "platform/Socket.h"

namespace ky {

namespace {

// A target socket whose tunnel has ended while bytes were still queued for
// it: it lives on until they are written (or kLingerMs passed), then goes.
// The timer owns it, so it also goes when the loop ends first (the engine
// stops): the loop drops its timers, and the socket with them.
class LingeringClose {
 public:
  static void Start(std::unique_ptr<Socket> socket, Loop& loop) {
    auto self = std::make_shared<LingeringClose>(std::move(socket), loop);
    LingeringClose* raw = self.get();
    // Fired, the timer's closure (and the object) goes after the call.
    raw->timerId_ = loop.SetTimer(ConnectTunnel::kLingerMs, [self] {});
    raw->socket_->OnSessionClosed = [raw](Socket&, int) { raw->loop_.KillTimer(raw->timerId_); };
    raw->socket_->CloseDelayed();
  }

  LingeringClose(std::unique_ptr<Socket> socket, Loop& loop) : socket_(std::move(socket)), loop_(loop) {}

 private:
  std::unique_ptr<Socket> socket_;
  Loop& loop_;
  uint64_t timerId_ = 0;
};

// The thread's relay buffer: a relay reads into it and has handed every
// byte on (sent or queued) before it returns, so one serves every tunnel of
// the thread, and a short tunnel allocates none.
char* RelayPiece() {
  thread_local const std::unique_ptr<char[]> piece(new char[ConnectTunnel::kPieceSize]);
  return piece.get();
}

}  // namespace

ConnectTunnel::ConnectTunnel(Socket& client, Loop& loop, Events events)
    : client_(client), loop_(loop), events_(std::move(events)) {}

ConnectTunnel::~ConnectTunnel() {
  CancelPeerCloseRetry(loop_, easing_);
  client_.SetReadHold(false);
  if (!target_) return;
  target_->OnDataAvailable = nullptr;
  target_->OnDataSent = nullptr;
  target_->OnSessionConnected = nullptr;
  target_->OnSessionClosed = nullptr;
  if (target_->State() == wsConnected && target_->BufferedByteCount() > 0 && !loop_.Ended()) {
    LingeringClose::Start(std::move(target_), loop_);
  } else {
    target_->Close();
  }
}

bool ConnectTunnel::Connect(std::unique_ptr<Socket> socket, const std::string& address, const std::string& port) {
  if (!socket) return false;
  target_ = std::move(socket);
  target_->SetBufSize(kPieceSize);
  target_->OnSessionConnected = [this](Socket&, int error) { TargetConnected(error); };
  target_->OnSessionClosed = [this](Socket&, int) { TargetClosed(); };
  target_->OnDataAvailable = [this](Socket&, int) {
    if (started_) Relay(*target_, client_, true);
  };
  target_->OnDataSent = [this](Socket&, int) {
    if (!throttleHeld_) client_.SetReadHold(false);
  };
  target_->SetAddr(address);
  target_->SetPort(port);
  connecting_ = target_->Connect();
  if (!connecting_ && IsDescriptorShortage(target_->LastError())) {
    easing_ = LetPeerCloseWaitsGo(loop_, [this] { ConnectAgain(); });
    connecting_ = easing_ != 0;
  }
  return connecting_;
}

void ConnectTunnel::ConnectAgain() {
  easing_ = 0;
  if (!connecting_ || target_->State() != wsClosed) return;
  if (!target_->Connect()) TargetConnected(target_->LastError() != 0 ? target_->LastError() : EINVAL);
}

void ConnectTunnel::TargetConnected(int error) {
  if (!connecting_) return;
  connecting_ = false;
  if (error != 0) targetGone_ = true;
  events_.Connected(error);
}

void ConnectTunnel::Start() {
  if (started_ || targetGone_) return;
  started_ = true;
  // Client bytes that came with or after the CONNECT head wait unread.
  Relay(client_, *target_, false);
  Relay(*target_, client_, true);
}

void ConnectTunnel::ClientDataAvailable() {
  if (started_ && !targetGone_) Relay(client_, *target_, false);
}

void ConnectTunnel::ClientDataSent() {
  if (!started_) return;
  if (targetGone_) {
    ReportEnd();
    return;
  }
  if (!throttleHeld_) target_->SetReadHold(false);
}

void ConnectTunnel::SetThrottleHold(bool held) {
  if (throttleHeld_ == held) return;
  throttleHeld_ = held;
  if (held) {
    client_.SetReadHold(true);
    if (target_) target_->SetReadHold(true);
    return;
  }
  if (!target_) return;
  if (target_->BufferedByteCount() == 0) client_.SetReadHold(false);
  if (client_.BufferedByteCount() == 0) target_->SetReadHold(false);
}

void ConnectTunnel::Relay(Socket& source, Socket& sink, bool download) {
  if (sink.BufferedByteCount() > 0 || throttleHeld_) {
    source.SetReadHold(true);
    return;
  }
  char* piece = RelayPiece();
  const int got = source.Receive(piece, readSize_);
  if (got <= 0) return;
  if (sink.Send(piece, static_cast<size_t>(got)) < 0) return;
  events_.Moved(static_cast<uint64_t>(got), download);
  if (sink.BufferedByteCount() > 0) source.SetReadHold(true);
}

// The target reports its close once every byte it sent was read, so what
// the client still lacks is in its own queue.
void ConnectTunnel::TargetClosed() {
  if (connecting_) return;  // the failed connect was reported already
  const bool wasGone = targetGone_;
  targetGone_ = true;
  if (wasGone || !started_) return;
  if (client_.BufferedByteCount() == 0) ReportEnd();
}

void ConnectTunnel::ReportEnd() {
  if (endReported_) return;
  endReported_ = true;
  events_.Ended();
}

}  // namespace ky
