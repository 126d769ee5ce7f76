// The records of a site's back-end servers: routed servers (the request is
// forwarded and the answer relayed) and redirect servers (the client is sent
// a 301 or 302 towards them). Records are immutable once built and shared
// between the administration lists and the request path's snapshots; the
// counters that change while requests run live in a separate health record
// of atomics, shared by every copy of one server's record.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "common/RecordTexts.h"

namespace ky {

// Prefix hashed in front of a server key to make its id; every id, the
// sticky-server cookie's included, uses it.
inline constexpr std::string_view kServerIdPrefix = "KyS:";
inline constexpr uint32_t kPingNoReply = 4096;

// Counters that requests and ping completions change without the server
// list lock.
struct ServerHealth {
  ServerHealth() = default;
  ServerHealth(uint32_t ping, uint32_t failures) : Ping(ping), Failures(failures) {}

  std::atomic<uint32_t> Ping{kPingNotMeasured};  // ms; 4096 no reply, 4097 not measured
  // The requests that hold the server now (ServerSlot): a new server starts
  // at 0, whatever count its line carries, since no request holds it yet.
  std::atomic<uint32_t> CurrentConnections{0};
  // Bumped by every request's enter and leave, so that the pool's check of
  // the count sees whether one ran while it counted the holders.
  std::atomic<uint64_t> CountChanges{0};
  std::atomic<uint32_t> Failures{0};  // routed servers only
  // The monotonic time of the last failure counted (0: none since the
  // engine started), so that the server out longest is tried first.
  std::atomic<uint64_t> LastFailureMs{0};
};

// 32 upper-case hex digits: MD5 of kServerIdPrefix followed by the key.
std::string MakeServerId(std::string_view key);

// One routed back-end server.
struct ReverseProxyData {
  std::string Host;  // as entered
  std::string Port;
  std::string Path;  // always with a leading "/"
  uint32_t Capacity = kDefaultServerCapacity;  // weight; 1 = backup, 0 = never chosen
  uint32_t MaxConnections = kDefaultMaxConnections;
  std::shared_ptr<ServerHealth> Health;  // Ping, CurrentConnections, Failures
  std::string Id;
  std::shared_ptr<const HTTPClientConnectionOptions> Options;  // its UseSsl is the TLS flag
  std::string Key;      // fixed when built; a later TLS change shows only after a reload
  ServerKey KeyParts;   // Key split as a rule's target entry is split

  bool Tls() const { return Options->UseSsl; }

  // The line saved under "Servers": host:port/path*capacity*ping*max*current*failures
  std::string SavedLine() const;
  // The administration text: the saved line and "*Yes" or "*No" for TLS.
  std::string AdminText() const;
};

// Builds a record from a parsed line with the given options; Key and Id from
// the options' TLS flag, health from the line's counters. A record that
// replaces `replaced` (an edit) with the same key is the same server: it
// keeps that health record, which takes the line's ping and failures, so
// that the requests it carries still count.
std::shared_ptr<const ReverseProxyData> MakeReverseProxyData(const ServerLine& line,
                                                             HTTPClientConnectionOptions options,
                                                             const ReverseProxyData* replaced = nullptr);
// The same record with other options; Key, Id and health stay.
std::shared_ptr<const ReverseProxyData> WithOptions(const ReverseProxyData& server,
                                                    HTTPClientConnectionOptions options);

// One redirect server.
struct ReverseProxyRedirData {
  std::string Host;
  std::string Port;
  std::string Path;  // always with a leading "/"
  uint32_t Capacity = kDefaultServerCapacity;
  std::shared_ptr<ServerHealth> Health;  // Ping only
  bool SSL = false;        // the redirect points at https
  bool Permanent = false;  // 301, else 302
  bool Relative = false;   // the Location takes its path from the request
  std::string Id;
  std::string Key;
  ServerKey KeyParts;

  // host:port/path*capacity*ping*SSL*permanent*relative, in the file and in
  // the administration text alike.
  std::string Line() const;
};

std::shared_ptr<const ReverseProxyRedirData> MakeReverseProxyRedirData(const RedirectServerLine& line);

}  // namespace ky
