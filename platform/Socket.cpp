// Socket internals. All work happens in Pump(), run from the loop (a
// descriptor edge or the socket's own posted kMsgPump): it completes a
// connect, reports errors, flushes the send queue, raises OnDataSent,
// delivers received data, and finally reports the close. Owner calls only
// change state and schedule a pump, which is what keeps handlers free of
// re-entrance.
#include "platform/Socket.h"

#include "platform/ListenSocket.h"
#include "platform/ReadScratch.h"
#include "platform/SocketOwner.h"
#include "platform/SysUtils.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstring>
#include <iterator>

namespace ky {

namespace {

// Deliveries in one pump before yielding to the rest of the loop.
constexpr int kMaxDeliveriesPerTurn = 64;

}  // namespace

std::string SocketErrorDesc(int error) {
  switch (error) {
    case 0:
      return "No error";
    case kErrorAddressInUse:
      return "Address already in use (#10048)";
    case kErrorLocallyAborted:
      return "Connection aborted (#10053)";
    default:
      return std::string(std::strerror(error)) + " (#" + IntToStr(error) + ")";
  }
}

bool IsLocalConnectFailure(int error) {
  switch (error) {
    case EMFILE:
    case ENFILE:
    case ENOMEM:
    case ENOBUFS:
    case EADDRNOTAVAIL:
    case EADDRINUSE:
      return true;
    default:
      return false;
  }
}

bool MakeSocketAddress(std::string_view address, std::string_view port, sockaddr_storage& out,
                       socklen_t& length) {
  int32_t portNumber = StrToIntDef(Trim(port), -1);
  if (portNumber < 0 || portNumber > 65535) return false;
  std::string text(Trim(address));
  if (text.size() > 2 && text.front() == '[' && text.back() == ']') text = text.substr(1, text.size() - 2);
  std::memset(&out, 0, sizeof out);
  auto* v4 = reinterpret_cast<sockaddr_in*>(&out);
  if (inet_pton(AF_INET, text.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<uint16_t>(portNumber));
    length = sizeof(sockaddr_in);
    return true;
  }
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&out);
  if (inet_pton(AF_INET6, text.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<uint16_t>(portNumber));
    length = sizeof(sockaddr_in6);
    return true;
  }
  return false;
}

namespace {

void AssignNumber(std::string& text, unsigned value) {
  char digits[12];
  text.assign(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}

}  // namespace

void FormatSocketAddress(const sockaddr_storage& address, std::string& addressText, std::string& portText) {
  if (address.ss_family == AF_INET) {
    // Dotted decimal written here: the C library's inet_ntop formats IPv4
    // through sprintf, a large share of a short connection's cost.
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(&address);
    unsigned char bytes[4];
    std::memcpy(bytes, &v4->sin_addr.s_addr, sizeof bytes);
    char text[4 * 4];  // "255." four times, the last dot not kept
    char* end = text;
    for (const unsigned byte : bytes) {
      if (byte >= 100) *end++ = static_cast<char>('0' + byte / 100);
      if (byte >= 10) *end++ = static_cast<char>('0' + byte / 10 % 10);
      *end++ = static_cast<char>('0' + byte % 10);
      *end++ = '.';
    }
    --end;
    addressText.assign(text, end);
    AssignNumber(portText, ntohs(v4->sin_port));
  } else if (address.ss_family == AF_INET6) {
    char buffer[INET6_ADDRSTRLEN] = {};
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&address);
    inet_ntop(AF_INET6, &v6->sin6_addr, buffer, sizeof buffer);
    addressText = buffer;
    AssignNumber(portText, ntohs(v6->sin6_port));
  } else {
    addressText.clear();
    portText.clear();
  }
}

Socket::Socket() = default;

Socket::Socket(Loop& loop) : Handle(loop) {}

Socket::~Socket() {
  ReturnReadScratch();
  AbandonPump();
  UnregisterFdToClose();
  if (fd_ >= 0) close(fd_);
}

// Runs one handler. False when the handler detached or destroyed the
// socket: the caller must then return without touching any member.
template <typename F>
bool Socket::Raise(const char* what, const bool& gone, F&& call) {
  try {
    call();
  } catch (const std::exception& e) {
    LogBackgroundException(what, e.what());
    if (!gone) Abort();
  } catch (...) {
    LogBackgroundException(what, "unknown exception");
    if (!gone) Abort();
  }
  return !gone;
}

