/*
 * Builds the engine's trace and event texts, each as one finished string without a line end, by
 * appending fixed words and the caller's values in print order. The small helpers in the unnamed
 * namespace turn the proxy kind and the secure flag into words, so the listener and refusal lines
 * share one wording. Lines that carry a time get it from LogDateTimeNow at the moment they are
 * built, not from the request record. No state is kept between calls.
 */
#include "engine/log/PellionLogLine.h"

#include "common/TextRoutines.h"
#include "platform/DateTime.h"

namespace ky {

namespace {

std::string_view ProductWords(ProxyKind kind) {
  return kind == ProxyKind::ContentProxy ? "content proxy" : "reverse proxy";
}

// The one-word form for the "contact ... admin" and "already used by" texts; ProductWords gives
// the two-word form for the start lines.
std::string_view AdminWord(ProxyKind kind) {
  return kind == ProxyKind::ContentProxy ? "contentProxy" : "reverseProxy";
}

std::string_view SchemeWord(bool secure) { return secure ? "HTTPS" : "HTTP"; }

}  // namespace

std::string LogDateTimeNow() {
  // The clock is read once and both halves are formatted from it. Two readings around midnight
  // could join the old date to the new time, a full day off.
  const TDateTime now = Now();
  return FormatDate(now) + " " + FormatTime(now);
}

std::string_view TraceLineClientName(const RequestLogData& data) {
  // The result is a view into the texts behind `data` and must not outlive them. Only an exact "-"
  // selects the address; an empty host name is returned as it is.
  return data.ClientHostName == "-" ? data.ClientAddress : data.ClientHostName;
}

std::string FormatTraceLine(const RequestLogData& data, ProxyKind kind) {
  std::string line;
  line.reserve(128);
  line += "< ";
  line += data.Version;
  line += ' ';
  line += data.Method;
  line += ": ";
  // No separator is added, so the host runs straight into the path; the reverse proxy's line goes
  // from ": " directly to the path.
  if (kind == ProxyKind::ContentProxy) line += data.TargetHost;
  line += CopyText(data.Path);
  line += " [";
  line += data.LocalAddress;
  line += " <- ";
  line += TraceLineClientName(data);
  line += " - ";
  line += data.ClientCountry;
  line += " (";
  line += LogDateTimeNow();
  line += ")]";
  return line;
}

std::string ListenerStartedLine(ProxyKind kind, bool secure) {
  std::string line = "! ";
  line += SchemeWord(secure);
  line += ' ';
  line += ProductWords(kind);
  line += " server started (";
  line += LogDateTimeNow();
  line += ')';
  return line;
}

// Unlike the started and stopped lines, this one carries no time.
std::string ListenerCannotStartLine(ProxyKind kind, bool secure) {
  std::string line = "! ";
  line += SchemeWord(secure);
  line += ' ';
  line += ProductWords(kind);
  line += " server cannot start. Possible reason: the listening port is already used by some other program/";
  line += AdminWord(kind);
  line += '!';
  return line;
}

std::string ListenerStoppedLine(bool secure) {
  std::string line = "! ";
  line += SchemeWord(secure);
  line += " server stopped (";
  line += LogDateTimeNow();
  line += ')';
  return line;
}

std::string ClientDisconnectedLine(std::string_view hostName, std::string_view country) {
  std::string line = "! HTTP - ";
  line += hostName;
  line += " - ";
  line += country;
  line += " disconnected";
  return line;
}

std::string ClientRefusedLine(ProxyKind kind, std::string_view clientName, std::string_view country) {
  std::string line = "! HTTP ";
  // With the name left out, the blank after "HTTP" meets the one before "(", which gives the
  // content proxy's two blanks.
  if (kind == ProxyKind::ReverseProxy) line += clientName;
  line += " (";
  line += country;
  line += ") is refused due to IP/domain/country access rules (contact ";
  line += AdminWord(kind);
  line += " admin for access)";
  return line;
}

}  // namespace ky
