/*
 * Reads HTTP/1.x request heads strictly and filters headers that concern one connection only.
 * RequestHeadChecker takes a head line by line: the request line first, then headers, whose
 * framing facts pile up in its members until the blank line lets Finish choose the body framing.
 * The first error or the finished head is final until Reset. SplitRequestLine judges the request
 * line's syntax separately, which the checker does not do. HopByHopHeaders works in two passes, as
 * it must have seen the Connection lines before it can decide about any header.
 */
#include "platform/HttpFraming.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "platform/HexText.h"
#include "platform/HttpText.h"
#include "platform/NumericAddress.h"
#include "platform/SysUtils.h"

namespace ky {

// Takes off one line end at most, and a CR only together with its LF: "a\r\n" gives "a", but "a\r"
// stays whole, which lets BadByte report the bare CR.
std::string_view StripLineEnd(std::string_view line) {
  if (!line.empty() && line.back() == '\n') {
    line.remove_suffix(1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  }
  return line;
}

std::string_view HeaderName(std::string_view line) {
  const size_t colon = line.find(':');
  return colon == std::string_view::npos ? std::string_view() : line.substr(0, colon);
}

std::string_view HeaderValue(std::string_view line) {
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos) return {};
  return http_text::TrimBlanks(line.substr(colon + 1));
}

bool HeaderNameIs(std::string_view line, std::string_view name) {
  // The size test comes first and keeps the index in range. The colon must follow the name
  // directly, so "Host : x" is not a match for "host".
  return line.size() > name.size() && line[name.size()] == ':' &&
         http_text::EqualsIgnoreCase(line.substr(0, name.size()), name);
}

bool HasToken(std::string_view value, std::string_view token) {
  bool found = false;
  http_text::ForEachListElement(value, [&](std::string_view element) {
    if (http_text::EqualsIgnoreCase(element, token)) found = true;
  });
  return found;
}

// Returns -1 for an empty value, for any character that is not a digit (signs, blanks and commas
// included) and for a number beyond int64_t.
int64_t ParseContentLength(std::string_view value) {
  if (value.empty()) return -1;
  int64_t result = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return -1;
    const int digit = c - '0';
    // Tests before multiplying, as signed overflow is undefined. With result 922337203685477580, a
    // digit 7 passes and gives exactly INT64_MAX, while for 8 the bound drops to
    // 922337203685477579 and the value is refused.
    if (result > (INT64_MAX - digit) / 10) return -1;
    result = result * 10 + digit;
  }
  return result;
}

// unreserved / sub-delims of RFC 3986, "," left out (see IsHostAndPort):
// a table, as every Host value is read through it.
static constexpr std::array<bool, 256> kNameChars = [] {
  std::array<bool, 256> table{};
  for (int c = '0'; c <= '9'; ++c) table[c] = true;
  for (int c = 'a'; c <= 'z'; ++c) table[c] = table[c - 'a' + 'A'] = true;
  for (const char c : std::string_view("-._~!$&'()*+;=")) table[static_cast<unsigned char>(c)] = true;
  return table;
}();

// The cast matters where char is signed: a byte from 0x80 up would otherwise be a negative index.
static bool IsNameChar(char c) { return kNameChars[static_cast<unsigned char>(c)]; }
static bool IsHex(char c) { return HexDigit(c) >= 0; }

// The inside of "[" "]": IPv6 text, or "v" HEXDIG... "." and name
// characters or ":" (IPvFuture).
static bool IsIpLiteral(std::string_view literal) {
  // Setting bit 0x20 lets "V" pass as "v". A dot before index 2 would leave no hex digit for the
  // version, so "v1.a" passes and "v.a" does not.
  if (!literal.empty() && (literal.front() | 0x20) == 'v') {
    const size_t dot = literal.find('.');
    if (dot == std::string_view::npos || dot < 2 || dot + 1 == literal.size()) return false;
    for (size_t i = 1; i < dot; ++i)
      if (!IsHex(literal[i])) return false;
    for (char c : literal.substr(dot + 1))
      if (c != ':' && !IsNameChar(c)) return false;
    return true;
  }
  return literal.find(':') != std::string_view::npos && IsNumericAddress(literal, AddressFamilies::kIPv4OrIPv6);
}

