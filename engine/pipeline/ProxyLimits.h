// Limits that the connections of a proxy share: the per-second bandwidth
// budget, the count of open requests per client address, and the small
// name caches (host name -> address, address -> host name) that the
// connections fill. Every table is bounded: a flood of distinct addresses
// or names cannot grow them without end.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/SettingGroups.h"
#include "engine/settings/SettingsGroup.h"

namespace ky {

// The budget in bytes per second of a limit in kB (1024 bytes) per second,
// or none for 0 and negative limits; the product saturates instead of
// wrapping.
std::optional<int64_t> BandwidthBudgetBytes(int64_t kilobytes);

// Open requests per client address, held to a limit. A limit of 0 or below
// counts nothing and empties the table. A request leaves exactly what it
// entered: its ticket says whether it was counted, and in which generation
// of the table, so a request entered before the table was emptied never
// uncounts a later one.
class ClientIPTable {
 public:
  struct Ticket {
    bool Counted = false;
    uint64_t Epoch = 0;
  };

  explicit ClientIPTable(size_t maxEntries) : maxEntries_(maxEntries) {}

  int32_t GetLimit() const;
  void SetLimit(int32_t limit);
  // Counts one more open request of the address and answers whether it is
  // within the limit; a refused request stays counted until it leaves. A
  // new address beyond the table's size is admitted uncounted.
  bool Enter(std::string_view address, Ticket& ticket);
  void Leave(std::string_view address, Ticket& ticket);
  uint32_t Count(std::string_view address) const;
  size_t Size() const;

 private:
  const size_t maxEntries_;
  mutable std::mutex lock_;
  int32_t limit_ = 0;
  std::map<std::string, uint32_t, std::less<>> counts_;
  uint64_t epoch_ = 1;
};

// Texts by key, keys compared without regard to ASCII case. When full, a
// new key evicts another; the owners empty the caches every ten minutes.
class BoundedTextCache {
 public:
  explicit BoundedTextCache(size_t maxEntries) : maxEntries_(maxEntries) {}

  void Store(std::string_view key, std::string_view value);
  // The stored text, or the empty text.
  std::string Find(std::string_view key) const;
  void Clear();
  size_t Size() const;

 private:
  const size_t maxEntries_;
  mutable std::mutex lock_;
  std::map<std::string, std::string, std::less<>> entries_;  // lower-cased keys
};

// The limits group of a site rule or an instance (LimitSettings) with what
// its connections count against it: this second's bytes and the open
// requests per client address. The group is replaced whole; a limit of 0
// or below means no limit in every test.
class ConnectionLimits {
 public:
  explicit ConnectionLimits(size_t maxClientIPEntries) : clientIPs_(maxClientIPEntries) {}

  std::shared_ptr<const LimitSettings> Get() const { return settings_.Get(); }
  // Calls f(const LimitSettings&) with the current value (no shared write).
  template <class F>
  decltype(auto) Visit(F&& f) const {
    return settings_.Visit(std::forward<F>(f));
  }
  // ConnectionsPerIP of 0 or below also empties the per-address table.
  void Set(const LimitSettings& limits);
  // change(LimitSettings&) edits a copy of the group, which is then set.
  template <class Change>
  void Update(Change&& change) {
    std::lock_guard<std::mutex> guard(writeLock_);
    LimitSettings limits = *settings_.Get();
    std::forward<Change>(change)(limits);
    SetLocked(limits);
  }

  // Adds to this second's count; true when the budget is used up. Never
  // true while there is no limit.
  bool AddBandwidthBytes(int64_t bytes);
  bool IsBandwidthExceeded() const;
  void SetBandwidthBytes(int64_t bytes) { bandwidthBytes_.store(bytes, std::memory_order_relaxed); }
  int64_t GetBandwidthBytes() const { return bandwidthBytes_.load(std::memory_order_relaxed); }

  using Ticket = ClientIPTable::Ticket;
  // One more open request of the address; false when it exceeds
  // ConnectionsPerIP (it stays counted until it leaves). The ticket records
  // what was counted; LeaveClientIP uncounts exactly that.
  bool EnterClientIP(std::string_view address, Ticket& ticket) { return clientIPs_.Enter(address, ticket); }
  void LeaveClientIP(std::string_view address, Ticket& ticket) { clientIPs_.Leave(address, ticket); }
  uint32_t GetClientIPCount(std::string_view address) const { return clientIPs_.Count(address); }
  size_t GetClientIPEntryCount() const { return clientIPs_.Size(); }

 private:
  void SetLocked(const LimitSettings& limits);

  std::mutex writeLock_;  // writers of the group and the table's limit, together
  SettingsGroup<LimitSettings> settings_;
  std::atomic<int64_t> bandwidthBytes_{0};
  ClientIPTable clientIPs_;
};

}  // namespace ky
