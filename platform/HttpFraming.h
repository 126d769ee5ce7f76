// Request-head checks for the line-mode servers: the framing rules that keep
// a request from being read one way by us and another way by a back end
// (smuggling), the size limits of a request head, the request-line splitter
// and the hop-by-hop header set. Socket-free; fed one line at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ky {

inline constexpr size_t kMaxRequestLineBytes = 8192;    // longer: 414
inline constexpr size_t kMaxHeaderLineBytes = 8192;     // longer: 431
inline constexpr size_t kMaxHeaderBlockBytes = 65536;   // more: 431
inline constexpr size_t kMaxHeaderLineCount = 100;      // more: 431

// How the body of a message is delimited.
enum class BodyFraming {
  None,        // no body
  Length,      // Content-Length bytes
  Chunked,     // chunked transfer coding
  UntilClose,  // answers only: the body ends when the peer closes
};

// Line without its line end: a final LF and a CR before it are dropped.
std::string_view StripLineEnd(std::string_view line);

// Header line helpers. Name = text before the first ":" (empty when there is
// none); value = text after it with blanks (SP, HT) trimmed on both sides.
std::string_view HeaderName(std::string_view line);
std::string_view HeaderValue(std::string_view line);
// True when the line's name equals name, ASCII case ignored ("Host" matches
// "host: x" but not "X-Host: x").
bool HeaderNameIs(std::string_view line, std::string_view name);
// True when the comma-separated value holds token (case ignored, blanks
// around each element ignored): HasToken("Keep-Alive, Upgrade", "upgrade").
bool HasToken(std::string_view value, std::string_view token);
// Content-Length value: 1*DIGIT that fits a signed 64-bit number, else -1.
int64_t ParseContentLength(std::string_view value);
// Splits an authority "host[:port]" (without user information) at its
// port's ":"; an IPv6 literal loses its brackets ("[::1]:80" is "::1" and
// "80"). False when a "[" has no "]", or something other than ":port"
// follows the "]".
inline bool SplitHostAndPort(std::string_view authority, std::string_view& host, std::string_view& port) {
  port = {};
  if (!authority.empty() && authority.front() == '[') {
    const size_t close = authority.find(']');
    if (close == std::string_view::npos) return false;
    host = authority.substr(1, close - 1);
    const std::string_view rest = authority.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return false;
      port = rest.substr(1);
    }
    return true;
  }
  const size_t colon = authority.find(':');
  host = authority.substr(0, colon);
  if (colon != std::string_view::npos) port = authority.substr(colon + 1);
  return true;
}

// True when `value` is one uri-host [":" port] of RFC 3986 (sections 3.2.2
// and 3.2.3), as a Host value or a URI's authority names a server: an IPv6
// (or future) literal in brackets, or a name of unreserved characters,
// escapes and sub-delimiters, with a port of digits. A "," is refused too,
// since HTTP reads it as a list of values. Empty is true (RFC 9112 section
// 3.2 allows an empty Host).
bool IsHostAndPort(std::string_view value);

// Incremental check of one request head, fed line by line as line mode
// delivers it (the line with its LF). The first line is the request line;
// an empty line ends the head. Once the verdict is an error or the head is
// complete, further lines change nothing until Reset.
class RequestHeadChecker {
 public:
  enum class Result { NeedMore, HeadComplete, Error };

  void Reset();
  Result FeedLine(std::string_view line);

  Result State() const { return result_; }
  // 0 while there is no error; else 400, 414, 431 or 501.
  int Status() const { return status_; }
  // Reason phrase of the status ("Bad Request", ...), empty without error.
  std::string_view Reason() const;
  // What was wrong, for the log ("Content-Length with Transfer-Encoding").
  std::string_view Detail() const { return detail_; }

  // Valid once the head is complete.
  BodyFraming Framing() const { return framing_; }
  // The Content-Length when Framing() is Length, else 0.
  uint64_t ContentLength() const { return framing_ == BodyFraming::Length ? contentLength_ : 0; }
  size_t HeaderLineCount() const { return headerLines_; }
  bool HasHost() const { return hostCount_ > 0; }

