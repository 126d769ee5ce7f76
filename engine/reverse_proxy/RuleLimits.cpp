// URL rule: the bandwidth budget of all its connections together and the
// count of open requests per client address. A limit of 0 or below means
// no limit in every test.
#include <cstdint>

#include "engine/core/ProxyLimits.h"
#include "engine/reverse_proxy/ReverseProxyURLPermissions.h"

namespace ky {

// The total comes from the value fetch_add returns, so concurrent callers each judge the sum their
// own bytes led to. Reaching the budget is enough: 900 before plus 100 against a budget of 1000
// gives true. Without a budget the bytes still count, but the answer is false.
bool ReverseProxyURLPermissions::AddBandwidthBytes(int64_t bytes) {
  const int64_t before = bandwidthBytes_.fetch_add(bytes, std::memory_order_relaxed);
  int64_t total = 0;
  if (__builtin_add_overflow(before, bytes, &total)) total = bytes > 0 ? INT64_MAX : INT64_MIN;
  const std::optional<int64_t> budget = BandwidthBudgetBytes(GetBandwidth());
  return budget && total >= *budget;
}

bool ReverseProxyURLPermissions::IsBandwidthExceeded() const {
  const std::optional<int64_t> budget = BandwidthBudgetBytes(GetBandwidth());
  return budget && GetBandwidthBytes() >= *budget;
}

void ReverseProxyURLPermissions::SetConnectionsPerIP(int32_t limit) {
  std::lock_guard<std::mutex> guard(bandwidthLock_);
  connectionsPerIP_.store(limit, std::memory_order_relaxed);
  if (limit <= 0 && !clientIPCounts_.empty()) {
    clientIPCounts_.clear();
    // Requests counted before the clear must not uncount later ones.
    ++clientIPEpoch_;
  }
}

bool ReverseProxyURLPermissions::EnterClientIP(std::string_view address, ClientIPTicket& ticket) {
  ticket = ClientIPTicket{};
  std::lock_guard<std::mutex> guard(bandwidthLock_);
  const int32_t limit = connectionsPerIP_.load(std::memory_order_relaxed);
  if (limit <= 0) return true;
  auto it = clientIPCounts_.find(address);
  if (it == clientIPCounts_.end()) {
    // With the table full, an address not yet in it passes uncounted and its ticket stays empty;
    // addresses already listed are still held to the limit.
    if (clientIPCounts_.size() >= kMaxClientIPEntries) return true;
    it = clientIPCounts_.emplace(std::string(address), 0).first;
  }
  ++it->second;
  ticket.Counted = true;
  ticket.Epoch = clientIPEpoch_;
  // A refused request stays counted: with a limit of 2 the third makes the count 3 and gets false,
  // so its ticket must still go through LeaveClientIP.
  return static_cast<uint32_t>(limit) >= it->second;
}

void ReverseProxyURLPermissions::LeaveClientIP(std::string_view address, ClientIPTicket& ticket) {
  if (!ticket.Counted) return;
  ticket.Counted = false;
  std::lock_guard<std::mutex> guard(bandwidthLock_);
  // A request counted in epoch 4 that ends after a clear moved the epoch to 5 stops here, so it
  // cannot lower the count of requests that entered since.
  if (ticket.Epoch != clientIPEpoch_) return;
  auto it = clientIPCounts_.find(address);
  if (it == clientIPCounts_.end()) return;
  if (--it->second == 0) clientIPCounts_.erase(it);
}

uint32_t ReverseProxyURLPermissions::GetClientIPCount(std::string_view address) const {
  std::lock_guard<std::mutex> guard(bandwidthLock_);
  auto it = clientIPCounts_.find(address);
  return it == clientIPCounts_.end() ? 0 : it->second;
}

size_t ReverseProxyURLPermissions::GetClientIPEntryCount() const {
  std::lock_guard<std::mutex> guard(bandwidthLock_);
  return clientIPCounts_.size();
}

}  // namespace ky
