// Limits that the connections of a proxy share: the per-second bandwidth
// budget, the count of open requests per client address, and the small
// name caches (host name -> address, address -> host name) that the
// connections fill. Every table is bounded: a flood of distinct addresses
// or names cannot grow them without end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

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

}  // namespace ky
