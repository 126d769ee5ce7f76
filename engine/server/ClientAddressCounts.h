// The slow request heads of each client address on one listener, so that a
// limit per address covers heads that never end: a connection's worker
// counts it once its head has been unfinished for the slow-head time (and
// closes it when its address already has its share), and uncounts it once
// the head is complete. A head that arrives promptly, an idle kept-alive
// connection and one whose request is being served count for nothing. An
// entry lives only while its address has a counted connection, so the
// table never holds more entries than connections (an ordered map: no hash
// that chosen addresses could make collide).
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/NumericAddress.h"

namespace ky {

// An order of addresses for the tables keyed by them.
struct RawAddressOrder {
  bool operator()(const RawAddress& a, const RawAddress& b) const {
    return std::memcmp(a.bytes, b.bytes, sizeof a.bytes) < 0;
  }
};

class ClientAddressCounts {
 public:
  // Any thread. One more connection of `address`, unless `limit` (0 or
  // below: none) says the address already has as many as it may: then
  // nothing is counted and the answer is false.
  bool Enter(const RawAddress& address, int32_t limit) {
    std::lock_guard lock(lock_);
    auto it = counts_.find(address);
    const uint32_t count = it == counts_.end() ? 0 : it->second;
    if (limit > 0 && count >= static_cast<uint32_t>(limit)) return false;
    if (it == counts_.end()) {
      counts_.emplace(address, 1);
    } else {
      ++it->second;
    }
    return true;
  }

  void Leave(const RawAddress& address) {
    std::lock_guard lock(lock_);
    auto it = counts_.find(address);
    if (it == counts_.end()) return;
    if (--it->second == 0) counts_.erase(it);
  }

  uint32_t Count(const RawAddress& address) const {
    std::lock_guard lock(lock_);
    auto it = counts_.find(address);
    return it == counts_.end() ? 0 : it->second;
  }
  size_t Size() const {
    std::lock_guard lock(lock_);
    return counts_.size();
  }

 private:
  mutable std::mutex lock_;
  std::map<RawAddress, uint32_t, RawAddressOrder> counts_;
};

}  // namespace ky
