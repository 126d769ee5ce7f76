// Answer heads built from mixes of Content-Length and Transfer-Encoding
// lines (each input byte picks a line, a few bytes go in raw), fed whole.
// Whatever the mix: a head naming a transfer coding is never framed by a
// length, one naming both is never reused, differing lengths are refused,
// and a length alone frames the body by exactly that length.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/HttpResponseHead.h"

namespace {

constexpr std::string_view kStatusLines[] = {
    "HTTP/1.1 200 OK", "HTTP/1.0 200 OK", "HTTP/1.1 204 No Content", "HTTP/1.1 304 Not Modified",
    "HTTP/1.1 404 Not Found", "HTTP/1.1 101 Switching Protocols", "HTTP/1.1 500 Error", "HTTP/1.1 200"};

struct Candidate {
  std::string_view line;
  int length;     // the Content-Length it names; 0: not a number, -1: none, -2: a refused name form
  bool transfer;  // names Transfer-Encoding
};
constexpr Candidate kLines[] = {
    {"Content-Length: 5", 5, false},
    {"Content-Length: 6", 6, false},
    {"content-length:5", 5, false},
    {"CONTENT-LENGTH:   005  ", 5, false},
    {"Content-Length: 5, 5", 0, false},
    {"Content-Length: +5", 0, false},
    {"Content-Length: ", 0, false},
    {"Content-Length : 5", -2, false},
    {"Transfer-Encoding: chunked", -1, true},
    {"transfer-encoding: Chunked", -1, true},
    {"Transfer-Encoding: gzip", -1, true},
    {"Transfer-Encoding: gzip, chunked", -1, true},
    {"Transfer-Encoding: chunked, gzip", -1, true},
    {"Transfer-Encoding:", -1, true},
    {"Transfer-Encoding : chunked", -2, false},
    {" chunked", -1, false},
    {"Connection: close", -1, false},
    {"Connection: keep-alive", -1, false},
    {"X-Length: 7", -1, false},
    {"Content-Lengths: 9", -1, false},
};
constexpr size_t kLineCount = sizeof kLines / sizeof kLines[0];

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  static const char* const kMethods[] = {"GET", "HEAD", "CONNECT", "POST"};
  const char* method = kMethods[data[0] & 3];
  const std::string_view status = kStatusLines[(data[0] >> 2) % (sizeof kStatusLines / sizeof kStatusLines[0])];
  std::string head(status);
  head += "\r\n";
  bool lengthSeen = false, transferSeen = false, lengthsDiffer = false, malformed = false;
  int length = -1;
  for (size_t i = 1; i < size && i < 40; ++i) {
    if (data[i] >= 0xF0 && i + 1 < size) {
      // A raw byte of the input as a line of its own (a line end aside, so
      // the head still ends where it should): whatever it holds, the checks
      // below must hold for what the parser accepted.
      const char raw = static_cast<char>(data[++i]);
      if (raw == '\r' || raw == '\n') continue;
      head += raw;
      head += "\r\n";
      malformed = true;
      continue;
    }
    const Candidate& line = kLines[data[i] % kLineCount];
    head += line.line;
    head += (data[i] & 0x80) ? "\n" : "\r\n";
    if (line.length == -2 || line.line.front() == ' ') malformed = true;
    if (line.transfer) transferSeen = true;
    if (line.length >= 0) {
      if (line.length == 0) malformed = true;
      if (lengthSeen && length != line.length) lengthsDiffer = true;
      lengthSeen = true;
      length = line.length;
    }
  }
  head += "\r\n";

  ky::ResponseHeadParser parser;
  parser.Reset(method);
  size_t consumed = 0;
  const auto result = parser.Feed(head, consumed);
  // Every line ends and so does the head: the parser must say what it is.
  if (result == ky::ResponseHeadParser::Status::NeedMore) std::abort();
  if (result == ky::ResponseHeadParser::Status::Complete && consumed != head.size()) std::abort();
  if (lengthsDiffer && !malformed && result != ky::ResponseHeadParser::Status::Error) std::abort();
  if (result != ky::ResponseHeadParser::Status::Complete) return 0;

  // A transfer coding overrides every length: no length framing, no length.
  if (parser.TransferCoded()) {
    if (parser.Framing() == ky::BodyFraming::Length || parser.ContentLength() != 0) std::abort();
  }
  // Both named: the connection is never reused after this answer.
  if (parser.TransferCoded() && lengthSeen && parser.Reusable()) std::abort();
  if (parser.Reusable() && (parser.FramingDoubt() || !parser.KeepAlive())) std::abort();
  // What the generator put in must be what the parser saw, raw lines aside.
  if (!malformed) {
    if (parser.TransferCoded() != transferSeen) std::abort();
    if (parser.Framing() == ky::BodyFraming::Length && (!lengthSeen || parser.ContentLength() != uint64_t(length)))
      std::abort();
    if (lengthSeen && !transferSeen && parser.Framing() != ky::BodyFraming::Length &&
        parser.Framing() != ky::BodyFraming::None)
      std::abort();
  }
  return 0;
}
