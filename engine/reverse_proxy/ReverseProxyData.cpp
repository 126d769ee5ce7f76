/*
 * Turns parsed server lines into the shared records that the pool works with, and turns records
 * back into text. A builder fills a mutable record, derives the key from scheme, host, port and
 * path, then the id and key parts from that key, and hands the record out as const. Later changes
 * go through a new record, while the health counters stay reachable through a shared pointer. The
 * text methods read those counters at the moment of the call.
 */
#include "engine/reverse_proxy/ReverseProxyData.h"

#include <openssl/evp.h>

#include <stdexcept>

#include "common/Kystring.h"
#include "common/TextRoutines.h"
#include "platform/HexText.h"

namespace ky {

std::string MakeServerId(std::string_view key) {
  std::string input(kServerIdPrefix);
  input += key;
  // The buffer fits the largest digest OpenSSL knows; length comes back as 16 for MD5, which gives
  // the 32 digits.
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(input.data(), input.size(), digest, &length, EVP_md5(), nullptr) != 1) {
    throw std::runtime_error("MD5 digest failed");
  }
  return HexText(digest, length, HexCase::kUpper);
}

namespace {

// Hands the record's fields, counters as decimal texts, to a line writer.
template <typename Write>
std::string WriteLine(const ReverseProxyData& server, Write write) {
  const std::string capacity = std::to_string(server.Capacity);
  // Each counter is loaded on its own, so a line written while requests run may mix values from
  // slightly different moments. Health must be set.
  const std::string ping = std::to_string(server.Health->Ping.load(std::memory_order_relaxed));
  const std::string maxConnections = std::to_string(server.MaxConnections);
  const std::string current = std::to_string(server.Health->CurrentConnections.load(std::memory_order_relaxed));
  const std::string failures = std::to_string(server.Health->Failures.load(std::memory_order_relaxed));
  return write(ServerLineTexts{server.Host, server.Port, server.Path, capacity, ping, maxConnections, current,
                               failures});
}

}  // namespace

std::string ReverseProxyData::SavedLine() const {
  return WriteLine(*this, [](const ServerLineTexts& fields) { return SavedServerLineText(fields); });
}

std::string ReverseProxyData::AdminText() const {
  // Tls() reads Options, so this text needs them set; SavedLine does not.
  return WriteLine(*this, [this](const ServerLineTexts& fields) { return ServerLineText(fields, Tls()); });
}

std::shared_ptr<const ReverseProxyData> MakeReverseProxyData(const ServerLine& line,
                                                             HTTPClientConnectionOptions options,
                                                             const ReverseProxyData* replaced) {
  auto server = std::make_shared<ReverseProxyData>();
  server->Host = line.Host;
  server->Port = line.Port;
  server->Path = line.Path;
  server->Capacity = line.Capacity;
  server->MaxConnections = line.MaxConnections;
  // Reads UseSsl before options is moved from below. Capacity and limits are not part of the key,
  // so editing only those keeps the health record, while a new port starts a fresh one.
  server->Key = MakeServerKey(options.UseSsl ? "ssl://" : "http://", line.Host, line.Port, line.Path);
  if (replaced != nullptr && replaced->Key == server->Key) {
    server->Health = replaced->Health;
    // The replaced record shares this object, so its holders see the new values too.
    // CurrentConnections is left alone.
    server->Health->Ping.store(line.Ping, std::memory_order_relaxed);
    server->Health->Failures.store(line.Failures, std::memory_order_relaxed);
  } else {
    server->Health = std::make_shared<ServerHealth>(line.Ping, line.Failures);
  }
  server->Id = MakeServerId(server->Key);
  server->KeyParts = ParseServerKey(server->Key);
  server->Options = std::make_shared<const HTTPClientConnectionOptions>(std::move(options));
  return server;
}

std::shared_ptr<const ReverseProxyData> WithOptions(const ReverseProxyData& server,
                                                    HTTPClientConnectionOptions options) {
  auto changed = std::make_shared<ReverseProxyData>(server);
  changed->Options = std::make_shared<const HTTPClientConnectionOptions>(std::move(options));
  return changed;
}

std::string ReverseProxyRedirData::Line() const {
  const std::string capacity = std::to_string(Capacity);
  const std::string ping = std::to_string(Health->Ping.load(std::memory_order_relaxed));
  return RedirectServerLineText({Host, Port, Path, capacity, ping, SSL, Permanent, Relative});
}

std::shared_ptr<const ReverseProxyRedirData> MakeReverseProxyRedirData(const RedirectServerLine& line) {
  auto server = std::make_shared<ReverseProxyRedirData>();
  server->Host = line.Host;
  server->Port = line.Port;
  server->Path = line.Path;
  server->Capacity = line.Capacity;
  // A redirect line carries no failure count, hence 0.
  server->Health = std::make_shared<ServerHealth>(line.Ping, 0);
  server->SSL = line.Ssl;
  server->Permanent = line.Permanent;
  server->Relative = line.Relative;
  // The schemes differ from the routed ones, which keeps keys and ids apart for the same address.
  server->Key = MakeServerKey(line.Ssl ? "rdssl://" : "rdhttp://", line.Host, line.Port, line.Path);
  server->Id = MakeServerId(server->Key);
  server->KeyParts = ParseServerKey(server->Key);
  return server;
}

}  // namespace ky
