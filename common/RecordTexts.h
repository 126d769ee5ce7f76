// The "*"-separated record texts shared by site files, the administration
// protocol and the administration program: routed back-end server lines,
// redirect server lines, server keys and back-end connection options; and
// the byte scrambling of stored passwords.
//
// Every parser takes its fields from the front of the text; once no
// separator is left, the remaining text is not consumed and every further
// field reads that same text again. Numbers are unsigned decimal; a field
// that is no number gives the field's default.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ky {

// Options of the connection from the engine to one routed back-end server.
struct HTTPClientConnectionOptions {
  bool UseSsl = false;
  std::string CertFile;     // client certificate (PEM)
  std::string PrivKeyFile;  // its private key (PEM)
  std::string PassPhrase;   // of the private key, held in plain
  bool VerifyPeer = false;
  std::string CAFile;  // trusted CA certificates (PEM)
  bool UseSocks = false;
  std::string SocksServer;
  std::string SocksPort;
  int32_t SocksLevel = 0;  // 0 = SOCKS 5, 1 = 4A, 2 = 4
  bool UseProxy = false;
  std::string ProxyHttpVersion;  // kept and returned, used for nothing
  std::string ProxyHost;
  std::string ProxyPort;

  bool operator==(const HTTPClientConnectionOptions&) const = default;
};

inline constexpr std::string_view kDefaultCAFile = "TrustedCABundle.pem";

inline constexpr uint32_t kDefaultServerCapacity = 50;
inline constexpr uint32_t kPingNotMeasured = 4097;  // 4096 means no reply
inline constexpr uint32_t kDefaultMaxConnections = 128;

// Fills every member from the 14-field text (pass phrase last, in plain);
// an empty CA file field gives kDefaultCAFile.
void ParseConnectionOptions(HTTPClientConnectionOptions& options, std::string_view text);
// The 14-field text: "Yes"/"No" for TLS, "%i" for the numbers and flags.
std::string ConnectionOptionsText(const HTTPClientConnectionOptions& options);

// host:port/path*capacity*ping*max-connections*current-connections*failures*TLS
struct ServerLine {
  std::string Host;
  std::string Port;
  std::string Path;  // always with a leading "/"
  uint32_t Capacity = kDefaultServerCapacity;
  uint32_t Ping = kPingNotMeasured;
  uint32_t MaxConnections = kDefaultMaxConnections;
  uint32_t CurrentConnections = 0;
  uint32_t Failures = 0;
  bool Tls = false;

  bool operator==(const ServerLine&) const = default;
};
ServerLine ParseServerLine(std::string_view line);

// The fields of a server line as they are written: the engine writes its
// numbers, the administration program the texts its rows show ("Untested"
// for a ping), and both go through the writers below.
struct ServerLineTexts {
  std::string_view Host;
  std::string_view Port;
  std::string_view Path;  // "/" is put between port and path when missing
  std::string_view Capacity;
  std::string_view Ping;
  std::string_view MaxConnections;
  std::string_view CurrentConnections;
  std::string_view Failures;
};
// The site file's form: host:port/path*capacity*ping*max*current*failures.
std::string SavedServerLineText(const ServerLineTexts& fields);
// The administration form: the saved form and "*Yes" or "*No" for TLS.
std::string ServerLineText(const ServerLineTexts& fields, bool tls);

// host:port/path*capacity*ping*SSL*permanent*relative
struct RedirectServerLine {
  std::string Host;
  std::string Port;  // "443" with SSL, else "80", when the line has none
  std::string Path;  // always with a leading "/"
  uint32_t Capacity = kDefaultServerCapacity;
  uint32_t Ping = kPingNotMeasured;
  bool Ssl = false;
  bool Permanent = false;
  bool Relative = false;

  bool operator==(const RedirectServerLine&) const = default;
};
RedirectServerLine ParseRedirectServerLine(std::string_view line);

struct RedirectLineTexts {
  std::string_view Host;
  std::string_view Port;
  std::string_view Path;
  std::string_view Capacity;
  std::string_view Ping;
  bool Ssl = false;
  bool Permanent = false;
  bool Relative = false;
};
// host:port/path*capacity*ping*SSL*permanent*relative, in the file and on
// the wire alike.
std::string RedirectServerLineText(const RedirectLineTexts& fields);

// The key by which rules and commands name a server: scheme ("http://",
// "ssl://", "rdhttp://", "rdssl://") + JoinUrlPath(host ":" port, path),
// lower-cased when asked.
std::string MakeServerKey(std::string_view scheme, std::string_view host, std::string_view port,
                          std::string_view path, bool lowerCase = true);

// scheme://host:port/path*capacity*ping*max-connections*current-connections*failures
struct ServerKey {
  std::string Scheme;  // lower case
  std::string Host;
  std::string Port;
  std::string Path;  // always with a leading "/"
  uint32_t Capacity = kDefaultServerCapacity;
  uint32_t Ping = kPingNotMeasured;
  uint32_t MaxConnections = kDefaultMaxConnections;
  uint32_t CurrentConnections = 0;
  uint32_t Failures = 0;

  bool operator==(const ServerKey&) const = default;
};
ServerKey ParseServerKey(std::string_view key);

// Complements every byte; applying it twice gives the text back, so one
// routine both scrambles a password for an ini file and unscrambles it.
std::string ScrambleText(std::string_view text);

}  // namespace ky
