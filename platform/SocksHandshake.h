// Handshakes that open a tunnel through a proxy before the real exchange:
// SOCKS 5 (no authentication or user name and password), SOCKS 4A (by
// name), SOCKS 4 (IPv4 address) and an HTTP proxy's CONNECT. Pure state
// machines: the caller sends TakeOutput() and feeds what the proxy answers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/HttpResponseHead.h"

namespace ky {

enum class HandshakeStatus { NeedMore, Done, Error };

enum class SocksLevel { Socks5, Socks4A, Socks4 };
// The HTTP client's SocksLevel texts "5", "4A" (or "4a") and "4".
std::optional<SocksLevel> SocksLevelFromText(std::string_view text);

class SocksHandshake {
 public:
  // host: a name, a dotted IPv4 address or an IPv6 address (brackets
  // allowed). SOCKS 4 takes only an IPv4 address (resolve names first);
  // SOCKS 4A sends a name, or an IPv4 address as SOCKS 4 does. A user name
  // makes SOCKS 5 offer RFC 1929 authentication besides none, and is the
  // user id of SOCKS 4 and 4A.
  SocksHandshake(SocksLevel level, std::string host, uint16_t port, std::string user = {},
                 std::string password = {});

  // Checks the target and queues the first message. Error when the target
  // cannot be carried (SOCKS 4 with a name, a name over 255 bytes, ...).
  HandshakeStatus Start();
  // The bytes to send now (moved out; empty when nothing is due).
  std::string TakeOutput() { return std::move(output_); }
  // Takes the proxy's answer bytes. consumed = bytes taken; after Done
  // the rest already belongs to the tunnel.
  HandshakeStatus Feed(std::string_view input, size_t& consumed);

  HandshakeStatus GetStatus() const { return status_; }
  const std::string& ErrorText() const { return error_; }

 private:
  enum class Step {
    NotStarted, Socks5Method, Socks5Auth, Socks5ReplyCode, Socks5ReplyHead, Socks5ReplyRest,
    Socks4Reply, Finished,
  };
  HandshakeStatus Fail(std::string text);
  void QueueSocks5Connect();
  HandshakeStatus Advance();  // a whole message of received_ is in

  SocksLevel level_;
  std::string host_;
  uint16_t port_;
  std::string user_;
  std::string password_;
  HandshakeStatus status_ = HandshakeStatus::NeedMore;
  Step step_ = Step::NotStarted;
  std::string error_;
  std::string output_;
  std::string received_;
  size_t need_ = 0;  // bytes of the current message
};

// "CONNECT host:port HTTP/1.1" with its Host line, the extra header lines
// (e.g. "Proxy-Authorization: Basic ...", without line ends) and the empty
// line. IPv6 addresses are bracketed. Empty when the host is empty or holds
// a blank or control byte, or an extra line holds CR, LF or NUL.
std::string BuildConnectRequest(std::string_view host, uint16_t port,
                                const std::vector<std::string>& extraLines = {});

// The CONNECT exchange with an HTTP proxy: the request, then the proxy's
// answer head up to its empty line; a 2xx answer opens the tunnel.
class HttpConnectHandshake {
 public:
  HttpConnectHandshake(std::string host, uint16_t port, std::vector<std::string> extraLines = {});

  HandshakeStatus Start();
  std::string TakeOutput() { return std::move(output_); }
  HandshakeStatus Feed(std::string_view input, size_t& consumed);

  HandshakeStatus GetStatus() const { return status_; }
  const std::string& ErrorText() const { return error_; }
  // The proxy's answer (status code, header lines) as far as it was read.
  const ResponseHeadParser& Answer() const { return answer_; }

 private:
  HandshakeStatus Fail(std::string text);

  std::string host_;
  uint16_t port_;
  std::vector<std::string> extraLines_;
  HandshakeStatus status_ = HandshakeStatus::NeedMore;
  bool started_ = false;
  std::string error_;
  std::string output_;
  ResponseHeadParser answer_;
};

}  // namespace ky
