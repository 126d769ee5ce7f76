// URL rule: its users for Basic, Digest and HTML-form authentication, with
// the rules that the content proxy's users share (engine/core/ProxyUsers.h).
// Writers hold AuthLock from their first read of the list to their last
// change and publish a new list; readers on the request path take the
// published list without a lock.
#include <algorithm>

#include "engine/core/ProxyUsers.h"
#include "engine/reverse_proxy/ReverseProxyURLPermissions.h"

namespace ky {

// The pointer found is only compared with null inside this statement, so nothing refers into the
// loaded list afterwards.
bool ReverseProxyURLPermissions::AuthUserExists(std::string_view name) const {
  return FindProxyUser(*authUsers_.Load(), name) != nullptr;
}

std::string ReverseProxyURLPermissions::GetAuthUserList() const { return ProxyUserNames(*authUsers_.Load()); }

bool ReverseProxyURLPermissions::AddAuthUser(std::string_view name, std::string_view password) {
  if (!IsAcceptableUserName(name)) return false;
  std::lock_guard<std::mutex> guard(authLock_);
  // The change is made to a copy because requests may be reading the published list; they see the
  // old list or the new one, never a half-made change. Loading under the lock matters too: two
  // writers copying the same list would each publish without the other's change.
  AuthUserList users = *authUsers_.Load();
  if (FindProxyUser(users, name) != nullptr) return false;
  users.push_back({std::string(name), std::string(password)});
  authUsers_.Publish(std::move(users));
  return true;
}

// The name is not tested with IsAcceptableUserName here, so an entry whose name would fail that
// test can still be removed.
bool ReverseProxyURLPermissions::RemoveAuthUser(std::string_view name) {
  std::lock_guard<std::mutex> guard(authLock_);
  AuthUserList users = *authUsers_.Load();
  auto it = std::find_if(users.begin(), users.end(), [&](const AuthUserEntry& u) { return SameText(u.Name, name); });
  if (it == users.end()) return false;
  users.erase(it);
  authUsers_.Publish(std::move(users));
  return true;
}

// Changes an existing user only; an unknown name gives false and publishes nothing. The entry is
// replaced whole at its place in the list, so it then carries the name as passed in.
bool ReverseProxyURLPermissions::SetAuthUserPassword(std::string_view name, std::string_view password) {
  if (!IsAcceptableUserName(name)) return false;
  std::lock_guard<std::mutex> guard(authLock_);
  AuthUserList users = *authUsers_.Load();
  auto it = std::find_if(users.begin(), users.end(), [&](const AuthUserEntry& u) { return SameText(u.Name, name); });
  if (it == users.end()) return false;
  *it = {std::string(name), std::string(password)};
  authUsers_.Publish(std::move(users));
  return true;
}

bool ReverseProxyURLPermissions::CheckUser(std::string_view name, std::string_view password) const {
  return CheckProxyUser(*authUsers_.Load(), name, password);
}

std::string ReverseProxyURLPermissions::GetUserPassword(std::string_view name) const {
  return ProxyUserPassword(*authUsers_.Load(), name);
}

std::string ReverseProxyURLPermissions::ExportUsers() const { return ExportProxyUsers(*authUsers_.Load()); }

bool ReverseProxyURLPermissions::ImportUsers(std::string_view text, std::string& message) {
  AuthUserList imported;
  // Parsing fills a local list first, so a text that fails leaves the current users as they were.
  if (!ImportProxyUsers(text, imported, message)) return false;
  // Although nothing is loaded here, the lock is needed: a publish between another writer's load
  // and its publish would be overwritten by that writer's older copy.
  std::lock_guard<std::mutex> guard(authLock_);
  authUsers_.Publish(std::move(imported));
  return true;
}

std::string ReverseProxyURLPermissions::GetAuthUserData() const { return StoredProxyUsers(*authUsers_.Load()); }

// The parsed list replaces the current one instead of being merged into it, so users absent from
// the text are gone afterwards.
void ReverseProxyURLPermissions::SetAuthUserData(std::string_view text) {
  AuthUserList users = ParseStoredProxyUsers<AuthUserList>(text);
  std::lock_guard<std::mutex> guard(authLock_);
  authUsers_.Publish(std::move(users));
}

}  // namespace ky
