// Non-blocking, message-driven TCP connection on a Loop: what the engine's
// connections are built on (IPv4 and IPv6).
//
// Delivery rules (each exists so that an owner written in the "data
// available, then the handler reads" style neither loses data nor spins):
// - Every event is raised from the loop, never from inside a call the owner
//   made: OnDataSent after Send (also after an immediate full write and after
//   an empty Send), OnSessionClosed after Close/Abort, OnSessionConnected
//   after Connect. So a handler may call any method without re-entrance.
// - OnDataAvailable is raised once per readiness: when bytes (line mode: a
//   complete line) wait, and again only after the owner has called Receive
//   (or ReceiveStr) - from the handler or later. An owner that does not read
//   gets no further events for that data and the peer is held back by TCP;
//   nothing is read from the network while undelivered bytes wait. While the
//   handler keeps reading, the socket keeps raising the event for what is
//   buffered, and reads the network once per loop turn.
// - Line mode: a line is delivered with its line end (default LF). When line
//   mode is switched off, bytes already buffered are returned by the next
//   Receive (and raise OnDataAvailable). A line longer than LineLimit (line end
//   included) raises OnLineLimitExceeded: the handler may set clearData to
//   drop that line (or, while no line end has come yet, all that is
//   buffered) and carry on; otherwise the socket is closed with the error
//   kLineTooLong. At end of stream a trailing partial line is
//   delivered as a last line.
// - OnSessionClosed is raised exactly once per connection (Dup or Connect),
//   with 0 for an orderly close (peer or local Close/CloseDelayed), an errno
//   value for a network error, kErrorLocallyAborted for Abort, kLineTooLong as
//   above. A graceful peer close is reported once the owner has read what
//   was buffered, or when it stops reading it (the rest is discarded); a reset
//   is reported at once (but see SetReadsPastReset).
// - Pause holds every notification, the close included, and stops flushing
//   the send queue (a Send still writes what the kernel takes at once);
//   Resume raises again what waits (data, sent, close). SetReadHold holds
//   the receiving side only.
// - An exception escaping a handler is logged (rate-limited) and aborts the
//   socket.
// - ThreadDetach drops the socket's epoll registration and its id (events
//   already posted to it are lost); ThreadAttach registers both on the new
//   loop and raises again what still waits, so a live connection can move
//   between threads. Use the socket only from the thread of its loop. A
//   handler may detach the socket (and hand it to another thread) or destroy
//   it: the socket touches nothing of itself after that handler returns.
// - Bytes move through a transport: plain TCP here; a derived class (the TLS
//   socket) puts its records there through the protected Transport hooks,
//   and every rule above then holds for the plain text it hands over.
#pragma once

#include "platform/ByteQueue.h"
#include "platform/Handle.h"

#include <sys/socket.h>
#include <sys/types.h>

#include <cerrno>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>

namespace ky {

// The connection states keep the socket platform's numbering.
enum TSocketState {
  wsInvalidState = 0,
  wsOpened = 1,
  wsBound = 2,
  wsConnecting = 3,
  wsSocksConnected = 4,
  wsConnected = 5,
  wsAccepting = 6,
  wsListening = 7,
  wsClosed = 8,
};

enum TSocketLingerOnOff { wsLingerOff, wsLingerOn, wsLingerNoSet };

// Error codes are errno values, except these two, whose numbers callers test
// and report.
constexpr int kErrorAddressInUse = 10048;    // address already in use (Listen)
constexpr int kErrorLocallyAborted = 10053;  // connection aborted locally (Abort)
constexpr int kLineTooLong = EMSGSIZE;

// Text for an error code of this layer (errno values and the two above).
std::string SocketErrorDesc(int error);

// True for a failure to open a connection that lies with this machine and
// not with the peer: no descriptor (EMFILE, ENFILE), no memory (ENOMEM,
// ENOBUFS), no local address or port (EADDRNOTAVAIL, EADDRINUSE).
bool IsLocalConnectFailure(int error);

// Numeric IPv4 or IPv6 address text and port text to a socket address;
// false when either is not numeric or the port is outside 0..65535.
bool MakeSocketAddress(std::string_view address, std::string_view port, sockaddr_storage& out,
                       socklen_t& length);
// Address text (IPv6 without brackets) and port text of a socket address.
void FormatSocketAddress(const sockaddr_storage& address, std::string& addressText, std::string& portText);

class Socket : public Handle, private FdWatcher {
 public:
  using Event = std::function<void(Socket& sender, int error)>;
  using LineLimitEvent = std::function<void(Socket& sender, size_t receivedLength, bool& clearData)>;

