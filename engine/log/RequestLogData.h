// What a connection knows about one request when it logs it: the connection
// fills this plain record and the log line writers turn it into a W3C record
// (W3CLogLine.h) or a trace line (PellionLogLine.h). Both proxies use it.
//
// The texts are views into the connection's own texts; they only need to
// live for the call that logs the record, so logging copies nothing up front.
#pragma once

#include <cstdint>
#include <string_view>

namespace ky {

// Which proxy writes: decides the product words of the header and of the
// listener event lines, and whether the trace line carries the target host.
enum class ProxyKind { ReverseProxy, ContentProxy };

struct RequestLogData {
  // The client as recorded when the connection was accepted.
  std::string_view ClientAddress;  // c-ip
  std::string_view ClientPort;     // c-port
  // "-" when names are not resolved; the trace line then shows the address.
  std::string_view ClientHostName;
  // "-" when the listener's country list is off.
  std::string_view ClientCountry;
  // The local address the client connected to.
  std::string_view LocalAddress;

  // Empty when the request named no user: logged as "Guest".
  std::string_view UserName;     // cs-username
  std::string_view TargetHost;   // s-sitename: the host the request addressed
  std::string_view ServerName;   // s-computername: the site's or instance's name
  std::string_view BackendHost;  // s-ip: back end (reverse) or URL host (content)
  std::string_view BackendPort;  // s-port
  std::string_view Method;       // cs-method, as received
  std::string_view Path;         // cs-uri-stem
  std::string_view Query;        // cs-uri-query, without "?"
  std::string_view Status;       // sc-status: the three digits sent
  int64_t BytesSent = 0;         // sc-bytes
  int64_t BytesReceived = 0;     // cs-bytes: request body bytes
  // NowMonotonicMs() when the request started; time-taken runs to the
  // moment the record is written.
  uint64_t RequestStartTick = 0;
  std::string_view Version;    // cs-version, such as HTTP/1.1
  std::string_view HostHeader;  // cs-host
  std::string_view UserAgent;   // cs(User-Agent)
  std::string_view Cookie;      // cs(Cookie), as the intake keeps it
  std::string_view Referer;     // cs(Referer)

  // A client refused at connection has sent no request, and a pooled
  // connection still holds its previous client's request: keep only what
  // belongs to this client and this listener, and mark the refusal.
  void ClearForRefusal() {
    RequestLogData cleared;
    cleared.ClientAddress = ClientAddress;
    cleared.ClientPort = ClientPort;
    cleared.ClientHostName = ClientHostName;
    cleared.ClientCountry = ClientCountry;
    cleared.LocalAddress = LocalAddress;
    cleared.ServerName = ServerName;
    cleared.RequestStartTick = RequestStartTick;
    cleared.TargetHost = "*://Default";
    cleared.Status = "403";
    *this = cleared;
  }
};

}  // namespace ky
