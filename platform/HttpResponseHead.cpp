/*
 * Turns the bytes of an HTTP/1.x answer head into stored lines, a status code and a decision on
 * how the body ends. Feed cuts the input at LF and hands each whole line to TakeLine, which strips
 * the CR and passes it on to ParseStatusLine, ReadHeader or, for the empty line, Finish.
 * ReadHeader gathers facts about lengths, codings and Connection tokens; Finish weighs them once
 * the head is whole, so framing and reuse mean nothing earlier. An error stops parsing until a
 * reset, while a doubt lets the answer through but rules out reuse of the connection.
 */
#include "platform/HttpResponseHead.h"

#include "platform/HttpText.h"
#include "platform/SysUtils.h"

namespace ky {

using http_text::EqualsIgnoreCase;

void ResponseHeadParser::Reset(std::string_view requestMethod) {
  headRequest_ = EqualsIgnoreCase(requestMethod, "HEAD");
  connectRequest_ = EqualsIgnoreCase(requestMethod, "CONNECT");
  ResetForNextHead();
}

// Assigning a fresh parser puts the fields back to their defaults, so a field added later is reset
// without a change here. What must outlive that is carried around the assignment: limits, emptied
// buffers and the two request flags. Without the flags, a 200 that follows a 100 to a HEAD request
// would be given a body.
void ResponseHeadParser::ResetForNextHead() {
  // Keep the buffers' capacity: the client parses one head per request.
  std::string buffer = std::move(buffer_);
  std::vector<std::pair<size_t, size_t>> lines = std::move(lines_);
  buffer.clear();
  lines.clear();
  const bool head = headRequest_;
  const bool connect = connectRequest_;
  *this = ResponseHeadParser(limits_);
  buffer_ = std::move(buffer);
  lines_ = std::move(lines);
  headRequest_ = head;
  connectRequest_ = connect;
}

// Only the view is stored, so callers must pass string literals or other text that outlives the
// parser.
ResponseHeadParser::Status ResponseHeadParser::Fail(std::string_view text) {
  status_ = Status::Error;
  error_ = text;
  return status_;
}

std::string_view ResponseHeadParser::Line(size_t index) const {
  if (index >= lines_.size()) return {};
  return std::string_view(buffer_).substr(lines_[index].first, lines_[index].second);
}

std::string_view ResponseHeadParser::Value(std::string_view name) const {
  // Index 0 is the status line; a colon in its reason phrase must not make it pass for a header.
  for (size_t i = 1; i < lines_.size(); ++i) {
    const std::string_view line = Line(i);
    if (HeaderNameIs(line, name)) return HeaderValue(line);
  }
  return {};
}

std::string_view ResponseHeadParser::Reason() const {
  const std::string_view line = Line(0);
  // In "HTTP/1.1 200 OK" the reason starts at offset 13: 8 bytes of version, a space, 3 digits and
  // a space come first.
  return line.size() > 13 ? line.substr(13) : std::string_view();
}

bool ResponseHeadParser::Reusable() const {
  if (status_ != Status::Complete || !keepAlive_ || FramingDoubt()) return false;
  // A 101 and a 2xx to CONNECT get BodyFraming::None from Finish, just like a 204, so each needs
  // its own test here.
  if (framing_ == BodyFraming::UntilClose || statusCode_ == 101) return false;
  return !(connectRequest_ && statusCode_ >= 200 && statusCode_ < 300);
}

ResponseHeadParser::Status ResponseHeadParser::Feed(std::string_view input, size_t& consumed) {
  consumed = 0;
  while (status_ == Status::NeedMore && consumed < input.size()) {
    const std::string_view rest = input.substr(consumed);
    const size_t lf = rest.find('\n');
    const size_t take = lf == std::string_view::npos ? rest.size() : lf + 1;
    consumed += take;
    headBytes_ += take;
    if (headBytes_ > limits_.maxHeadBytes) return Fail("answer head too large");
    // The LF counts towards headBytes_ but is not stored. A line split over two calls simply grows
    // in buffer_ from lineStart_ on.
    buffer_.append(rest.data(), lf == std::string_view::npos ? take : lf);
    // One byte of slack for the CR of a CR LF not yet seen whole.
    if (buffer_.size() - lineStart_ > limits_.maxLineBytes + 1) return Fail("answer header line too long");
    if (lf != std::string_view::npos) TakeLine(lineStart_, buffer_.size());
  }
  return status_;
}

ResponseHeadParser::Status ResponseHeadParser::TakeLine(size_t start, size_t end) {
  if (end > start && buffer_[end - 1] == '\r') {
    buffer_.pop_back();
    --end;
  }
  if (end - start > limits_.maxLineBytes) return Fail("answer header line too long");
  // This view points into buffer_, so nothing may append to the buffer until ReadHeader has
  // returned.
  const std::string_view line = std::string_view(buffer_).substr(start, end - start);
  if (FindFirstOf(line, std::string_view("\0\r", 2)) != std::string_view::npos) {
    for (char c : line) {
      if (c == '\0') return Fail("NUL in answer head");
      if (c == '\r') return Fail("bare CR in answer head");
    }
  }
  // An empty first line goes to ParseStatusLine and is refused as malformed; an empty line ends
  // the head only after a status line.
  if (lines_.empty()) {
    if (!ParseStatusLine(line)) return status_;
  } else if (line.empty()) {
    Finish();
    return status_;
  }
  if (lines_.size() >= limits_.maxLines) return Fail("too many answer header lines");
  lines_.emplace_back(start, end - start);
  lineStart_ = end;
  return lines_.size() == 1 ? status_ : ReadHeader(line);
}

static bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool ResponseHeadParser::ParseStatusLine(std::string_view line) {
  // "HTTP/" DIGIT "." DIGIT SP 3DIGIT [ SP reason ]
  if (line.size() < 12 || line.substr(0, 5) != "HTTP/" || !IsDigit(line[5]) || line[6] != '.' ||
      !IsDigit(line[7]) || line[8] != ' ' || !IsDigit(line[9]) || !IsDigit(line[10]) ||
      !IsDigit(line[11]) || (line.size() > 12 && line[12] != ' ')) {
    Fail("malformed status line");
    return false;
  }
  if (line[5] != '1') {
    Fail("unsupported HTTP version");
    return false;
  }
  http10_ = line[7] == '0';
  const int code = (line[9] - '0') * 100 + (line[10] - '0') * 10 + (line[11] - '0');
  if (code < 100) {
    Fail("malformed status line");
    return false;
  }
  statusCode_ = code;
  return true;
}

// TakeLine sends empty lines to Finish, so line[0] exists here.
ResponseHeadParser::Status ResponseHeadParser::ReadHeader(std::string_view line) {
  if (line[0] == ' ' || line[0] == '\t') {
    // A fold continues the previous value; for a framing header we cannot
    // tell where the body ends, elsewhere it only forbids reuse.
    if (lastHeader_ == LastHeader::Framing) return Fail("folded framing header");
    doubt_ = "folded header line";
    return status_;
  }
  lastHeader_ = LastHeader::Other;
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos) return status_;  // kept, not read
  const std::string_view name = line.substr(0, colon);
  if (FindFirstOf(name, " \t") != std::string_view::npos) {
    const std::string_view trimmed = http_text::TrimBlanks(name);
    if (EqualsIgnoreCase(trimmed, "content-length") || EqualsIgnoreCase(trimmed, "transfer-encoding"))
      return Fail("whitespace before ':' in a framing header");
    return status_;
  }
  const std::string_view value = http_text::TrimBlanks(line.substr(colon + 1));
  if (EqualsIgnoreCase(name, "content-length")) {
    lastHeader_ = LastHeader::Framing;
    const int64_t length = ParseContentLength(value);
    if (length < 0) return Fail("non-numeric Content-Length");
    // "5" followed by "5" passes with a doubt; "5" followed by "6" is an error, since the two name
    // different ends of the body.
    if (contentLengthSeen_) {
      if (contentLength_ != static_cast<uint64_t>(length)) return Fail("differing Content-Length");
      doubt_ = "repeated Content-Length";
    }
    contentLengthSeen_ = true;
    contentLength_ = static_cast<uint64_t>(length);
  } else if (EqualsIgnoreCase(name, "transfer-encoding")) {
    lastHeader_ = LastHeader::Framing;
    transferEncodingSeen_ = true;
    http_text::ForEachListElement(value, [this](std::string_view coding) {
      // The flag follows the last element over all such lines: "gzip, chunked" leaves it true with
      // a count of 1, and a later line "gzip" turns it false again.
      chunkedLast_ = EqualsIgnoreCase(coding, "chunked");
      if (chunkedLast_) ++chunkedCount_;
    });
  } else if (EqualsIgnoreCase(name, "connection")) {
    if (HasToken(value, "close")) closeToken_ = true;
    if (HasToken(value, "keep-alive")) keepAliveToken_ = true;
  }
  return status_;
}

