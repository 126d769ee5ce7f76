// Content-proxy instance: its proxy users (the same list, with the same
// rules, as a URL rule's: ProxyUsers.h) and the bandwidth budget that all
// its connections share. Writers hold the user lock from their first read
// of the list to their last change and publish a new list; readers on the
// request path take the published list without a lock.
#include <algorithm>

#include "engine/content_proxy/ContentProxyPermissions.h"

namespace ky {

// Parsing is done before the lock is taken, which keeps the lock short. The parsed list replaces
// the current one as a whole.
void ContentProxyPermissions::ParseUsers(std::string_view storedText) {
  ProxyUserList users = ParseStoredProxyUsers<ProxyUserList>(storedText);
  std::lock_guard<std::mutex> guard(userLock_);
  users_.Publish(std::move(users));
}

std::string ContentProxyPermissions::GetAuthUserData() const { return StoredProxyUsers(*users_.Load()); }

std::string ContentProxyPermissions::GetAuthUserList() const { return ProxyUserNames(*users_.Load()); }

bool ContentProxyPermissions::UserExists(std::string_view name) const {
  return FindProxyUser(*users_.Load(), name) != nullptr;
}

// Returns false for an unacceptable or already present name. The lock spans the search and the
// publish; without it two calls could both find the name free, and one would overwrite the other's
// list.
bool ContentProxyPermissions::AddAuthUser(std::string_view name, std::string_view password) {
  if (!IsAcceptableUserName(name)) return false;
  std::lock_guard<std::mutex> guard(userLock_);
  ProxyUserList users = *users_.Load();
  if (FindProxyUser(users, name) != nullptr) return false;
  users.push_back({std::string(name), std::string(password)});
  users_.Publish(std::move(users));
  return true;
}

bool ContentProxyPermissions::RemoveAuthUser(std::string_view name) {
  std::lock_guard<std::mutex> guard(userLock_);
  // The change is made on a copy, so a reader still holding the published list is not disturbed by
  // the erase.
  ProxyUserList users = *users_.Load();
  auto it = std::find_if(users.begin(), users.end(), [&](const ProxyUser& u) { return SameText(u.Name, name); });
  if (it == users.end()) return false;
  users.erase(it);
  users_.Publish(std::move(users));
  return true;
}

// Replaces the whole entry in its place in the list, so the stored name also takes the spelling
// given here. An unknown name returns false and is not added.
bool ContentProxyPermissions::SetAuthUserPassword(std::string_view name, std::string_view password) {
  if (!IsAcceptableUserName(name)) return false;
  std::lock_guard<std::mutex> guard(userLock_);
  ProxyUserList users = *users_.Load();
  auto it = std::find_if(users.begin(), users.end(), [&](const ProxyUser& u) { return SameText(u.Name, name); });
  if (it == users.end()) return false;
  *it = {std::string(name), std::string(password)};
  users_.Publish(std::move(users));
  return true;
}

bool ContentProxyPermissions::CheckUser(std::string_view name, std::string_view password) const {
  return CheckProxyUser(*users_.Load(), name, password);
}

std::string ContentProxyPermissions::GetUserPassword(std::string_view name) const {
  return ProxyUserPassword(*users_.Load(), name);
}

std::string ContentProxyPermissions::ExportUsers() const { return ExportProxyUsers(*users_.Load()); }

// Fills a local list first, so a failed import leaves the current users as they were. A successful
// one replaces them and does not merge.
bool ContentProxyPermissions::ImportUsers(std::string_view text, std::string& message) {
  ProxyUserList imported;
  if (!ImportProxyUsers(text, imported, message)) return false;
  std::lock_guard<std::mutex> guard(userLock_);
  users_.Publish(std::move(imported));
  return true;
}

// Counts the bytes and tells whether the budget is now used up. With a budget of 1000, 900 counted
// before and 200 added, the total is 1100 and the answer is true. Without a budget the bytes still
// count, but the answer is false.
bool ContentProxyPermissions::AddBandwidthBytes(int64_t bytes) {
  const int64_t before = bandwidthBytes_.fetch_add(bytes, std::memory_order_relaxed);
  int64_t total = 0;
  // fetch_add returns the value before the addition, so the sum is formed again here; on overflow
  // it stays at the limit instead of wrapping to the other sign.
  if (__builtin_add_overflow(before, bytes, &total)) total = bytes > 0 ? INT64_MAX : INT64_MIN;
  const std::optional<int64_t> budget = BandwidthBudgetBytes(GetBandwidth());
  return budget && total >= *budget;
}

bool ContentProxyPermissions::IsBandwidthExceeded() const {
  const std::optional<int64_t> budget = BandwidthBudgetBytes(GetBandwidth());
  // Reaching the budget exactly already counts as exceeded, as in AddBandwidthBytes. Relaxed order
  // is enough because the counter guards no other data.
  return budget && bandwidthBytes_.load(std::memory_order_relaxed) >= *budget;
}

}  // namespace ky