// Checks the form only: an empty value, an empty port ("host:") and a port of any size pass, so a
// caller that needs a usable address must test for these itself.
bool IsHostAndPort(std::string_view value) {
  size_t i = 0;
  if (!value.empty() && value.front() == '[') {
    std::string_view host, port;
    if (!SplitHostAndPort(value, host, port) || !IsIpLiteral(host)) return false;
    // The port is the tail of the value: for "[::1]:8080" i becomes 10 - 4 = 6, the first port
    // digit.
    i = value.size() - port.size();
  } else {
    // One pass over a name, the common case, up to the port's ":".
    for (;;) {
      while (i < value.size() && IsNameChar(value[i])) ++i;
      if (i == value.size() || value[i] == ':') break;
      // An escape needs both hex digits inside the value: "%4" fails the length test before
      // value[i + 2] could be read.
      if (value[i] != '%' || i + 2 >= value.size() || !IsHex(value[i + 1]) || !IsHex(value[i + 2]))
        return false;
      i += 3;
    }
    // Steps over the ":". If the name ran to the end, i is now one past the size and the port loop
    // does not run.
    ++i;
  }
  for (; i < value.size(); ++i)
    if (value[i] < '0' || value[i] > '9') return false;
  return true;
}

// ---------------------------------------------------------------------------

void RequestHeadChecker::Reset() { *this = RequestHeadChecker(); }

std::string_view RequestHeadChecker::Reason() const {
  // These are the statuses handed to Fail in this file; a new one needs its phrase here, or Reason
  // returns an empty text.
  switch (status_) {
    case 400: return "Bad Request";
    case 414: return "URI Too Long";
    case 431: return "Request Header Fields Too Large";
    case 501: return "Not Implemented";
    default: return {};
  }
}

RequestHeadChecker::Result RequestHeadChecker::Fail(int status, std::string_view detail) {
  status_ = status;
  detail_ = detail;
  result_ = Result::Error;
  return result_;
}

// A CR is allowed only as the CR of the line's own CR LF (already stripped
// from body); a NUL nowhere. An LF inside body cannot come from line mode,
// but a caller feeding whole buffers must not slip a second line through.
// No other control byte but HT either: forwarded, a back end might read it
// as the end of a line or a value.
static std::string_view BadByte(std::string_view body) {
  // Most lines hold no control byte at all: one quick search says so.
  if (!ContainsControlByte(body)) return {};
  for (char c : body) {
    const auto byte = static_cast<unsigned char>(c);
    // Bytes from 0x80 up pass, as the comparison is unsigned. A tab gets through the tests below
    // as well, and the scan goes on.
    if (byte >= 0x20 && byte != 0x7F) continue;
    if (c == '\0') return "NUL in request head";
    if (c == '\r') return "bare CR in request head";
    if (c == '\n') return "LF inside a line";
    if (c != '\t') return "control byte in request head";
  }
  return {};
}


RequestHeadChecker::Result RequestHeadChecker::FeedLine(std::string_view line) {
  // Once the head is complete or has failed, further lines are not looked at and the same result
  // comes back.
  if (result_ != Result::NeedMore) return result_;
  const std::string_view body = StripLineEnd(line);
  if (!requestLineSeen_) {
    if (body.size() > kMaxRequestLineBytes) return Fail(414, "request line too long");
    if (auto bad = BadByte(body); !bad.empty()) return Fail(400, bad);
    requestLineSeen_ = true;
    // The suffix is 9 characters long with its space. Finish needs to know the version, as it
    // refuses Transfer-Encoding from HTTP/1.0.
    http10_ = body.size() >= 9 && body.substr(body.size() - 9) == " HTTP/1.0";
    return result_;
  }
  if (body.empty()) return Finish();
  ++headerLines_;
  // The block total counts line ends, the limit for a single line does not: "Host: a\r\n" adds 9
  // here but is measured as 7 below.
  headerBytes_ += line.size();
  if (body.size() > kMaxHeaderLineBytes) return Fail(431, "header line too long");
  if (headerLines_ > kMaxHeaderLineCount) return Fail(431, "too many header lines");
  if (headerBytes_ > kMaxHeaderBlockBytes) return Fail(431, "header block too large");
  if (auto bad = BadByte(body); !bad.empty()) return Fail(400, bad);
  return CheckHeaderLine(body);
}