  Socket();  // attached to the calling thread's loop
  explicit Socket(Loop& loop);
  ~Socket() override;  // closes without raising events

  Event OnDataAvailable;
  Event OnDataSent;
  Event OnSessionClosed;
  Event OnSessionConnected;
  LineLimitEvent OnLineLimitExceeded;

  // Adopts a connected descriptor (an accepted one): state wsConnected, both
  // buffers emptied, addresses cached, linger applied; a paused socket stays
  // paused. The socket owns fd.
  bool Dup(int fd);

  // Outgoing connection to a numeric address; OnSessionConnected(error)
  // follows from the loop, and on failure OnSessionClosed(error) after it.
  // False (and LastError) when it cannot start.
  void SetAddr(std::string address) { addr_ = std::move(address); }
  void SetPort(std::string port) { port_ = std::move(port); }
  const std::string& Addr() const { return addr_; }
  const std::string& Port() const { return port_; }
  // Starts connecting to Addr and Port; OnSessionConnected tells the end.
  // False with LastError when it cannot start: out of descriptors
  // (IsDescriptorShortage), the caller may have the connections waiting for
  // their peers' close let go and try once more (PeerCloseWait.h).
  bool Connect();

  // Copies buffered bytes (line mode: of the current complete line; without
  // line mode, when nothing is buffered, straight from the network) and
  // re-arms OnDataAvailable. >0 bytes copied; 0 nothing available now;
  // -1 the socket is closed and nothing is buffered.
  int Receive(void* buffer, size_t length);
  // Line mode: the whole current line (empty when none); otherwise all that
  // is available now.
  std::string ReceiveStr();
  // The same into `text` (its memory is reused).
  void ReceiveStr(std::string& text);
  // Outside line mode, with `queue` empty: swaps every buffered byte into
  // `queue` instead of copying, and re-arms OnDataAvailable as Receive
  // does. `scratch` tells whether the memory handed over is a read buffer
  // of the thread's, which the caller must then give back
  // (GiveBackReadScratch). 0 when nothing was handed over (line mode, bytes
  // in `queue`, nothing buffered): use Receive.
  size_t TakeReceived(ByteQueue& queue, bool& scratch);
  // Bytes received and not yet taken by the owner.
  size_t RcvdCount() const { return rcvBuf_.size(); }
  // Memory the socket keeps for them between deliveries: the network is
  // read into a buffer of the thread's (ReadScratch.h), so none once the
  // owner has read everything, and about RcvdCount when it left bytes.
  size_t ReceiveMemory() const { return scratchBorrowed_ ? 0 : rcvBuf_.capacity(); }
  // Frees the receive buffer's memory (a pooled object between connections).
  void FreeReceiveBuffer();
  // Frees the send buffer's memory when nothing waits in it (an idle
  // connection between requests). A busy connection keeps it from answer
  // to answer, and a closed one keeps none.
  void FreeSendBuffer() {
    if (sndBuf_.empty()) sndBuf_.Release();
  }

  // Writes what the network takes now and queues the rest; OnDataSent comes
  // once the queue is empty. Returns length, or -1 when not connected (or
  // closing, or shut down for sending).
  int Send(const void* data, size_t length);
  int SendStr(std::string_view text) { return Send(text.data(), text.size()); }
  // Send of several pieces in order: what is queued and the pieces leave in
  // one system call on plain TCP. Returns their total length, or -1 as Send.
  int SendParts(std::initializer_list<std::string_view> parts);
  // Queues without writing; the next Send (an empty one will do) flushes.
  void PutDataInSendBuffer(const void* data, size_t length) { sndBuf_.Append(data, length); }
  size_t BufferedByteCount() const { return sndBuf_.size(); }
  // Drops what is queued for sending.
  void DeleteBufferedData() { sndBuf_.Clear(); }

  void Pause() { paused_ = true; }
  void Resume();
  bool Paused() const { return paused_; }
  // Holds back the receiving side alone: no data-available and no read from
  // the network (the peer is held back by TCP), and a peer's close waits
  // until the bytes before it are read; sending and its events go on. A
  // relay holds its source while the sink's queue drains.
  void SetReadHold(bool held);
  bool ReadHeld() const { return readHeld_; }

  // For a peer that may answer before it has read all we send (an HTTP
  // server refusing an upload, then closing): a reset, or a send that
  // fails, does not end the connection at once. What waits to be sent is
  // dropped and later sends are refused as after Shutdown, while the bytes
  // the peer sent before its reset are still delivered; OnSessionClosed,
  // with the error, follows them. Off by default: a reset then ends the
  // connection at once, whatever is still unread.
  void SetReadsPastReset(bool on) { readsPastReset_ = on; }