 private:
  Result Fail(int status, std::string_view detail);
  Result CheckHeaderLine(std::string_view body);
  Result Finish();

  Result result_ = Result::NeedMore;
  bool requestLineSeen_ = false;
  bool http10_ = false;
  int status_ = 0;
  std::string_view detail_;
  size_t headerLines_ = 0;
  size_t headerBytes_ = 0;
  int hostCount_ = 0;
  bool contentLengthSeen_ = false;
  uint64_t contentLength_ = 0;
  bool transferEncodingSeen_ = false;
  int chunkedCount_ = 0;          // "chunked" elements over all TE lines
  bool otherCodingSeen_ = false;  // any coding but chunked
  bool chunkedLast_ = false;      // the last element seen was chunked
  BodyFraming framing_ = BodyFraming::None;
};

// Parts of a request line "METHOD SP target SP HTTP/x.y"; views into the
// line that was split.
struct RequestLineParts {
  std::string_view method;
  std::string_view target;
  std::string_view version;
};

// Splits a request line (line end optional). True when it has exactly three
// parts separated by one SP each, the method is a token (RFC 9110
// tchar), the target is non-empty without control bytes (< 0x21, 0x7F) and
// the version is "HTTP/1.0" or "HTTP/1.1", and the target is in one of the
// forms of RFC 9112 section 3.2: origin form ("/" and a path), absolute
// form ("http://" or "https://", scheme in any case), authority form
// (CONNECT only, no "/") or "*" (OPTIONS only); a target never holds a
// fragment ("#"). Any other text is read one way by one server and
// another way by the next. The parts are filled as far as they could be
// read, also when false is returned.
bool SplitRequestLine(std::string_view line, RequestLineParts& parts);

// Whether a request of this method may be sent again after a connection
// failed under it: the methods HTTP calls idempotent (GET, HEAD, OPTIONS,
// TRACE, PUT, DELETE; names are case-sensitive). Any other may have acted
// at the server already, so it reaches a server at most once.
bool IsIdempotentMethod(std::string_view method);

// The hop-by-hop headers of one head: the fixed set (Connection,
// Keep-Alive, TE, Trailer, Transfer-Encoding, Upgrade, Proxy-*) plus every
// name that a Connection line names. Content-Length is never taken from a
// Connection line: dropping it would leave a forwarded body without framing.
class HopByHopHeaders {
 public:
  // Fixed names the caller rewrites itself and wants left in place.
  enum Keep : unsigned {
    kKeepNone = 0,
    kKeepConnection = 1,
    kKeepKeepAlive = 2,
    kKeepTransferEncoding = 4,
  };

  explicit HopByHopHeaders(unsigned keep = kKeepNone) : keep_(keep) {}

  // Collects the names of every Connection line among lines.
  template <class Lines>
  void CollectFrom(const Lines& lines) {
    for (const auto& line : lines) AddConnectionLine(line);
  }
  // Takes the names of line when it is a Connection line; else ignored.
  void AddConnectionLine(std::string_view line);
  // True when the header line (or bare name) is hop-by-hop.
  bool IsHopByHop(std::string_view lineOrName) const;
  // Forgets the collected names; their memory stays for the next head.
  void Clear() { named_.clear(); }

 private:
  unsigned keep_;
  std::vector<std::string> named_;
};

// Removes the hop-by-hop lines of a head, Connection's names included. A
// request or status line never matches (its name part holds a blank or it
// has no ":"), so a block may start with one. Returns the lines removed.
size_t RemoveHopByHopHeaders(std::vector<std::string>& lines,
                             unsigned keep = HopByHopHeaders::kKeepNone);
// The same on a header block whose lines each end with CR LF (or LF); lines
// kept are copied as they stand.
std::string RemoveHopByHopHeaders(std::string_view block,
                                  unsigned keep = HopByHopHeaders::kKeepNone);

}  // namespace ky