RequestHeadChecker::Result RequestHeadChecker::CheckHeaderLine(std::string_view body) {
  // FeedLine has already taken empty lines as the end of the head, so body[0] exists.
  if (body[0] == ' ' || body[0] == '\t') return Fail(400, "folded header line");
  // The name up to the colon, in one pass that also finds a blank in it.
  size_t colon = 0;
  bool blankInName = false;
  for (; colon < body.size() && body[colon] != ':'; ++colon) blankInName |= body[colon] == ' ' || body[colon] == '\t';
  if (colon == body.size()) return Fail(400, "header line without ':'");
  const std::string_view name = body.substr(0, colon);
  if (name.empty()) return Fail(400, "header line without a name");
  if (blankInName) return Fail(400, "whitespace before ':'");
  const std::string_view value = http_text::TrimBlanks(body.substr(colon + 1));

  if (http_text::EqualsIgnoreCase(name, "content-length")) {
    const int64_t length = ParseContentLength(value);
    if (length < 0) return Fail(400, "non-numeric Content-Length");
    // A repeated Content-Length is accepted when the numbers agree, so "5" and "05" go together. A
    // list such as "5, 5" in one line has already failed at its comma.
    if (contentLengthSeen_ && contentLength_ != static_cast<uint64_t>(length))
      return Fail(400, "differing Content-Length");
    contentLengthSeen_ = true;
    contentLength_ = static_cast<uint64_t>(length);
  } else if (http_text::EqualsIgnoreCase(name, "transfer-encoding")) {
    // Set even when the value lists nothing, so that Finish can refuse an empty Transfer-Encoding
    // instead of taking the request for one without a body.
    transferEncodingSeen_ = true;
    // The members carry over from line to line, so "gzip" in one Transfer-Encoding line and
    // "chunked" in the next count as the single list "gzip, chunked".
    http_text::ForEachListElement(value, [this](std::string_view coding) {
      if (http_text::EqualsIgnoreCase(coding, "chunked")) {
        ++chunkedCount_;
        chunkedLast_ = true;
      } else {
        otherCodingSeen_ = true;
        chunkedLast_ = false;
      }
    });
  } else if (http_text::EqualsIgnoreCase(name, "host")) {
    if (++hostCount_ > 1) return Fail(400, "more than one Host");
    if (!IsHostAndPort(value)) return Fail(400, "malformed Host");
  }
  // Tested after every header, so the pair is caught in whichever order it arrives, and Finish
  // never has to choose between the two.
  if (contentLengthSeen_ && transferEncodingSeen_)
    return Fail(400, "Content-Length with Transfer-Encoding");
  return result_;
}

RequestHeadChecker::Result RequestHeadChecker::Finish() {
  if (transferEncodingSeen_) {
    // An HTTP/1.0 peer cannot mean chunked; its framing is not to be trusted.
    if (http10_) return Fail(400, "Transfer-Encoding in an HTTP/1.0 request");
    // The order of the tests decides the answer: "gzip" alone and "chunked, gzip" fail with 400
    // because chunked is not last, "chunked, chunked" fails with 400 for the repeat, and only a
    // well-formed "gzip, chunked" gets as far as 501.
    if (chunkedCount_ == 0 && !otherCodingSeen_) return Fail(400, "empty Transfer-Encoding");
    if (!chunkedLast_) return Fail(400, "Transfer-Encoding does not end with chunked");
    if (chunkedCount_ > 1) return Fail(400, "chunked applied more than once");
    if (otherCodingSeen_) return Fail(501, "unsupported transfer coding");
    framing_ = BodyFraming::Chunked;
  } else if (contentLengthSeen_) {
    framing_ = BodyFraming::Length;
  } else {
    framing_ = BodyFraming::None;
  }
  result_ = Result::HeadComplete;
  return result_;
}

// ---------------------------------------------------------------------------

static bool IsTokenChar(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  // strchr also finds the terminating NUL of the list, so c != 0 is needed to keep a NUL byte from
  // counting as a token character.
  return std::strchr("!#$%&'*+-.^_`|~", c) != nullptr && c != 0;
}

// The comparison is case-sensitive, as method names are in HTTP: "get" is not taken for GET, and
// unknown methods count as not idempotent.
bool IsIdempotentMethod(std::string_view method) {
  static constexpr std::string_view kIdempotent[] = {"GET", "HEAD", "OPTIONS", "TRACE", "PUT", "DELETE"};
  for (const std::string_view idempotent : kIdempotent) {
    if (method == idempotent) return true;
  }
  return false;
}

static bool StartsWithIgnoreCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && http_text::EqualsIgnoreCase(text.substr(0, prefix.size()), prefix);
}

// See SplitRequestLine; `target` is not empty.
static bool IsTargetForm(std::string_view method, std::string_view target) {
  if (target.find('#') != std::string_view::npos) return false;
  // CONNECT names a host and port, not a path or URL, so any "/" rules the target out.
  if (method == "CONNECT") return target.find('/') == std::string_view::npos && target != "*";
  if (target.front() == '/') return true;
  if (target == "*") return method == "OPTIONS";
  return StartsWithIgnoreCase(target, "http://") || StartsWithIgnoreCase(target, "https://");
}

