// The engine's own log line format: the trace line of each request and the
// "! " lines of listener and client events. Dates and times are local, as
// "yyyy-mm-dd hh:mm:ss".
#pragma once

#include <string>
#include <string_view>

#include "engine/log/RequestLogData.h"

namespace ky {

// The client's host name, or its address when names are not resolved ("-").
std::string_view TraceLineClientName(const RequestLogData& data);

// "< HTTP/1.1 GET: /index.html [10.0.0.1 <- 10.0.0.7 - - (2009-11-05 14:03:27)]";
// the content proxy writes the target host right before the path.
std::string FormatTraceLine(const RequestLogData& data, ProxyKind kind);

// "! HTTP reverse proxy server started (<date time>)", "HTTPS" for the
// secure listener, "content proxy" for the other kind.
std::string ListenerStartedLine(ProxyKind kind, bool secure);
// "! HTTP reverse proxy server cannot start. Possible reason: ..."
std::string ListenerCannotStartLine(ProxyKind kind, bool secure);
// "! HTTP server stopped (<date time>)"; screen log only.
std::string ListenerStoppedLine(bool secure);
// "! HTTP - <host name> - <country> disconnected" (also for HTTPS).
std::string ClientDisconnectedLine(std::string_view hostName, std::string_view country);
// "! HTTP <name> (<country>) is refused due to IP/domain/country access
// rules (contact reverseProxy admin for access)". The content proxy's line
// names no client: two blanks stand between "HTTP" and the parenthesis.
std::string ClientRefusedLine(ProxyKind kind, std::string_view clientName, std::string_view country);

// The local date and time now, "yyyy-mm-dd hh:mm:ss".
std::string LogDateTimeNow();

}  // namespace ky
