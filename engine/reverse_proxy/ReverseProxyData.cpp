#include "engine/reverse_proxy/ReverseProxyData.h"

#include <openssl/evp.h>

#include <stdexcept>

#include "common/Kystring.h"
#include "common/TextRoutines.h"

namespace ky {

namespace {

const char* YesNo(bool value) { return value ? "Yes" : "No"; }

std::string HostPortPath(std::string_view host, std::string_view port, std::string_view path) {
  std::string out(host);
  out += ':';
  out += JoinUrlPath(port, path);
  return out;
}

void AppendField(std::string& out, uint32_t value) {
  out += '*';
  out += std::to_string(value);
}

}  // namespace

std::string MakeServerKey(std::string_view scheme, std::string_view host, std::string_view port,
                          std::string_view path, bool lowerCase) {
  std::string hostPort(host);
  hostPort += ':';
  hostPort += port;
  std::string key(scheme);
  key += JoinUrlPath(hostPort, path);
  return lowerCase ? QuickLowerCase(key) : key;
}

std::string MakeServerId(std::string_view key) {
  std::string input(kServerIdPrefix);
  input += key;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(input.data(), input.size(), digest, &length, EVP_md5(), nullptr) != 1) {
    throw std::runtime_error("MD5 digest failed");
  }
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string id;
  id.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    id += kHex[digest[i] >> 4];
    id += kHex[digest[i] & 0x0F];
  }
  return id;
}

std::string ReverseProxyData::SavedLine() const {
  std::string line = HostPortPath(Host, Port, Path);
  AppendField(line, Capacity);
  AppendField(line, Health->Ping.load(std::memory_order_relaxed));
  AppendField(line, MaxConnections);
  AppendField(line, Health->CurrentConnections.load(std::memory_order_relaxed));
  AppendField(line, Health->Failures.load(std::memory_order_relaxed));
  return line;
}

std::string ReverseProxyData::AdminText() const {
  std::string line = SavedLine();
  line += '*';
  line += YesNo(Tls());
  return line;
}

std::shared_ptr<const ReverseProxyData> MakeReverseProxyData(const ServerLine& line,
                                                             HTTPClientConnectionOptions options) {
  auto server = std::make_shared<ReverseProxyData>();
  server->Host = line.Host;
  server->Port = line.Port;
  server->Path = line.Path;
  server->Capacity = line.Capacity;
  server->MaxConnections = line.MaxConnections;
  server->Health = std::make_shared<ServerHealth>(line.Ping, line.CurrentConnections, line.Failures);
  server->Key = MakeServerKey(options.UseSsl ? "ssl://" : "http://", line.Host, line.Port, line.Path);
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
  std::string line = HostPortPath(Host, Port, Path);
  AppendField(line, Capacity);
  AppendField(line, Health->Ping.load(std::memory_order_relaxed));
  for (bool flag : {SSL, Permanent, Relative}) {
    line += '*';
    line += YesNo(flag);
  }
  return line;
}

std::shared_ptr<const ReverseProxyRedirData> MakeReverseProxyRedirData(const RedirectServerLine& line) {
  auto server = std::make_shared<ReverseProxyRedirData>();
  server->Host = line.Host;
  server->Port = line.Port;
  server->Path = line.Path;
  server->Capacity = line.Capacity;
  server->Health = std::make_shared<ServerHealth>(line.Ping, 0, 0);
  server->SSL = line.Ssl;
  server->Permanent = line.Permanent;
  server->Relative = line.Relative;
  server->Key = MakeServerKey(line.Ssl ? "rdssl://" : "rdhttp://", line.Host, line.Port, line.Path);
  server->Id = MakeServerId(server->Key);
  server->KeyParts = ParseServerKey(server->Key);
  return server;
}

}  // namespace ky