// Parts found before a failure stay filled in, so a false result can still come with a method or
// target. Two spaces in a row give an empty target and fail.
bool SplitRequestLine(std::string_view line, RequestLineParts& parts) {
  parts = RequestLineParts();
  const std::string_view body = StripLineEnd(line);
  const size_t first = body.find(' ');
  if (first == std::string_view::npos) {
    parts.method = body;
    return false;
  }
  parts.method = body.substr(0, first);
  const std::string_view rest = body.substr(first + 1);
  const size_t second = rest.find(' ');
  if (second == std::string_view::npos) {
    parts.target = rest;
    return false;
  }
  parts.target = rest.substr(0, second);
  // Takes all that is left, so a third space ends up in the version and fails the exact comparison
  // below.
  parts.version = rest.substr(second + 1);

  if (parts.method.empty() || parts.target.empty()) return false;
  for (unsigned char c : parts.method)
    if (!IsTokenChar(c)) return false;
  for (unsigned char c : parts.target)
    if (c <= 0x20 || c == 0x7F) return false;
  return (parts.version == "HTTP/1.1" || parts.version == "HTTP/1.0") && IsTargetForm(parts.method, parts.target);
}

// ---------------------------------------------------------------------------

void HopByHopHeaders::AddConnectionLine(std::string_view line) {
  line = StripLineEnd(line);
  if (!HeaderNameIs(line, "connection")) return;
  http_text::ForEachListElement(HeaderValue(line), [this](std::string_view name) {
    // Obeying this option would drop the length of a body that is still being passed on, and the
    // receiver could no longer tell where it ends.
    if (http_text::EqualsIgnoreCase(name, "content-length")) return;
    // The usual option names a header of the fixed set, which is decided
    // before the named ones are looked at.
    if (http_text::EqualsIgnoreCase(name, "keep-alive")) return;
    std::string lower(name);
    for (char& c : lower) c = http_text::ToLower(c);
    // Names are stored in lower case because this search for duplicates compares exactly.
    if (std::find(named_.begin(), named_.end(), lower) == named_.end())
      named_.push_back(std::move(lower));
  });
}

bool HopByHopHeaders::IsHopByHop(std::string_view lineOrName) const {
  lineOrName = StripLineEnd(lineOrName);
  const size_t colon = lineOrName.find(':');
  const std::string_view name =
      colon == std::string_view::npos ? lineOrName : lineOrName.substr(0, colon);
  using http_text::EqualsIgnoreCase;
  // The keep flags are decided before the named headers, so a header kept by its flag stays even
  // when a Connection line names it.
  if (EqualsIgnoreCase(name, "connection")) return !(keep_ & kKeepConnection);
  if (EqualsIgnoreCase(name, "keep-alive")) return !(keep_ & kKeepKeepAlive);
  if (EqualsIgnoreCase(name, "transfer-encoding")) return !(keep_ & kKeepTransferEncoding);
  if (EqualsIgnoreCase(name, "te") || EqualsIgnoreCase(name, "trailer") ||
      EqualsIgnoreCase(name, "upgrade"))
    return true;
  // Covers the whole family, such as Proxy-Connection and Proxy-Authorization; the size test
  // demands at least one character after the dash.
  if (name.size() > 6 && EqualsIgnoreCase(name.substr(0, 6), "proxy-")) return true;
  for (const std::string& named : named_)
    if (EqualsIgnoreCase(name, named)) return true;
  return false;
}

size_t RemoveHopByHopHeaders(std::vector<std::string>& lines, unsigned keep) {
  HopByHopHeaders hop(keep);
  // Collecting comes before any removal, since a Connection line may stand after the header it
  // names.
  hop.CollectFrom(lines);
  const size_t before = lines.size();
  lines.erase(std::remove_if(lines.begin(), lines.end(),
                             [&hop](const std::string& line) { return hop.IsHopByHop(line); }),
              lines.end());
  return before - lines.size();
}

template <class F>
static void ForEachBlockLine(std::string_view block, F&& f) {
  // Each piece keeps its LF, and a last line without one is handed over as it is: "a\r\nb" gives
  // "a\r\n" and "b". The lines that are kept therefore join up again byte for byte.
  while (!block.empty()) {
    const size_t lf = block.find('\n');
    const size_t end = lf == std::string_view::npos ? block.size() : lf + 1;
    f(block.substr(0, end));
    block.remove_prefix(end);
  }
}

std::string RemoveHopByHopHeaders(std::string_view block, unsigned keep) {
  HopByHopHeaders hop(keep);
  ForEachBlockLine(block, [&hop](std::string_view line) { hop.AddConnectionLine(line); });
  std::string result;
  result.reserve(block.size());
  ForEachBlockLine(block, [&](std::string_view line) {
    if (!hop.IsHopByHop(line)) result.append(line);
  });
  return result;
}

}  // namespace ky
