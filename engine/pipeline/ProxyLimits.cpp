/*
 * Counts open connections per client address, adds up bandwidth against a budget and holds a
 * bounded text cache with case-folded keys. ConnectionLimits passes its per-address limit on to
 * ClientIPTable, whose Enter fills a ticket that the matching Leave must get back. The table and
 * the cache each guard their map with their own mutex, while the bandwidth total is a relaxed
 * atomic.
 */
#include "engine/pipeline/ProxyLimits.h"

#include "common/Kystring.h"

namespace ky {

// Zero or less means no budget, so nothing ever exceeds it; 2 gives 2048 bytes, and a value too
// large to multiply becomes INT64_MAX.
std::optional<int64_t> BandwidthBudgetBytes(int64_t kilobytes) {
  if (kilobytes <= 0) return std::nullopt;
  constexpr int64_t kMaxKilobytes = INT64_MAX / 1024;
  return kilobytes > kMaxKilobytes ? INT64_MAX : kilobytes * 1024;
}

int32_t ClientIPTable::GetLimit() const {
  std::lock_guard<std::mutex> guard(lock_);
  return limit_;
}

void ClientIPTable::SetLimit(int32_t limit) {
  std::lock_guard<std::mutex> guard(lock_);
  limit_ = limit;
  // Switching the limit off forgets all counts. The new epoch makes tickets still out stale, so
  // their Leave cannot lower counts begun after the limit is switched on again.
  if (limit <= 0 && !counts_.empty()) {
    counts_.clear();
    ++epoch_;
  }
}

bool ClientIPTable::Enter(std::string_view address, Ticket& ticket) {
  ticket = Ticket{};
  std::lock_guard<std::mutex> guard(lock_);
  if (limit_ <= 0) return true;
  auto it = counts_.find(address);
  if (it == counts_.end()) {
    // A full table admits a new address uncounted; its ticket stays unmarked, so Leave does
    // nothing.
    if (counts_.size() >= maxEntries_) return true;
    it = counts_.emplace(std::string(address), 0).first;
  }
  ++it->second;
  ticket.Counted = true;
  ticket.Epoch = epoch_;
  // A refused entry is counted too and needs its Leave: with limit 2 the third Enter returns false
  // and leaves the count at 3.
  return static_cast<uint32_t>(limit_) >= it->second;
}

void ClientIPTable::Leave(std::string_view address, Ticket& ticket) {
  if (!ticket.Counted) return;
  ticket.Counted = false;
  std::lock_guard<std::mutex> guard(lock_);
  if (ticket.Epoch != epoch_) return;
  auto it = counts_.find(address);
  if (it == counts_.end()) return;
  if (--it->second == 0) counts_.erase(it);
}

uint32_t ClientIPTable::Count(std::string_view address) const {
  std::lock_guard<std::mutex> guard(lock_);
  auto it = counts_.find(address);
  return it == counts_.end() ? 0 : it->second;
}

size_t ClientIPTable::Size() const {
  std::lock_guard<std::mutex> guard(lock_);
  return counts_.size();
}

void BoundedTextCache::Store(std::string_view key, std::string_view value) {
  std::string folded = QuickLowerCase(key);
  std::lock_guard<std::mutex> guard(lock_);
  auto it = entries_.find(folded);
  if (it != entries_.end()) {
    it->second = value;
    return;
  }
  if (maxEntries_ == 0) return;
  // Evicts whichever entry iteration meets first, regardless of use.
  if (entries_.size() >= maxEntries_) entries_.erase(entries_.begin());
  entries_.emplace(std::move(folded), std::string(value));
}

std::string BoundedTextCache::Find(std::string_view key) const {
  const std::string folded = QuickLowerCase(key);
  std::lock_guard<std::mutex> guard(lock_);
  auto it = entries_.find(folded);
  return it == entries_.end() ? std::string() : it->second;
}

void BoundedTextCache::Clear() {
  std::lock_guard<std::mutex> guard(lock_);
  entries_.clear();
}

size_t BoundedTextCache::Size() const {
  std::lock_guard<std::mutex> guard(lock_);
  return entries_.size();
}

void ConnectionLimits::Set(const LimitSettings& limits) {
  std::lock_guard<std::mutex> guard(writeLock_);
  SetLocked(limits);
}

void ConnectionLimits::SetLocked(const LimitSettings& limits) {
  settings_.Set(limits);
  clientIPs_.SetLimit(limits.ConnectionsPerIP);
}

bool ConnectionLimits::AddBandwidthBytes(int64_t bytes) {
  // fetch_add returns the total before this call, so the bytes are added again for the comparison.
  const int64_t before = bandwidthBytes_.fetch_add(bytes, std::memory_order_relaxed);
  int64_t total = 0;
  if (__builtin_add_overflow(before, bytes, &total)) total = bytes > 0 ? INT64_MAX : INT64_MIN;
  const std::optional<int64_t> budget = BandwidthBudgetBytes(settings_.Visit([](const LimitSettings& l) { return l.Bandwidth; }));
  return budget && total >= *budget;
}

bool ConnectionLimits::IsBandwidthExceeded() const {
  const std::optional<int64_t> budget = BandwidthBudgetBytes(settings_.Visit([](const LimitSettings& l) { return l.Bandwidth; }));
  return budget && bandwidthBytes_.load(std::memory_order_relaxed) >= *budget;
}

}  // namespace ky
