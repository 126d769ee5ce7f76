/*
 * Converts between "*"-separated record texts and structs, in both directions. Parsers consume one
 * working copy from front to back, so the order of their statements is the field order and has to
 * match the writer of the same record. Numbers pass a strict decimal check before conversion, and
 * anything else takes the field's default. Server lines and redirect lines share the code for
 * their host, port and path head, while server keys go through ParseURL.
 */
#include "common/RecordTexts.h"

#include "common/Kystring.h"
#include "common/TextRoutines.h"
#include "platform/SysUtils.h"

namespace ky {

namespace {

// Decimal only (optional blanks and sign, then digits): the record texts
// never carry hex, so "0x10" is no number here.
bool IsDecimal(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  // Refuses the empty text, blanks alone and a lone sign, which the digit loop would let through.
  if (i == text.size()) return false;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  return true;
}

uint32_t ReadUnsigned(std::string_view text, uint32_t fallback) {
  // A ping of "Untested" fails the check and so reads as the fallback.
  return IsDecimal(text) ? StrToUIntDef(text, fallback) : fallback;
}

int32_t ReadInteger(std::string_view text, int32_t fallback) {
  return IsDecimal(text) ? StrToIntDef(text, fallback) : fallback;
}

bool IsYes(std::string_view text) { return SameText(text, "Yes"); }

const char* YesNo(bool value) { return value ? "Yes" : "No"; }

// The next "*"-field; the last field repeats once the separators run out.
std::string NextField(std::string& rest) { return FetchToken(rest, "*", false); }

// host ":" port "/" path "*" — the head shared by server and redirect lines.
void ReadHostPortPath(std::string& rest, std::string& host, std::string& port, std::string& path) {
  host = FetchToken(rest, ":", false);
  port = FetchToken(rest, "/", false);
  path = FetchToken(rest, "*", false);
  // The "/" after the port was used up as a separator, so "h:80/x" leaves "x" here and gets its
  // slash back. Later slashes stay in the path.
  EnsureLeadingSlash(path);
}

}  // namespace

// The fields are positional: ConnectionOptionsText must list them in this same order. PassPhrase
// is read last although the struct declares it earlier.
void ParseConnectionOptions(HTTPClientConnectionOptions& options, std::string_view text) {
  std::string rest(text);
  options.UseSsl = IsYes(NextField(rest));
  options.CertFile = NextField(rest);
  options.PrivKeyFile = NextField(rest);
  options.VerifyPeer = ReadInteger(NextField(rest), 0) != 0;
  options.CAFile = NextField(rest);
  // An empty CA file therefore does not survive a round trip: it is written as an empty field and
  // comes back as kDefaultCAFile.
  if (options.CAFile.empty()) options.CAFile = kDefaultCAFile;
  options.UseSocks = ReadInteger(NextField(rest), 0) != 0;
  options.SocksServer = NextField(rest);
  options.SocksPort = NextField(rest);
  options.SocksLevel = ReadInteger(NextField(rest), 0);
  options.UseProxy = ReadInteger(NextField(rest), 0) != 0;
  options.ProxyHttpVersion = NextField(rest);
  options.ProxyHost = NextField(rest);
  options.ProxyPort = NextField(rest);
  options.PassPhrase = NextField(rest);
}

std::string ConnectionOptionsText(const HTTPClientConnectionOptions& options) {
  std::string out;
  // Adds the separator by looking at whether `out` already has text, so empty values after the
  // first still keep their place between two "*".
  auto field = [&out](std::string_view value) {
    if (!out.empty()) out += '*';
    out += value;
  };
  // The first field is never empty, so the separator test above is exact.
  field(YesNo(options.UseSsl));
  field(options.CertFile);
  field(options.PrivKeyFile);
  field(options.VerifyPeer ? "1" : "0");
  field(options.CAFile);
  field(options.UseSocks ? "1" : "0");
  field(options.SocksServer);
  field(options.SocksPort);
  field(IntToStr(options.SocksLevel));
  field(options.UseProxy ? "1" : "0");
  field(options.ProxyHttpVersion);
  field(options.ProxyHost);
  field(options.ProxyPort);
  field(options.PassPhrase);
  return out;
}

ServerLine ParseServerLine(std::string_view line) {
  ServerLine server;
  std::string rest(line);
  ReadHostPortPath(rest, server.Host, server.Port, server.Path);
  server.Capacity = ReadUnsigned(NextField(rest), kDefaultServerCapacity);
  server.Ping = ReadUnsigned(NextField(rest), kPingNotMeasured);
  server.MaxConnections = ReadUnsigned(NextField(rest), kDefaultMaxConnections);
  server.CurrentConnections = ReadUnsigned(NextField(rest), 0);
  server.Failures = ReadUnsigned(NextField(rest), 0);
  // Reads what is left rather than a further field. A saved line has no TLS field: its last text,
  // the failure count, was not consumed and is seen again here, and a count such as "0" is not
  // "Yes", so Tls stays false.
  server.Tls = IsYes(rest);
  return server;
}

namespace {

// The colon is put in here and JoinUrlPath supplies a missing "/": "h", "80" and "x" give
// "h:80/x", the head that ReadHostPortPath takes apart.
std::string HostPortPath(std::string_view host, std::string_view port, std::string_view path) {
  std::string out(host);
  out += ':';
  out += JoinUrlPath(port, path);
  return out;
}

void AppendField(std::string& out, std::string_view value) {
  out += '*';
  out += value;
}

}  // namespace

// The order of the five values is the one ParseServerLine reads; changing it on one side would
// silently swap numbers.
std::string SavedServerLineText(const ServerLineTexts& fields) {
  std::string line = HostPortPath(fields.Host, fields.Port, fields.Path);
  for (std::string_view value :
       {fields.Capacity, fields.Ping, fields.MaxConnections, fields.CurrentConnections, fields.Failures})
    AppendField(line, value);
  return line;
}

// Extends the saved form instead of repeating it, so the two forms cannot drift apart in their
// shared fields.
std::string ServerLineText(const ServerLineTexts& fields, bool tls) {
  std::string line = SavedServerLineText(fields);
  AppendField(line, YesNo(tls));
  return line;
}

std::string RedirectServerLineText(const RedirectLineTexts& fields) {
  std::string line = HostPortPath(fields.Host, fields.Port, fields.Path);
  AppendField(line, fields.Capacity);
  AppendField(line, fields.Ping);
  // The order SSL, permanent, relative is all that tells the three flags apart when the line is
  // read back.
  for (bool flag : {fields.Ssl, fields.Permanent, fields.Relative}) AppendField(line, YesNo(flag));
  return line;
}

std::string MakeServerKey(std::string_view scheme, std::string_view host, std::string_view port,
                          std::string_view path, bool lowerCase) {
  std::string hostPort(host);
  hostPort += ':';
  hostPort += port;
  std::string key(scheme);
  key += JoinUrlPath(hostPort, path);
  return lowerCase ? QuickLowerCase(key) : key;
}

RedirectServerLine ParseRedirectServerLine(std::string_view line) {
  RedirectServerLine server;
  std::string rest(line);
  ReadHostPortPath(rest, server.Host, server.Port, server.Path);
  server.Capacity = ReadUnsigned(NextField(rest), kDefaultServerCapacity);
  server.Ping = ReadUnsigned(NextField(rest), kPingNotMeasured);
  server.Ssl = IsYes(NextField(rest));
  server.Permanent = IsYes(NextField(rest));
  server.Relative = IsYes(rest);
  // Has to follow the Ssl field, which decides the default: "h:/x*50*10*Yes*No*No" gets port
  // "443".
  if (server.Port.empty()) server.Port = server.Ssl ? "443" : "80";
  return server;
}

ServerKey ParseServerKey(std::string_view key) {
  ServerKey server;
  std::string rest(key);
  // The URL is cut off at the first "*" before it is parsed, so the numbers behind it never reach
  // ParseURL.
  std::string url = NextField(rest);
  std::string user, password;
  // User and password are only received because ParseURL returns them; the key does not keep them.
  // Path goes in empty, so there is no document path to resolve against.
  ParseURL(url, server.Scheme, user, password, server.Host, server.Port, server.Path);
  EnsureLeadingSlash(server.Path);
  server.Capacity = ReadUnsigned(NextField(rest), kDefaultServerCapacity);
  server.Ping = ReadUnsigned(NextField(rest), kPingNotMeasured);
  server.MaxConnections = ReadUnsigned(NextField(rest), kDefaultMaxConnections);
  server.CurrentConnections = ReadUnsigned(NextField(rest), 0);
  server.Failures = ReadUnsigned(NextField(rest), 0);
  return server;
}

std::string ScrambleText(std::string_view text) {
  std::string out(text);
  // "A" (0x41) becomes 0xBE and 0xFF becomes 0, so the result can hold zero bytes: keep it as a
  // sized string, not as a C string.
  for (char& c : out) c = static_cast<char>(~static_cast<unsigned char>(c));
  return out;
}

}  // namespace ky