  // Closes now; unsent data is dropped. OnSessionClosed(0) follows.
  void Close();
  // Closes once the send queue has been written (at once when it is empty:
  // an OnDataSent still owed then comes before OnSessionClosed).
  void CloseDelayed();
  // Closes now with a reset (linger 0); OnSessionClosed(kErrorLocallyAborted).
  void Abort();
  // 1: end the sending direction once the queue is written; 0: end the
  // receiving direction now; 2: both.
  void Shutdown(int how);

  TSocketState State() const { return state_; }
  // A close (of any kind) or a send failure has begun on this connection.
  bool CloseInvoked() const { return closeInvoked_; }
  int LastError() const { return lastError_; }
  int HSocket() const { return fd_; }

  bool LineMode() const { return lineMode_; }
  void SetLineMode(bool on);
  const std::string& LineEnd() const { return lineEnd_; }
  void SetLineEnd(std::string lineEnd);  // an empty text is ignored
  size_t LineLimit() const { return lineLimit_; }
  void SetLineLimit(size_t limit) { lineLimit_ = limit; }
  // Size of one network read (default 16384).
  size_t BufSize() const { return bufSize_; }
  void SetBufSize(size_t size) { bufSize_ = size < 512 ? 512 : size; }

  TSocketLingerOnOff LingerOnOff() const { return lingerOnOff_; }
  void SetLingerOnOff(TSocketLingerOnOff value);
  int LingerTimeout() const { return lingerTimeout_; }
  void SetLingerTimeout(int seconds);

  // The addresses of the descriptor the next Dup adopts, when its acceptor
  // knows them already (spares the look-ups); local may be null. The
  // descriptor must come from a ListenSocket's accept: it is non-blocking
  // already and has TCP_NODELAY from the listening socket, so Dup sets
  // neither again.
  void PresetAddresses(const sockaddr_storage& peer, const sockaddr_storage* local);
  // The peer address preset for the next Dup, or null.
  const sockaddr_storage* PresetPeer() const { return peerPreset_ ? &presetPeer_ : nullptr; }

  // Cached when the connection was adopted or established (an outgoing
  // connection's peer is the address it connected to).
  const std::string& GetPeerAddr() const { return peerAddr_; }
  const std::string& GetPeerPort() const { return peerPort_; }
  // The local end: cached when an accepted connection was adopted; an
  // outgoing one's is looked up when first asked for while it is open (after
  // its close, what was asked for before; empty if nothing was).
  const std::string& GetXAddr() const;
  const std::string& GetXPort() const;

  void ThreadAttach() override;
  void ThreadAttach(Loop& loop) override;
  void ThreadDetach() override;
  // Derived classes pass every message they do not handle on to this one.
  void DeliverMessage(Message& message) override;

 protected:
  // Each raises the event of the same name; derived classes extend them.
  virtual void TriggerDataAvailable(int error);
  virtual void TriggerDataSent(int error);
  virtual void TriggerSessionClosed(int error);
  virtual void TriggerSessionConnected(int error);
  virtual void TriggerLineLimitExceeded(size_t receivedLength, bool& clearData);

  void LoopEnded() override;

  // ---- transport hooks ------------------------------------------------------
  // What a transport call did. count > 0: bytes moved; count 0 on a read: end
  // of stream; count < 0: error holds EAGAIN (try again once the descriptor
  // is `wait`) or the failure.
  enum class TransportWait { kReadable, kWritable };
  struct TransportResult {
    ssize_t count = 0;
    int error = 0;
    TransportWait wait = TransportWait::kReadable;
  };
  // Plain recv/send on the descriptor.
  virtual TransportResult TransportRead(void* buffer, size_t length);
  virtual TransportResult TransportWrite(const void* data, size_t length);
  // True when the session needs no TransportStart (plain TCP): asked when a
  // connection is adopted or established.
  virtual bool TransportPlain() const { return true; }
  // Work that must end before data moves (a handshake), run by the pump once
  // connected and again whenever the readiness it waits for comes: count 1
  // when done. No data is read or written before; sends queue meanwhile.
  virtual TransportResult TransportStart();
  // Raised from the pump (handlers allowed) when TransportStart ended; a
  // non-zero error then closes the connection with that error.
  virtual void TransportStartDone(int /*error*/) {}
  // Ends the sending direction once the queue is written.
  virtual void TransportShutdownWrite();
  // The descriptor is about to close (error 0: an orderly close): last
  // chance for a farewell. Then TransportReset.
  virtual void TransportClosing(int /*error*/) {}
  // A session ended or a new one begins: drop per-connection state.
  virtual void TransportReset() {}
  // Runs TransportStart again on the live connection (a TLS upgrade after a
  // plain exchange); the bytes buffered meanwhile stay plain.
  void RestartTransport();
  bool TransportStarted() const { return transportReady_; }

