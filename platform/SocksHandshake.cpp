/*
 * Builds the requests that ask a SOCKS or HTTP proxy for a tunnel and parses its answers piece by
 * piece, however the bytes are split. Start must come before Feed: it checks the target, queues
 * the first message and sets what answer to expect. In the SOCKS class, Feed collects exactly
 * need_ bytes in received_, then Advance judges them and picks the next step, sometimes queueing
 * another message. The HTTP class leaves the parsing to a ResponseHeadParser and judges the status
 * code. Both stop taking input once their status leaves NeedMore.
 */
#include "platform/SocksHandshake.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

#include "platform/HttpText.h"

namespace ky {

// Only these exact spellings match; other text, the empty one included, gives nullopt rather than
// a default level.
std::optional<SocksLevel> SocksLevelFromText(std::string_view text) {
  if (text == "5") return SocksLevel::Socks5;
  if (text == "4A" || text == "4a") return SocksLevel::Socks4A;
  if (text == "4") return SocksLevel::Socks4;
  return std::nullopt;
}

namespace {

// The form in which a target goes on the wire. IPv4 fills the first 4 of the bytes and IPv6 all
// 16, in network order, so they can be appended to a message as they are.
struct HostAddress {
  enum Kind { Name, IPv4, IPv6 } kind = Name;
  unsigned char bytes[16] = {};
  std::string_view name;
};

HostAddress ClassifyHost(std::string_view host) {
  HostAddress result;
  result.name = host;
  std::string text(host);
  if (inet_pton(AF_INET, text.c_str(), result.bytes) == 1) {
    result.kind = HostAddress::IPv4;
    return result;
  }
  if (text.size() >= 2 && text.front() == '[' && text.back() == ']') text = text.substr(1, text.size() - 2);
  if (inet_pton(AF_INET6, text.c_str(), result.bytes) == 1) result.kind = HostAddress::IPv6;
  return result;
}

// Network order, high byte first: port 8080 (0x1F90) becomes the bytes 0x1F, 0x90.
void AppendPort(std::string& out, uint16_t port) {
  out.push_back(static_cast<char>(port >> 8));
  out.push_back(static_cast<char>(port & 0xFF));
}

std::string Socks5ReplyText(unsigned char code) {
  switch (code) {
    case 1: return "SOCKS server failure";
    case 2: return "SOCKS connection not allowed by ruleset";
    case 3: return "SOCKS network unreachable";
    case 4: return "SOCKS host unreachable";
    case 5: return "SOCKS connection refused";
    case 6: return "SOCKS TTL expired";
    case 7: return "SOCKS command not supported";
    case 8: return "SOCKS address type not supported";
    default: return "SOCKS error " + std::to_string(code);
  }
}

std::string Socks4ReplyText(unsigned char code) {
  switch (code) {
    case 91: return "SOCKS request rejected or failed";
    case 92: return "SOCKS server cannot reach the client's identd";
    case 93: return "SOCKS user id not confirmed by identd";
    default: return "SOCKS error " + std::to_string(code);
  }
}

}  // namespace

SocksHandshake::SocksHandshake(SocksLevel level, std::string host, uint16_t port, std::string user,
                               std::string password)
    : level_(level), host_(std::move(host)), port_(port), user_(std::move(user)),
      password_(std::move(password)) {}

// Ends the exchange for good: with the step at Finished a later Start only returns the error, and
// Feed takes no more bytes.
HandshakeStatus SocksHandshake::Fail(std::string text) {
  status_ = HandshakeStatus::Error;
  step_ = Step::Finished;
  error_ = std::move(text);
  return status_;
}

// Every check runs before anything is queued, so a refused target leaves no output to send. A
// second call returns the current status and queues nothing.
HandshakeStatus SocksHandshake::Start() {
  if (step_ != Step::NotStarted) return status_;
  if (port_ == 0) return Fail("SOCKS target port 0");
  if (host_.empty()) return Fail("SOCKS target host empty");
  // SOCKS 4A ends the name with a NUL, so one inside it would cut the name short and turn the rest
  // into stray bytes.
  if (host_.find('\0') != std::string::npos) return Fail("NUL in SOCKS target host");
  const HostAddress address = ClassifyHost(host_);
  if (level_ == SocksLevel::Socks5) {
    // SOCKS 5 gives the lengths of name, user and password in one byte each, hence the limit of
    // 255.
    if (address.kind == HostAddress::Name && host_.size() > 255) return Fail("SOCKS target host name too long");
    if (user_.size() > 255 || password_.size() > 255) return Fail("SOCKS user name or password too long");
    output_.assign({5, 1, 0});
    // Method 2 (user name and password) is offered only with a user name; a password alone still
    // offers just method 0.
    if (!user_.empty()) output_.assign({5, 2, 0, 2});
    step_ = Step::Socks5Method;
    need_ = 2;
    return status_;
  }
  // SOCKS 4 and 4A
  if (user_.find('\0') != std::string::npos) return Fail("NUL in SOCKS user id");
  if (address.kind == HostAddress::IPv6) return Fail("SOCKS 4 cannot carry an IPv6 address");
  if (address.kind == HostAddress::Name && level_ == SocksLevel::Socks4)
    return Fail("SOCKS 4 needs an IPv4 address");
  if (host_.size() > 255) return Fail("SOCKS target host name too long");
  output_.assign({4, 1});
  AppendPort(output_, port_);
  if (address.kind == HostAddress::IPv4) {
    output_.append(reinterpret_cast<const char*>(address.bytes), 4);
  } else {
    output_.append({0, 0, 0, 1});  // 0.0.0.x: the name follows the user id
  }
  output_.append(user_);
  output_.push_back('\0');
  if (address.kind == HostAddress::Name) {
    output_.append(host_);
    output_.push_back('\0');
  }
  step_ = Step::Socks4Reply;
  need_ = 8;
  return status_;
}

// Reached from two steps: straight after the method choice when the proxy wants no authentication,
// or after the password was accepted.
void SocksHandshake::QueueSocks5Connect() {
  // Appended: the caller may not have taken the previous message yet.
  const HostAddress address = ClassifyHost(host_);
  output_.append({5, 1, 0});
  if (address.kind == HostAddress::IPv4) {
    output_.push_back(1);
    output_.append(reinterpret_cast<const char*>(address.bytes), 4);
  } else if (address.kind == HostAddress::IPv6) {
    output_.push_back(4);
    output_.append(reinterpret_cast<const char*>(address.bytes), 16);
  } else {
    output_.push_back(3);
    // The length fits one byte because Start refused longer names.
    output_.push_back(static_cast<char>(host_.size()));
    output_.append(host_);
  }
  AppendPort(output_, port_);
  step_ = Step::Socks5ReplyCode;
  need_ = 2;  // version and reply code: a refusal may end right there
}

// Never takes more than the current message lacks, so bytes that follow the last reply stay with
// the caller. One call may pass through several steps when the input holds several messages.
HandshakeStatus SocksHandshake::Feed(std::string_view input, size_t& consumed) {
  consumed = 0;
  if (step_ == Step::NotStarted) return Fail("SOCKS answer before the request");
  while (status_ == HandshakeStatus::NeedMore && consumed < input.size()) {
    // Cannot underflow: received_ is cleared between messages, and where it is kept, need_ grows
    // past its size (from 2 to 5, then to at least 7).
    const size_t take = std::min(need_ - received_.size(), input.size() - consumed);
    received_.append(input.data() + consumed, take);
    consumed += take;
    if (received_.size() == need_) Advance();
  }
  return status_;
}

// Cases that break drop the finished message; those that return NeedMore keep it, because the next
// step reads on in the same reply.
HandshakeStatus SocksHandshake::Advance() {
  // A plain char may be signed: without the cast 0xFF would not compare equal, and a length above
  // 127 would turn negative.
  const auto byte = [this](size_t i) { return static_cast<unsigned char>(received_[i]); };
  switch (step_) {
    case Step::Socks5Method:
      if (byte(0) != 5) return Fail("not a SOCKS 5 server");
      if (byte(1) == 0) {
        QueueSocks5Connect();
      } else if (byte(1) == 2 && !user_.empty()) {
        // The lengths precede the texts: a 3-byte user and a 4-byte password make 1 + 1 + 3 + 1 +
        // 4 = 10 bytes.
        output_.append({1, static_cast<char>(user_.size())});
        output_.append(user_);
        output_.push_back(static_cast<char>(password_.size()));
        output_.append(password_);
        step_ = Step::Socks5Auth;
        need_ = 2;
      } else if (byte(1) == 0xFF) {
        return Fail("SOCKS server accepts none of our authentication methods");
      } else {
        return Fail("SOCKS server chose a method we did not offer");
      }
      break;
    case Step::Socks5Auth:
      if (byte(0) != 1) return Fail("bad SOCKS authentication answer");
      if (byte(1) != 0) return Fail("SOCKS authentication failed");
      QueueSocks5Connect();
      break;
    case Step::Socks5ReplyCode:
      if (byte(0) != 5) return Fail("bad SOCKS 5 reply");
      if (byte(1) != 0) return Fail(Socks5ReplyText(byte(1)));
      step_ = Step::Socks5ReplyHead;
      need_ = 5;  // up to the first byte of the bound address
      return status_;
    case Step::Socks5ReplyHead:
      // version, reply, reserved, address type, then the bound address
      // and port, which we read past.
      if (byte(3) == 1) {
        need_ = 4 + 4 + 2;
      } else if (byte(3) == 4) {
        need_ = 4 + 16 + 2;
      } else if (byte(3) == 3) {
        // For a name, byte 4 is its length: 9 gives 4 + 1 + 9 + 2 = 16 bytes in all.
        need_ = 4 + 1 + byte(4) + 2;
      } else {
        return Fail("bad address type in SOCKS 5 reply");
      }
      step_ = Step::Socks5ReplyRest;
      return status_;  // received_ stays: need_ counts from its start
    case Step::Socks5ReplyRest:
      step_ = Step::Finished;
      status_ = HandshakeStatus::Done;
      break;
    case Step::Socks4Reply:
      if (byte(0) != 0) return Fail("bad SOCKS 4 reply");
      // 90 means granted. The address and port in the other six bytes are not looked at.
      if (byte(1) != 90) return Fail(Socks4ReplyText(byte(1)));
      step_ = Step::Finished;
      status_ = HandshakeStatus::Done;
      break;
    case Step::NotStarted:
    case Step::Finished:
      break;
  }
  received_.clear();
  return status_;
}

// ---------------------------------------------------------------------------

static bool IsSafeHostText(std::string_view host) {
  if (host.empty()) return false;
  for (unsigned char c : host)
    if (c <= 0x20 || c == 0x7F) return false;
  return true;
}

// An empty result can only mean a refusal, which Start turns into an error.
std::string BuildConnectRequest(std::string_view host, uint16_t port,
                                const std::vector<std::string>& extraLines) {
  if (!IsSafeHostText(host)) return {};
  // The explicit length 3 makes the NUL part of the set searched for; without it the literal would
  // end there.
  for (const std::string& line : extraLines)
    if (line.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) return {};
  std::string authority;
  // A colon without an opening bracket is taken for IPv6: "::1" with port 443 becomes "[::1]:443",
  // keeping the port distinct.
  const bool bareIPv6 = host.find(':') != std::string_view::npos && host.front() != '[';
  if (bareIPv6) authority.push_back('[');
  authority.append(host);
  if (bareIPv6) authority.push_back(']');
  authority.push_back(':');
  authority.append(std::to_string(port));

  std::string request = "CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n";
  for (const std::string& line : extraLines) request.append(line).append("\r\n");
  request.append("\r\n");
  return request;
}

HttpConnectHandshake::HttpConnectHandshake(std::string host, uint16_t port,
                                           std::vector<std::string> extraLines)
    : host_(std::move(host)), port_(port), extraLines_(std::move(extraLines)) {}

HandshakeStatus HttpConnectHandshake::Fail(std::string text) {
  status_ = HandshakeStatus::Error;
  error_ = std::move(text);
  return status_;
}

HandshakeStatus HttpConnectHandshake::Start() {
  if (started_) return status_;
  started_ = true;
  if (port_ == 0) return Fail("CONNECT target port 0");
  output_ = BuildConnectRequest(host_, port_, extraLines_);
  if (output_.empty()) return Fail("CONNECT target cannot be written");
  // The parser is told the method because a 2xx answer to CONNECT has no body: what follows the
  // head is tunnel data.
  answer_.Reset("CONNECT");
  return status_;
}

// Passes the parser only what is not yet consumed, and adds up what it took, so that after Done
// the caller knows where the tunnel's bytes begin.
HandshakeStatus HttpConnectHandshake::Feed(std::string_view input, size_t& consumed) {
  consumed = 0;
  if (!started_) return Fail("proxy answer before the request");
  while (status_ == HandshakeStatus::NeedMore && consumed < input.size()) {
    size_t taken = 0;
    const auto head = answer_.Feed(input.substr(consumed), taken);
    consumed += taken;
    if (head == ResponseHeadParser::Status::Error)
      return Fail("bad answer from HTTP proxy: " + std::string(answer_.ErrorText()));
    if (head != ResponseHeadParser::Status::Complete) break;
    // An interim answer precedes the real one, possibly in the same input, so the loop goes on
    // with a fresh head.
    if (answer_.IsInterim()) {
      answer_.ResetForNextHead();
      continue;
    }
    const int code = answer_.StatusCode();
    if (code < 200 || code > 299)
      return Fail("HTTP proxy refused the tunnel: " + std::string(answer_.Line(0)));
    status_ = HandshakeStatus::Done;
  }
  return status_;
}

}  // namespace ky
