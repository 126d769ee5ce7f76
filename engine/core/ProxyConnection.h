// What the client connections of both proxies share on top of the HTTP
// connection base: the reply pump that sends a buffered answer (a local page
// or a collected back-end body) in socket-buffer pieces, one piece per
// data-sent event, and the gzip helpers of body compression.
//
// A connection class routes its socket's data-sent events through
// ConnectionDataSent; while the pump holds a reply it takes them, and once
// the last byte has left the socket it calls ReplySent. Every piece the
// pump hands to the socket is reported to CountReplyBytes, and no piece is
// sent while HoldSending answers true; ResumeReplyPump goes on after such
// a hold (the throttle's resume).
#pragma once

#include "engine/core/HttpMTSrv.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace ky {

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

 protected:
  // Sends `head` (a complete header block with its empty line) and then
  // `body`, piece by piece. ReplySent follows once both have left.
  void StartReply(std::string head, std::string body);
  bool ReplyPumpActive() const { return pumpActive_; }
  // Forgets a reply still held (the connection is closing).
  void ClearReply();
  // Bytes of the pumped body handed to the socket so far.
  uint64_t ReplyBodySent() const { return pumpOffset_; }
  // The pumped reply left the socket (error 0) or the socket failed.
  virtual void ReplySent(int error) { (void)error; }
  // Data-sent events while no reply is pumped (a relay in progress).
  virtual void RelayDataSent(int error) { (void)error; }
  // Hooks the socket's data-sent event to ConnectionDataSent.
  void HookDataSent();
  // Byte accounting and throttling of the pumped reply.
  virtual void CountReplyBytes(uint64_t bytes) { (void)bytes; }
  virtual bool HoldSending() const { return false; }
  // Sends the next piece of a reply that a hold stopped.
  void ResumeReplyPump();

 private:
  bool pumpActive_ = false;
  std::string pumpBody_;
  size_t pumpOffset_ = 0;
  bool pumpHeld_ = false;
};

}  // namespace ky