 private:
  // The socket's own message to itself: "look at what waits".
  static constexpr uint32_t kMsgPump = kMessageRangeLow + 1;

  void OnFdEvents(uint32_t events) override;
  void RegisterFd();
  void UnregisterFd();
  void UnregisterFdToClose();
  void SchedulePump();
  void Rearm();
  void Pump();
  void PumpSteps(const bool& gone);
  void AbandonPump();
  bool DeliverData(const bool& gone, uint64_t epoch);
  bool HandleLineLimit(const bool& gone, uint64_t epoch);
  bool FinishConnect(const bool& gone);
  void ReadChunk();
  void ReturnReadScratch();
  bool ReadTransport(void* buffer, size_t length, size_t& got);
  void NoteWait(TransportWait wait, bool reading);
  bool StartTransportStep(const bool& gone);
  int TryToSend();
  // A send failed with `error`: the connection closes, or with
  // readsPastReset_ only its sending side ends.
  void SendFailed(int error);
  void DoClose(int error);
  void ResetSession();
  void CacheAddresses(bool localOnDemand);
  void LookUpLocalAddress() const;
  void ApplyLinger();
  void ApplyNoDelay();
  size_t CurrentLineLength();
  size_t DeliverableCount();
  void ConsumeReceived(size_t length);
  template <typename F>
  bool Raise(const char* what, const bool& gone, F&& call);

  int fd_ = -1;
  uint64_t fdToken_ = 0;
  TSocketState state_ = wsClosed;
  uint64_t epoch_ = 0;  // changes on detach: a pump in progress stops

  // Readiness as the last edges reported it (kept across pause and moves).
  bool readable_ = false;
  bool writable_ = false;
  bool errorSeen_ = false;
  bool connectReady_ = false;
  bool connectConfirmed_ = false;  // an edge showed the connect done, no SO_ERROR needed
  bool connectTrouble_ = false;    // an error or hang-up edge came while connecting
  int connectError_ = 0;
  bool eof_ = false;
  int eofError_ = 0;
  bool peerClosed_ = false;  // the peer's FIN has been seen (maybe not yet read)
  // A transport read waits for writability / a write for readability.
  bool readWaitsWritable_ = false;
  bool writeWaitsReadable_ = false;
  bool transportReady_ = false;  // TransportStart has succeeded for this session
  bool startTried_ = false;
  TransportWait startWait_ = TransportWait::kReadable;

  bool paused_ = false;
  bool readHeld_ = false;
  bool notified_ = false;  // data-available raised, no Receive since
  bool consumed_ = false;  // a Receive (or a mode change) happened in the handler
  bool inPump_ = false;
  bool* pumpGone_ = nullptr;  // the running pump's flag: set when the socket is detached or destroyed
  bool pumpPosted_ = false;
  bool dataSentPending_ = false;
  bool dataSentAfterClose_ = false;  // CloseDelayed closed at once, OnDataSent still owed
  bool closeAfterFlush_ = false;
  bool shutdownPending_ = false;
  bool shutdownDone_ = false;
  bool sessionOpen_ = false;
  bool closePending_ = false;
  bool closeInvoked_ = false;
  bool readsPastReset_ = false;
  int sendError_ = 0;  // the failed send's error, once only receiving goes on
  int closeError_ = 0;
  int lastError_ = 0;

  ByteQueue rcvBuf_;
  bool scratchBorrowed_ = false;  // rcvBuf_ is the thread's read buffer (ReadScratch.h)
  ByteQueue sndBuf_;
  size_t lineScan_ = 0;  // front bytes of rcvBuf_ known to hold no line end
  bool lineMode_ = false;
  std::string lineEnd_ = "\n";
  size_t lineLimit_ = 65536;
  size_t bufSize_ = 16384;

  TSocketLingerOnOff lingerOnOff_ = wsLingerNoSet;
  int lingerTimeout_ = 0;

  std::string addr_, port_;
  std::string peerAddr_, peerPort_;
  mutable std::string localAddr_, localPort_;
  mutable bool localKnown_ = true;  // false: an outgoing connection's, not asked for yet
  bool peerPreset_ = false;
  bool localPreset_ = false;
  bool acceptedPreset_ = false;
  bool peerFromConnect_ = false;  // presetPeer_ holds the address Connect connects to
  sockaddr_storage presetPeer_{};
  sockaddr_storage presetLocal_{};
};

}  // namespace ky