void ResponseHeadParser::Finish() {
  keepAlive_ = http10_ ? keepAliveToken_ && !closeToken_ : !closeToken_;
  if (contentLengthSeen_ && transferEncodingSeen_) doubt_ = "Content-Length with Transfer-Encoding";
  // The cases run from strongest to weakest. A 304 with "Content-Length: 500" has no body, so
  // status and method come before the headers, and a transfer coding comes before a length.
  if (statusCode_ < 200 || statusCode_ == 204 || statusCode_ == 304 || headRequest_) {
    framing_ = BodyFraming::None;
  } else if (connectRequest_ && statusCode_ < 300) {
    framing_ = BodyFraming::None;  // the tunnel starts after the head
  } else if (transferEncodingSeen_) {
    if (http10_) {
      framing_ = BodyFraming::UntilClose;
      doubt_ = "Transfer-Encoding in an HTTP/1.0 answer";
    } else if (chunkedLast_ && chunkedCount_ > 1) {
      Fail("chunked applied more than once");
      // Leaving here keeps the Error status, which the last line of the method would overwrite
      // with Complete.
      return;
    } else {
      // Without a final chunked the body runs to the close.
      framing_ = chunkedLast_ ? BodyFraming::Chunked : BodyFraming::UntilClose;
    }
  } else if (contentLengthSeen_) {
    framing_ = BodyFraming::Length;
  } else {
    framing_ = BodyFraming::UntilClose;
  }
  status_ = Status::Complete;
}

}  // namespace ky
