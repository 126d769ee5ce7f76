// URL rule: its users for Basic, Digest and HTML-form authentication.
// Writers hold AuthLock from their first read of the list to their last
// change and publish a new list; readers on the request path take the
// published list without a lock.
#include <algorithm>

#include "common/RecordTexts.h"
#include "common/StringList.h"
#include "common/TextRoutines.h"
#include "engine/reverse_proxy/ReverseProxyURLPermissions.h"
#include "platform/SysUtils.h"

namespace ky {

namespace {

// A name that could not be told apart from the separator of the stored
// entry, or that no client could send, is never accepted.
bool IsAcceptableUserName(std::string_view name) { return !name.empty() && name.find('*') == std::string_view::npos; }

const AuthUserEntry* FindUser(const AuthUserList& users, std::string_view name) {
  for (const AuthUserEntry& user : users) {
    if (SameText(user.Name, name)) return &user;
  }
  return nullptr;
}

// Takes the same time for every password of a given length and never stops
// at the first differing byte.
bool ConstantTimeEquals(std::string_view a, std::string_view b) {
  const size_t length = std::max(a.size(), b.size());
  unsigned difference = a.size() == b.size() ? 0U : 1U;
  for (size_t i = 0; i < length; ++i) {
    const unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
    const unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
    difference |= static_cast<unsigned>(x ^ y);
  }
  return difference == 0;
}

// Lines at CR LF, CR or LF; a final line break adds no empty line.
std::vector<std::string_view> SplitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t i = 0;
  while (i < text.size()) {
    const size_t start = i;
    while (i < text.size() && text[i] != '\r' && text[i] != '\n') ++i;
    lines.push_back(text.substr(start, i - start));
    if (i < text.size() && text[i] == '\r') ++i;
    if (i < text.size() && text[i] == '\n') ++i;
  }
  return lines;
}

}  // namespace

bool ReverseProxyURLPermissions::AuthUserExists(std::string_view name) const {
  return FindUser(*authUsers_.Load(), name) != nullptr;
}

std::string ReverseProxyURLPermissions::GetAuthUserList() const {
  std::vector<std::string> names;
  for (const AuthUserEntry& user : *authUsers_.Load()) names.push_back(user.Name);
  return ToCommaText(names);
}

bool ReverseProxyURLPermissions::AddAuthUser(std::string_view name, std::string_view password) {
  if (!IsAcceptableUserName(name)) return false;
  std::lock_guard<std::mutex> guard(authLock_);
  AuthUserList users = *authUsers_.Load();
  if (FindUser(users, name) != nullptr) return false;
  users.push_back({std::string(name), std::string(password)});
  authUsers_.Publish(std::move(users));
  return true;
}

bool ReverseProxyURLPermissions::RemoveAuthUser(std::string_view name) {
  std::lock_guard<std::mutex> guard(authLock_);
  AuthUserList users = *authUsers_.Load();
  auto it = std::find_if(users.begin(), users.end(), [&](const AuthUserEntry& u) { return SameText(u.Name, name); });
  if (it == users.end()) return false;
  users.erase(it);
  authUsers_.Publish(std::move(users));
  return true;
}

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
  if (name.empty()) return false;
  const std::shared_ptr<const AuthUserList> users = authUsers_.Load();
  const AuthUserEntry* user = FindUser(*users, name);
  return user != nullptr && ConstantTimeEquals(user->Password, password);
}

std::string ReverseProxyURLPermissions::GetUserPassword(std::string_view name) const {
  if (name.empty()) return {};
  const std::shared_ptr<const AuthUserList> users = authUsers_.Load();
  const AuthUserEntry* user = FindUser(*users, name);
  return user != nullptr ? user->Password : std::string();
}

std::string ReverseProxyURLPermissions::ExportUsers() const {
  std::string text;
  for (const AuthUserEntry& user : *authUsers_.Load()) {
    text += user.Name;
    text += ' ';
    text += user.Password;
    text += "\r\n";
  }
  return text;
}

bool ReverseProxyURLPermissions::ImportUsers(std::string_view text, std::string& message) {
  AuthUserList imported;
  size_t lineNumber = 0;
  for (std::string_view line : SplitLines(text)) {
    ++lineNumber;
    if (line.empty()) continue;
    std::string password(line);
    std::string name = FetchToken(password, " ", false);
    if (!IsAcceptableUserName(name) || name.find_first_of("-./") != std::string::npos) {
      message = "Username cannot include \"-*/. (space)\". Error in line: " + IntToStr(static_cast<int64_t>(lineNumber));
      return false;
    }
    imported.push_back({std::move(name), std::move(password)});
  }
  std::lock_guard<std::mutex> guard(authLock_);
  authUsers_.Publish(std::move(imported));
  return true;
}

std::string ReverseProxyURLPermissions::GetAuthUserData() const {
  std::vector<std::string> entries;
  for (const AuthUserEntry& user : *authUsers_.Load()) entries.push_back(user.Name + "*" + ScrambleText(user.Password));
  return ToCommaText(entries);
}

void ReverseProxyURLPermissions::SetAuthUserData(std::string_view text) {
  AuthUserList users;
  for (std::string entry : FromCommaText(text)) {
    std::string rest = entry;
    std::string name = FetchToken(rest, "*", false);
    // Names a client could not log in with are dropped from damaged files.
    if (!IsAcceptableUserName(name)) continue;
    users.push_back({std::move(name), ScrambleText(rest)});
  }
  std::lock_guard<std::mutex> guard(authLock_);
  authUsers_.Publish(std::move(users));
}

}  // namespace ky