void Socket::AbandonPump() {
  if (pumpGone_ == nullptr) return;
  *pumpGone_ = true;
  pumpGone_ = nullptr;
  inPump_ = false;
}

// ---- registration and moves ----------------------------------------------

void Socket::RegisterFd() {
  if (fd_ < 0 || fdToken_ != 0 || GetLoop() == nullptr) return;
  fdToken_ = GetLoop()->AddFd(fd_, EPOLLIN | EPOLLOUT | EPOLLRDHUP, this);
}

void Socket::UnregisterFd() {
  if (fdToken_ != 0 && GetLoop() != nullptr) GetLoop()->RemoveFd(fdToken_, fd_);
  fdToken_ = 0;
}

void Socket::UnregisterFdToClose() {
  if (fdToken_ != 0 && GetLoop() != nullptr) GetLoop()->ForgetFd(fdToken_);
  fdToken_ = 0;
}

void Socket::ThreadAttach() {
  if (Loop* loop = Loop::Current()) ThreadAttach(*loop);
}

void Socket::ThreadAttach(Loop& loop) {
  ThreadDetach();
  Handle::ThreadAttach(loop);
  RegisterFd();
  // What was posted to the old id is gone: look again at what waits.
  notified_ = false;
  if (fd_ >= 0 || closePending_) SchedulePump();
}

void Socket::ThreadDetach() {
  ReturnReadScratch();
  AbandonPump();
  UnregisterFd();
  Handle::ThreadDetach();
  pumpPosted_ = false;
  ++epoch_;
}

void Socket::LoopEnded() {
  fdToken_ = 0;  // the loop's epoll set is gone with it
  pumpPosted_ = false;
  ++epoch_;
}

void Socket::SchedulePump() {
  if (pumpPosted_ || GetLoop() == nullptr) return;
  pumpPosted_ = PostMessage(kMsgPump);
}

void Socket::DeliverMessage(Message& message) {
  if (message.message == kMsgPump) {
    pumpPosted_ = false;
    Pump();
    return;
  }
  Handle::DeliverMessage(message);
}

// ---- session set-up --------------------------------------------------------

void Socket::ResetSession() {
  UnregisterFdToClose();
  TransportReset();
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  rcvBuf_.Clear();
  sndBuf_.Clear();
  lineScan_ = 0;
  readable_ = writable_ = errorSeen_ = connectReady_ = eof_ = peerClosed_ = false;
  readWaitsWritable_ = writeWaitsReadable_ = transportReady_ = startTried_ = false;
  connectError_ = eofError_ = sendError_ = 0;
  notified_ = consumed_ = readHeld_ = dataSentPending_ = dataSentAfterClose_ = closeAfterFlush_ = false;
  shutdownPending_ = shutdownDone_ = false;
  closePending_ = closeInvoked_ = false;
  closeError_ = lastError_ = 0;
  peerAddr_.clear();
  peerPort_.clear();
  localAddr_.clear();
  localPort_.clear();
  localKnown_ = true;
  connectConfirmed_ = connectTrouble_ = peerFromConnect_ = false;
  ++epoch_;
}

bool Socket::Dup(int fd) {
  if (fd < 0) {
    lastError_ = EBADF;
    return false;
  }
  ResetSession();
  const bool accepted = acceptedPreset_;
  acceptedPreset_ = false;
  if (!accepted) {
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0 && (flags & O_NONBLOCK) == 0) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  }
  fd_ = fd;
  state_ = wsConnected;
  sessionOpen_ = true;
  writable_ = true;
  readable_ = true;  // an empty read costs less than a missed edge
  transportReady_ = TransportPlain();
  CacheAddresses(false);
  ApplyLinger();
  if (!accepted) ApplyNoDelay();
  RegisterFd();
  SchedulePump();
  return true;
}

