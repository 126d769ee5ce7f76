// What the client connections of both proxies share on top of the HTTP
// connection base: the reply pump that sends a buffered answer (a local page
// or a collected back-end body) in socket-buffer pieces, one piece per
// data-sent event; the framing of a relayed answer (re-chunked for an
// HTTP/1.1 client, close-delimited for an HTTP/1.0 one); the request-body
// pump towards the outgoing client and the drain of a body that is answered
// locally; and the gzip helpers of body compression.
//
// A connection class routes its socket's data-sent events through
// ConnectionDataSent; while the pump holds a reply it takes them, and once
// the last byte has left the socket it calls ReplySent. Every answer byte
// the pump or the relay hands to the socket is reported to CountReplyBytes
// and every request-body byte read to CountRequestBodyBytes; no pumped
// piece is sent while HoldSending answers true and no body byte is read
// while HoldReceiving does. ResumeReplyPump goes on after a sending hold
// (the throttle's resume).
#pragma once

#include "engine/core/HttpMTSrv.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace ky {

class THttpCli;
class TProxyBackendClient;

// Gzip (window 31) of `input` at zlib level 1..9; false when zlib fails.
bool GzipCompress(std::string_view input, int level, std::string& output);
// Inflates a gzip body; false when it is not a whole gzip stream or the
// result would pass `limit` bytes.
bool GzipDecompress(std::string_view input, std::string& output, size_t limit);

class TProxyConnection : public THttpMTConnection {
 public:
  // One piece of a pumped reply; also the socket's read size.
  static constexpr size_t kPumpPieceSize = 16384;

  explicit TProxyConnection(THttpMTServer* owner = nullptr);

  void ConnectionDataSent(int error) override;
  void ReleaseConnection() override;

 protected:
  // Sends `head` (a complete header block with its empty line) and then
  // `body`, piece by piece. ReplySent follows once both have left.
  void StartReply(std::string head, std::string body);
  bool ReplyPumpActive() const { return pumpActive_; }
  // Forgets a reply still held (the connection is closing).
  void ClearReply();
  // Bytes of the pumped body handed to the socket so far.
  uint64_t ReplyBodySent() const { return pumpOffset_; }
  // The pumped reply left the socket (error 0: the request is finished) or
  // the socket failed (the request fails).
  void ReplySent(int error);
  // Data-sent events while no reply is pumped: a relay goes on reading the
  // back end, or finishes once the back end is done.
  void RelayDataSent(int error);
  // Hooks the socket's data-sent event to ConnectionDataSent.
  void HookDataSent();
  // Byte accounting and throttling (see above); the defaults count nothing
  // and hold nothing.
  virtual void CountReplyBytes(uint64_t bytes) { (void)bytes; }
  virtual bool HoldSending() const { return false; }
  virtual void CountRequestBodyBytes(uint64_t bytes) { (void)bytes; }
  virtual bool HoldReceiving() const { return false; }
  // Sends the next piece of a reply that a hold stopped.
  void ResumeReplyPump();

  // ---- the request in progress (both proxies) ----
  enum class ReplyMode { None, Local, Relay, Buffered };
  // The back-end client lent to this connection, or null.
  virtual TProxyBackendClient* Backend() const { return nullptr; }
  // The answer has gone out whole: the request ends.
  virtual void FinishRequest() {}
  // The request cannot go on (the client may have seen part of an answer).
  virtual void FailRequest(int error) { (void)error; }
  bool BodyIncomplete() const { return bodyReceived_ < bodyExpected_; }
  // Starts the prepared back-end request: the request body streams when it
  // is relayed (an empty one goes whole), else HEAD or GET. False when the
  // client would not start.
  bool StartBackendTransfer(bool head);
  // The end of a finished request's handling on the client side: a kept
  // connection reads its next (maybe pipelined) request, any other ends.
  void ContinueAfterRequest();

  // request body
  bool bodyRelay_ = false;
  bool bodyHeadSent_ = false;  // the back end took the request head
  int64_t bodyExpected_ = 0;
  int64_t bodyReceived_ = 0;
  // answer
  ReplyMode replyMode_ = ReplyMode::None;
  bool replyStarted_ = false;  // bytes of an answer went to the client
  bool backendRunning_ = false;
  bool backendDone_ = false;
  bool requestFinished_ = false;

  // ---- relayed answers ----
  // Completes the client's header block of a relayed answer (status line
  // and header lines, each ending CR LF, hop-by-hop lines already out): a
  // bodiless answer gets "Content-Length: 0" when it names no length (304
  // excepted); a chunked body is re-chunked for an HTTP/1.1 client and sent
  // close-delimited to an HTTP/1.0 one (keep-alive then ends); Connection
  // and Proxy-Connection carry `connectionText` (appended without a search
  // when the caller knows the block holds neither). Answers whether the
  // body is to be re-chunked.
  bool FrameRelayedHead(std::string& block, bool bodiless, bool chunked, int status, std::string& connectionText,
                        bool connectionLinesAbsent = false);
  // Sends that block and its empty line; answers the bytes sent.
  size_t SendRelayedHead(const std::string& block);
  // One piece of a relayed body (a chunk of its own when re-chunking).
  void SendRelayedPiece(std::string_view data, bool rechunk);
  // The end of a relayed body: the last chunk when re-chunking.
  void SendRelayEnd(bool rechunk);

  // ---- client filters at connect ----
  // For a pending verdict: pauses the connection (it reads no request) and
  // starts the forward-confirmed reverse lookup of ClientAddress on this
  // loop's resolver; `done` gets the name when it ends. Answers the
  // lookup's id, or 0 when none could start (`done` has then run with
  // kDnsBadName).
  uint64_t StartClientNameLookup(std::function<void(int error, std::string name)> done);

  // ---- request bodies ----
  // Reads and drops body bytes until `received` reaches `expected`; true
  // when the body is complete (else the next data event calls again).
  bool DrainBodyBytes(int64_t expected, int64_t& received);
  // Moves body bytes from the client socket to `client`, one piece while
  // the client has nothing queued, so a slow peer holds the client back
  // instead of filling memory. Answers the bytes moved, or -1 when `client`
  // refused a piece.
  int64_t PumpBodyPieces(THttpCli& client, int64_t expected, int64_t& received);

 private:
  bool pumpActive_ = false;
  std::string pumpBody_;
  size_t pumpOffset_ = 0;
  bool pumpHeld_ = false;
  std::string bodyPiece_;
};

}  // namespace ky
