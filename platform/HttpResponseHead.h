// The head of an HTTP/1.x answer as the HTTP client reads it: status line
// and header lines, fed with bytes as they arrive. It keeps the lines as
// received (for the client's per-line header events), reads the status and
// the framing, and says whether the connection may be reused. Socket-free.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/HttpFraming.h"

namespace ky {

class ResponseHeadParser {
 public:
  enum class Status { NeedMore, Complete, Error };

  // Answers carry larger headers than requests (cookies, policies); the
  // caps only keep a faulty or hostile server from growing memory at will.
  struct Limits {
    size_t maxLineBytes = 65536;
    size_t maxHeadBytes = 262144;
    size_t maxLines = 500;  // status line included
  };

  ResponseHeadParser() = default;
  explicit ResponseHeadParser(Limits limits) : limits_(limits) {}

  // Starts a new answer to a request with that method ("HEAD": no body;
  // "CONNECT": a 2xx answer opens a tunnel). Keeps the buffer's capacity.
  void Reset(std::string_view requestMethod = "GET");
  // After an interim (1xx) head: read the next head of the same answer.
  void ResetForNextHead();

  // Takes bytes up to the end of the head, at most. consumed = bytes taken;
  // the rest (body, or the next head after an interim one) stays with the
  // caller. Lines completed by this call are those from the LineCount()
  // before it to the LineCount() after it.
  Status Feed(std::string_view input, size_t& consumed);
  Status GetStatus() const { return status_; }
  std::string_view ErrorText() const { return error_; }

  // Complete lines so far, status line first, without their line ends.
  // Views stay valid until the next Feed or Reset.
  size_t LineCount() const { return lines_.size(); }
  std::string_view Line(size_t index) const;
  // Value of the first header line with that name (case ignored), trimmed.
  std::string_view Value(std::string_view name) const;

  // From the status line: 0 until it has been read.
  int StatusCode() const { return statusCode_; }
  std::string_view Version() const { return http10_ ? "HTTP/1.0" : "HTTP/1.1"; }
  std::string_view Reason() const;
  // A 1xx head other than 101: the answer's real head follows.
  bool IsInterim() const { return statusCode_ >= 100 && statusCode_ < 200 && statusCode_ != 101; }

  // Valid once the head is complete.
  BodyFraming Framing() const { return framing_; }
  uint64_t ContentLength() const { return framing_ == BodyFraming::Length ? contentLength_ : 0; }
  // The head names a transfer coding: it overrides any Content-Length,
  // which a forwarded copy of the head must not carry.
  bool TransferCoded() const { return transferEncodingSeen_; }
  // The server means to keep the connection (version and Connection).
  bool KeepAlive() const { return keepAlive_; }
  // The head left doubt about where this answer ends (repeated length,
  // length with chunked, folded lines, ...): never reuse the connection.
  bool FramingDoubt() const { return !doubt_.empty(); }
  std::string_view DoubtText() const { return doubt_; }
  // The connection may carry another request once this answer's body has
  // been read whole: keep-alive, no doubt, a body with a known end, and
  // not a switch to another protocol or a tunnel.
  bool Reusable() const;

 private:
  Status Fail(std::string_view text);
  Status TakeLine(size_t start, size_t end);
  bool ParseStatusLine(std::string_view line);
  Status ReadHeader(std::string_view line);
  void Finish();

  enum class LastHeader { Other, Framing };

  Limits limits_;
  bool headRequest_ = false;
  bool connectRequest_ = false;
  Status status_ = Status::NeedMore;
  std::string_view error_;
  std::string_view doubt_;
  std::string buffer_;                              // line bytes, no line ends
  std::vector<std::pair<size_t, size_t>> lines_;  // offset, length in buffer_
  size_t lineStart_ = 0;                            // of the partial line
  size_t headBytes_ = 0;
  int statusCode_ = 0;
  bool http10_ = false;
  LastHeader lastHeader_ = LastHeader::Other;
  bool contentLengthSeen_ = false;
  uint64_t contentLength_ = 0;
  bool transferEncodingSeen_ = false;
  int chunkedCount_ = 0;
  bool chunkedLast_ = false;
  bool closeToken_ = false;
  bool keepAliveToken_ = false;
  bool keepAlive_ = false;
  BodyFraming framing_ = BodyFraming::None;
};

}  // namespace ky