bool Socket::Connect() {
  if (fd_ >= 0) {
    lastError_ = EISCONN;
    return false;
  }
  sockaddr_storage address;
  socklen_t length = 0;
  if (!MakeSocketAddress(addr_, port_, address, length)) {
    lastError_ = EINVAL;
    return false;
  }
  ResetSession();
  localPreset_ = acceptedPreset_ = false;  // they were meant for an accepted descriptor
  // The peer is the address connected to, unless it is the unspecified one
  // (the kernel picks a local address then: only getpeername can tell).
  peerFromConnect_ = !IsUnspecifiedAddress(address);
  presetPeer_ = address;
  int fd = socket(address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  // A connection to this machine carries the engines' mark: it speaks for
  // whoever the engine relays, so no administration trusts its account.
  if (fd >= 0 && !MarkEngineConnection(fd, address)) {
    const int error = errno;
    ::close(fd);
    errno = error;
    fd = -1;
  }
  if (fd < 0) {
    lastError_ = errno;
    return false;
  }
  fd_ = fd;
  ApplyLinger();
  ApplyNoDelay();
  int result;
  do result = connect(fd_, reinterpret_cast<sockaddr*>(&address), length);
  while (result != 0 && errno == EINTR);
  if (result == 0) {
    connectReady_ = true;
    connectConfirmed_ = true;
  } else if (errno != EINPROGRESS) {
    connectReady_ = true;
    connectError_ = errno;
  }
  state_ = wsConnecting;
  sessionOpen_ = true;
  RegisterFd();
  if (connectReady_) SchedulePump();
  return true;
}

bool Socket::FinishConnect(const bool& gone) {
  connectReady_ = false;
  int error = connectError_;
  connectError_ = 0;
  if (error == 0 && !connectConfirmed_) {
    socklen_t length = sizeof error;
    if (getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
  }
  if (error == 0) {
    state_ = wsConnected;
    writable_ = true;
    // readable_ stays as the edges left it: the descriptor was watched
    // before the connect ended, so the first bytes raise an edge of their own.
    transportReady_ = TransportPlain();
    CacheAddresses(true);
    return Raise("OnSessionConnected", gone, [&] { TriggerSessionConnected(0); });
  }
  lastError_ = error;
  if (!Raise("OnSessionConnected", gone, [&] { TriggerSessionConnected(error); })) return false;
  if (state_ == wsConnecting) DoClose(error);
  return true;
}

void Socket::PresetAddresses(const sockaddr_storage& peer, const sockaddr_storage* local) {
  presetPeer_ = peer;
  peerPreset_ = true;
  acceptedPreset_ = true;
  localPreset_ = local != nullptr;
  if (local != nullptr) presetLocal_ = *local;
}

void Socket::CacheAddresses(bool localOnDemand) {
  sockaddr_storage address;
  socklen_t length = sizeof address;
  if (peerPreset_ || peerFromConnect_) {
    FormatSocketAddress(presetPeer_, peerAddr_, peerPort_);
  } else if (getpeername(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    FormatSocketAddress(address, peerAddr_, peerPort_);
  }
  if (localPreset_) {
    FormatSocketAddress(presetLocal_, localAddr_, localPort_);
  } else if (localOnDemand) {
    // An outgoing connection's own end is looked up when asked for (few
    // owners ever ask): a system call spared per connection.
    localKnown_ = false;
  } else {
    LookUpLocalAddress();
  }
  peerPreset_ = localPreset_ = peerFromConnect_ = false;
}

void Socket::LookUpLocalAddress() const {
  localKnown_ = true;
  sockaddr_storage address;
  socklen_t length = sizeof address;
  if (getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0)
    FormatSocketAddress(address, localAddr_, localPort_);
}

const std::string& Socket::GetXAddr() const {
  if (!localKnown_ && fd_ >= 0) LookUpLocalAddress();
  return localAddr_;
}

const std::string& Socket::GetXPort() const {
  if (!localKnown_ && fd_ >= 0) LookUpLocalAddress();
  return localPort_;
}

// Answers go out as a head and then body pieces: without TCP_NODELAY each
// small write after the first waits for the peer's delayed ACK (~40 ms).
// Fails harmlessly on descriptors that are not TCP.
void Socket::ApplyNoDelay() {
  if (fd_ < 0) return;
  int on = 1;
  setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

void Socket::ApplyLinger() {
  if (fd_ < 0 || lingerOnOff_ == wsLingerNoSet) return;
  linger value{};
  value.l_onoff = lingerOnOff_ == wsLingerOn ? 1 : 0;
  value.l_linger = lingerTimeout_;
  setsockopt(fd_, SOL_SOCKET, SO_LINGER, &value, sizeof value);
}

void Socket::SetLingerOnOff(TSocketLingerOnOff value) {
  lingerOnOff_ = value;
  ApplyLinger();
}

void Socket::SetLingerTimeout(int seconds) {
  lingerTimeout_ = seconds < 0 ? 0 : seconds;
  ApplyLinger();
}

// ---- events from the loop -------------------------------------------------

void Socket::OnFdEvents(uint32_t events) {
  if (events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) {
    readable_ = true;
    if (writeWaitsReadable_) writable_ = true;
    writeWaitsReadable_ = false;
  }
  if (events & (EPOLLOUT | EPOLLHUP | EPOLLERR)) {
    writable_ = true;
    if (readWaitsWritable_) readable_ = true;
    readWaitsWritable_ = false;
  }
  if (state_ == wsConnecting && (events & (EPOLLOUT | EPOLLHUP | EPOLLERR))) {
    connectReady_ = true;
    // Writable without an error or a hang-up: the handshake is done, and
    // SO_ERROR need not be asked. Any error edge (now or since) asks it.
    if (events & (EPOLLHUP | EPOLLERR))
      connectTrouble_ = true;
    else
      connectConfirmed_ = !connectTrouble_;
  }
  if (state_ == wsConnected && (events & EPOLLERR)) errorSeen_ = true;
  if (state_ == wsConnected && (events & (EPOLLRDHUP | EPOLLHUP))) peerClosed_ = true;
  Pump();
}

void Socket::Pump() {
  if (paused_ || GetLoop() == nullptr || pumpGone_ != nullptr) return;
  bool gone = false;
  pumpGone_ = &gone;
  inPump_ = true;
  PumpSteps(gone);
  if (gone) return;  // a handler handed the socket on (or destroyed it)
  ReturnReadScratch();
  inPump_ = false;
  pumpGone_ = nullptr;
}

void Socket::PumpSteps(const bool& gone) {
  const uint64_t epoch = epoch_;
  auto stopped = [&] { return paused_ || epoch != epoch_; };

  if (state_ == wsConnecting && connectReady_) {
    if (!FinishConnect(gone) || stopped()) return;
  }
  if (state_ == wsConnected && errorSeen_) {
    errorSeen_ = false;
    if (readsPastReset_) {
      // The reads take what came before the reset, then meet its error.
      readable_ = true;
    } else {
      // A reset is reported at once, whatever is still unread.
      int error = 0;
      socklen_t length = sizeof error;
      if (getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error != 0) DoClose(error);
    }
  }
  if (state_ == wsConnected && !transportReady_) {
    if (!StartTransportStep(gone) || stopped()) return;
  }
  if (state_ == wsConnected && transportReady_) {
    if ((!sndBuf_.empty() || shutdownPending_) && writable_) {
      int error = TryToSend();
      if (error != 0) SendFailed(error);
    }
    if (state_ == wsConnected && sndBuf_.empty()) {
      if (dataSentPending_) {
        dataSentPending_ = false;
        if (!Raise("OnDataSent", gone, [&] { TriggerDataSent(0); }) || stopped()) return;
      }
      if (state_ == wsConnected && closeAfterFlush_ && sndBuf_.empty()) DoClose(0);
    }
  }
  if (state_ == wsConnected && transportReady_ && !readHeld_) {
    if (!DeliverData(gone, epoch) || stopped()) return;
  }
  if (dataSentAfterClose_ && fd_ < 0) {
    dataSentAfterClose_ = false;
    if (!Raise("OnDataSent", gone, [&] { TriggerDataSent(0); }) || stopped()) return;
  }
  if (closePending_ && fd_ < 0) {
    closePending_ = false;
    int error = closeError_;
    Raise("OnSessionClosed", gone, [&] { TriggerSessionClosed(error); });
  }
}

bool Socket::DeliverData(const bool& gone, uint64_t epoch) {
  auto stopped = [&] { return paused_ || readHeld_ || epoch != epoch_ || state_ != wsConnected; };
  int rounds = 0;
  bool didRead = false;
  while (!stopped()) {
    size_t available = DeliverableCount();
    if (lineMode_ && (available > lineLimit_ || (available == 0 && rcvBuf_.size() > lineLimit_))) {
      if (!HandleLineLimit(gone, epoch)) return !gone;
      continue;
    }
    if (available > 0) {
      if (notified_) break;  // the owner has not read since the last event
      notified_ = true;
      consumed_ = false;
      if (!Raise("OnDataAvailable", gone, [&] { TriggerDataAvailable(0); })) return false;
      if (stopped() || !consumed_) break;
      if (++rounds >= kMaxDeliveriesPerTurn) {
        SchedulePump();
        return true;
      }
      continue;
    }
    if (eof_ || !readable_) break;
    if (didRead) {
      SchedulePump();  // one network read per loop turn
      return true;
    }
    ReadChunk();
    didRead = true;
  }
  // At the end of the stream, or when the peer has closed and the owner no
  // longer reads, the close is reported; unread bytes are dropped.
  if (!stopped() && ((eof_ && rcvBuf_.empty()) || ((eof_ || peerClosed_) && notified_)))
    DoClose(eofError_ != 0 ? eofError_ : sendError_);
  return true;
}

bool Socket::HandleLineLimit(const bool& gone, uint64_t epoch) {
  bool clearData = false;
  size_t lineLength = DeliverableCount();  // 0: no line end yet
  size_t received = lineLength > 0 ? lineLength : rcvBuf_.size();
  if (!Raise("OnLineLimitExceeded", gone, [&] { TriggerLineLimitExceeded(received, clearData); })) return false;
  if (paused_ || epoch != epoch_ || state_ != wsConnected) return false;
  if (clearData) {
    // The over-long line goes; the lines after it stay.
    if (lineLength > 0 && lineLength <= rcvBuf_.size()) {
      ConsumeReceived(lineLength);
    } else {
      rcvBuf_.Clear();
      lineScan_ = 0;
    }
    return true;
  }
  size_t available = DeliverableCount();
  if (lineMode_ && (available > lineLimit_ || (available == 0 && rcvBuf_.size() > lineLimit_))) {
    lastError_ = kLineTooLong;
    DoClose(kLineTooLong);
    return false;
  }
  return true;  // the handler changed the mode or the limit
}

void Socket::ReadChunk() {
  // The network is read into the thread's read buffer; what the owner
  // leaves unread moves to the socket's own queue when the pump ends
  // (ReturnReadScratch). After bytes that wait already (part of a line)
  // only what came joins them in their own queue.
  if (!scratchBorrowed_ && rcvBuf_.empty()) scratchBorrowed_ = BorrowReadScratch(rcvBuf_);
  ByteQueue piece;
  const bool viaScratch = !scratchBorrowed_ && BorrowReadScratch(piece);
  ByteQueue& target = viaScratch ? piece : rcvBuf_;
  char* room = target.PrepareWrite(bufSize_);
  size_t got = 0;
  if (ReadTransport(room, bufSize_, got)) target.Commit(got);
  if (viaScratch) {
    rcvBuf_.Append(piece.data(), piece.size());
    piece.Clear();
    GiveBackReadScratch(piece);
  }
}

void Socket::ReturnReadScratch() {
  if (!scratchBorrowed_) return;
  scratchBorrowed_ = false;
  GiveBackReadScratch(rcvBuf_);
}

// One transport read; false when nothing came (the state says why).
bool Socket::ReadTransport(void* buffer, size_t length, size_t& got) {
  TransportResult result = TransportRead(buffer, length);
  if (result.count > 0) {
    got = static_cast<size_t>(result.count);
    // A short read on plain TCP has emptied the kernel's queue, and the next
    // arrival raises a new edge: asking again now would only hear EAGAIN.
    // After the peer's FIN was reported, reading goes on to the end.
    if (got < length && !peerClosed_ && TransportPlain()) readable_ = false;
    return true;
  }
  if (result.count < 0 && result.error == EAGAIN) {
    NoteWait(result.wait, true);
  } else {
    eof_ = true;
    eofError_ = result.count < 0 ? result.error : 0;
  }
  return false;
}

// The transport would block: clear the readiness it used up, and when it
// waits for the other direction remember to come back on that edge.
void Socket::NoteWait(TransportWait wait, bool reading) {
  if (reading) {
    readable_ = false;
    if (wait == TransportWait::kWritable) {
      writable_ = false;
      readWaitsWritable_ = true;
    }
  } else {
    writable_ = false;
    if (wait == TransportWait::kReadable) {
      readable_ = false;
      writeWaitsReadable_ = true;
    }
  }
}

Socket::TransportResult Socket::TransportRead(void* buffer, size_t length) {
  ssize_t n;
  do n = recv(fd_, buffer, length, 0);
  while (n < 0 && errno == EINTR);
  if (n >= 0) return {n, 0, TransportWait::kReadable};
  int error = errno == EWOULDBLOCK ? EAGAIN : errno;
  return {-1, error, TransportWait::kReadable};
}

Socket::TransportResult Socket::TransportWrite(const void* data, size_t length) {
  ssize_t n;
  do n = send(fd_, data, length, MSG_NOSIGNAL);
  while (n < 0 && errno == EINTR);
  if (n >= 0) return {n, 0, TransportWait::kWritable};
  int error = errno == EWOULDBLOCK ? EAGAIN : errno;
  return {-1, error, TransportWait::kWritable};
}

Socket::TransportResult Socket::TransportStart() { return {1, 0, TransportWait::kReadable}; }

void Socket::TransportShutdownWrite() { shutdown(fd_, SHUT_WR); }

void Socket::RestartTransport() {
  if (fd_ < 0 || state_ != wsConnected) return;
  transportReady_ = false;
  startTried_ = false;
  SchedulePump();
}

// Drives TransportStart; false when a handler detached or destroyed the
// socket.
bool Socket::StartTransportStep(const bool& gone) {
  if (startTried_ && !(startWait_ == TransportWait::kReadable ? readable_ : writable_)) return true;
  startTried_ = true;
  TransportResult result = TransportStart();
  if (result.count < 0 && result.error == EAGAIN) {
    startWait_ = result.wait;
    if (result.wait == TransportWait::kReadable)
      readable_ = false;
    else
      writable_ = false;
    return true;
  }
  int error = result.count > 0 ? 0 : (result.error != 0 ? result.error : EPROTO);
  if (error == 0) transportReady_ = true;
  if (!Raise("OnSslHandshakeDone", gone, [&] { TransportStartDone(error); })) return false;
  if (error != 0 && state_ == wsConnected) {
    lastError_ = error;
    DoClose(error);
  }
  return true;
}

// ---- receiving ------------------------------------------------------------

size_t Socket::CurrentLineLength() {
  const char* data = rcvBuf_.data();
  size_t size = rcvBuf_.size();
  size_t endLength = lineEnd_.size();
  size_t start = lineScan_ >= endLength - 1 ? lineScan_ - (endLength - 1) : 0;
  if (start < size) {
    if (endLength == 1) {
      if (const void* found = std::memchr(data + start, lineEnd_[0], size - start))
        return static_cast<size_t>(static_cast<const char*>(found) - data) + 1;
    } else if (const void* found = memmem(data + start, size - start, lineEnd_.data(), endLength)) {
      return static_cast<size_t>(static_cast<const char*>(found) - data) + endLength;
    }
  }
  lineScan_ = size;
  return 0;
}

size_t Socket::DeliverableCount() {
  if (rcvBuf_.empty()) return 0;
  if (!lineMode_) return rcvBuf_.size();
  size_t length = CurrentLineLength();
  if (length == 0 && eof_) length = rcvBuf_.size();  // the last, unterminated line
  return length;
}

void Socket::ConsumeReceived(size_t length) {
  rcvBuf_.Consume(length);
  lineScan_ = lineScan_ > length ? lineScan_ - length : 0;
  // Bytes kept from an earlier read are all taken: their memory goes.
  if (!scratchBorrowed_ && rcvBuf_.empty() && rcvBuf_.capacity() > 0) rcvBuf_.Release();
}

void Socket::Rearm() {
  notified_ = false;
  consumed_ = true;
  if (!inPump_) SchedulePump();
}

int Socket::Receive(void* buffer, size_t length) {
  if (length == 0) return 0;
  length = std::min<size_t>(length, INT_MAX);
  size_t copied = 0;
  if (!rcvBuf_.empty()) {
    size_t available = DeliverableCount();
    copied = std::min(length, available);
    std::memcpy(buffer, rcvBuf_.data(), copied);
    ConsumeReceived(copied);
  } else if (!lineMode_ && fd_ >= 0 && state_ == wsConnected && transportReady_ && readable_ && !eof_) {
    // Straight into the caller's buffer: no copy for bulk data.
    ReadTransport(buffer, length, copied);
  }
  if (copied == 0 && fd_ < 0 && rcvBuf_.empty()) return -1;
  Rearm();
  return static_cast<int>(copied);
}

size_t Socket::TakeReceived(ByteQueue& queue, bool& scratch) {
  scratch = false;
  if (lineMode_ || rcvBuf_.empty() || !queue.empty()) return 0;
  const size_t count = rcvBuf_.size();
  std::swap(queue, rcvBuf_);
  scratch = scratchBorrowed_;
  scratchBorrowed_ = false;
  rcvBuf_.Release();  // the caller's empty queue's memory
  lineScan_ = 0;
  Rearm();
  return count;
}

std::string Socket::ReceiveStr() {
  std::string text;
  ReceiveStr(text);
  return text;
}

void Socket::ReceiveStr(std::string& text) {
  if (!lineMode_ && rcvBuf_.empty() && fd_ >= 0 && state_ == wsConnected && transportReady_ && readable_ && !eof_)
    ReadChunk();
  size_t available = DeliverableCount();
  text.assign(rcvBuf_.data(), available);
  ConsumeReceived(available);
  if (!inPump_) ReturnReadScratch();
  Rearm();
}

void Socket::FreeReceiveBuffer() {
  ReturnReadScratch();
  rcvBuf_.Release();
  lineScan_ = 0;
}

void Socket::SetLineMode(bool on) {
  if (lineMode_ == on) return;
  lineMode_ = on;
  lineScan_ = 0;
  if (!rcvBuf_.empty()) Rearm();  // what is buffered may be deliverable now
}

void Socket::SetLineEnd(std::string lineEnd) {
  if (lineEnd.empty() || lineEnd == lineEnd_) return;
  lineEnd_ = std::move(lineEnd);
  lineScan_ = 0;
  if (lineMode_ && !rcvBuf_.empty()) Rearm();
}

// ---- sending --------------------------------------------------------------

int Socket::Send(const void* data, size_t length) {
  if (fd_ < 0 || state_ != wsConnected || closeAfterFlush_ || shutdownPending_ || shutdownDone_) {
    lastError_ = ENOTCONN;
    return -1;
  }
  length = std::min<size_t>(length, INT_MAX);
  size_t written = 0;
  if (length > 0 && sndBuf_.empty() && writable_ && transportReady_) {
    TransportResult result = TransportWrite(data, length);
    if (result.count >= 0) {
      written = static_cast<size_t>(result.count);
    } else if (result.error == EAGAIN) {
      NoteWait(result.wait, false);
    } else {
      SendFailed(result.error);
      SchedulePump();
      return -1;
    }
  }
  sndBuf_.Append(static_cast<const char*>(data) + written, length - written);
  dataSentPending_ = true;
  // The pump writes the rest (a partial write is retried until the kernel
  // says EAGAIN, so the next writable edge is certain) and raises OnDataSent.
  SchedulePump();
  return static_cast<int>(length);
}

int Socket::SendParts(std::initializer_list<std::string_view> parts) {
  if (fd_ < 0 || state_ != wsConnected || closeAfterFlush_ || shutdownPending_ || shutdownDone_) {
    lastError_ = ENOTCONN;
    return -1;
  }
  size_t total = 0;
  for (std::string_view part : parts) total += part.size();
  if (total > INT_MAX) {
    lastError_ = EMSGSIZE;
    return -1;
  }
  size_t written = 0;
  if (total > 0 && writable_ && transportReady_ && TransportPlain()) {
    iovec vectors[8];
    size_t count = 0;
    if (!sndBuf_.empty()) vectors[count++] = {const_cast<char*>(sndBuf_.data()), sndBuf_.size()};
    for (std::string_view part : parts) {
      if (part.empty()) continue;
      if (count == std::size(vectors)) break;  // the rest is queued below
      vectors[count++] = {const_cast<char*>(part.data()), part.size()};
    }
    msghdr message{};
    message.msg_iov = vectors;
    message.msg_iovlen = count;
    ssize_t n;
    do n = sendmsg(fd_, &message, MSG_NOSIGNAL);
    while (n < 0 && errno == EINTR);
    if (n < 0) {
      const int error = errno == EWOULDBLOCK ? EAGAIN : errno;
      if (error != EAGAIN) {
        SendFailed(error);
        SchedulePump();
        return -1;
      }
      NoteWait(TransportWait::kWritable, false);
    } else {
      size_t done = static_cast<size_t>(n);
      const size_t fromQueue = std::min(done, sndBuf_.size());
      sndBuf_.Consume(fromQueue);
      written = done - fromQueue;
    }
  }
  // What the kernel did not take joins the queue, in order.
  size_t skip = written;
  for (std::string_view part : parts) {
    if (skip >= part.size()) {
      skip -= part.size();
      continue;
    }
    sndBuf_.Append(part.data() + skip, part.size() - skip);
    skip = 0;
  }
  dataSentPending_ = true;
  SchedulePump();
  return static_cast<int>(total);
}

int Socket::TryToSend() {
  while (!sndBuf_.empty()) {
    TransportResult result = TransportWrite(sndBuf_.data(), sndBuf_.size());
    if (result.count > 0) {
      sndBuf_.Consume(static_cast<size_t>(result.count));
      continue;
    }
    if (result.count < 0 && result.error == EAGAIN) {
      NoteWait(result.wait, false);
      return 0;
    }
    return result.count < 0 ? result.error : EIO;
  }
  if (shutdownPending_) {
    shutdownPending_ = false;
    shutdownDone_ = true;
    TransportShutdownWrite();
  }
  return 0;
}

// ---- flow control and closing ---------------------------------------------

void Socket::SetReadHold(bool held) {
  if (readHeld_ == held) return;
  readHeld_ = held;
  if (held) return;
  notified_ = false;
  SchedulePump();
}

void Socket::Resume() {
  if (!paused_) return;
  paused_ = false;
  notified_ = false;
  SchedulePump();
}

void Socket::SendFailed(int error) {
  lastError_ = error;
  if (!readsPastReset_ || closeAfterFlush_) {
    DoClose(error);
    return;
  }
  closeInvoked_ = true;
  sendError_ = error;
  sndBuf_.Clear();
  dataSentPending_ = shutdownPending_ = false;
  shutdownDone_ = true;  // later sends are refused
  readable_ = true;      // what the peer sent before, then its end
}

void Socket::DoClose(int error) {
  closeInvoked_ = true;
  UnregisterFdToClose();
  if (fd_ >= 0) {
    TransportClosing(error);
    TransportReset();
    close(fd_);
  }
  fd_ = -1;
  state_ = wsClosed;
  sndBuf_.Release();  // nothing more goes out: the queue's memory too
  readable_ = writable_ = errorSeen_ = connectReady_ = eof_ = peerClosed_ = false;
  readWaitsWritable_ = writeWaitsReadable_ = transportReady_ = startTried_ = false;
  dataSentPending_ = closeAfterFlush_ = shutdownPending_ = false;
  if (sessionOpen_) {
    sessionOpen_ = false;
    closePending_ = true;
    closeError_ = error;
  }
}

void Socket::Close() {
  if (fd_ < 0) return;
  DoClose(0);
  SchedulePump();
}

void Socket::CloseDelayed() {
  if (fd_ < 0) return;
  closeInvoked_ = true;
  if (state_ != wsConnected) {
    DoClose(0);
  } else if (sndBuf_.empty() && transportReady_ && !shutdownPending_) {
    // Everything is with the kernel already: close now, so that the FIN
    // leaves right behind the data. An OnDataSent still owed is raised
    // before OnSessionClosed.
    const bool sentOwed = dataSentPending_;
    DoClose(0);
    dataSentAfterClose_ = sentOwed;
  } else {
    closeAfterFlush_ = true;
  }
  SchedulePump();
}

void Socket::Abort() {
  if (fd_ < 0) return;
  linger value{};
  value.l_onoff = 1;
  value.l_linger = 0;
  setsockopt(fd_, SOL_SOCKET, SO_LINGER, &value, sizeof value);
  DoClose(kErrorLocallyAborted);
  SchedulePump();
}

void Socket::Shutdown(int how) {
  if (fd_ < 0 || state_ != wsConnected) return;
  if (how == 0 || how == 2) shutdown(fd_, SHUT_RD);
  if ((how == 1 || how == 2) && !shutdownDone_ && !shutdownPending_) {
    if (sndBuf_.empty() && transportReady_) {
      shutdownDone_ = true;
      TransportShutdownWrite();
    } else {
      shutdownPending_ = true;
      SchedulePump();
    }
  }
}

// ---- default triggers -----------------------------------------------------

void Socket::TriggerDataAvailable(int error) {
  // A copy: the handler may replace the event while it runs.
  if (Event handler = OnDataAvailable) handler(*this, error);
}

void Socket::TriggerDataSent(int error) {
  if (Event handler = OnDataSent) handler(*this, error);
}

void Socket::TriggerSessionClosed(int error) {
  if (Event handler = OnSessionClosed) handler(*this, error);
}

void Socket::TriggerSessionConnected(int error) {
  if (Event handler = OnSessionConnected) handler(*this, error);
}

void Socket::TriggerLineLimitExceeded(size_t receivedLength, bool& clearData) {
  if (LineLimitEvent handler = OnLineLimitExceeded) handler(*this, receivedLength, clearData);
}

}  // namespace ky
