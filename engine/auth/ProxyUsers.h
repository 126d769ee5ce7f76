// The local users of a reverse-proxy URL rule or of a content-proxy
// instance: one flat list of names and passwords that Basic and Digest
// clients log in with. Both proxies keep the same list with the same rules,
// so the rules live here once and each owner keeps its list in its own
// entry type (any type with Name and Password texts).
//
// Names compare without regard to ASCII case, passwords exactly and in
// constant time. The first entry of a name decides. In the settings file a
// list is comma text of "name*password" with the password complemented
// byte by byte; in memory passwords are plain.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/RecordTexts.h"
#include "common/StringList.h"
#include "common/TextRoutines.h"
#include "common/UserNames.h"
#include "engine/settings/SettingsGroup.h"
#include "platform/SysUtils.h"

namespace ky {

struct ProxyUser {
  std::string Name;
  std::string Password;

  bool operator==(const ProxyUser&) const = default;
};
using ProxyUserList = std::vector<ProxyUser>;

// Empty names and names holding "*" (the separator of the stored entry)
// are never accepted.
bool IsAcceptableUserName(std::string_view name);
// Takes the same time for every password of a given length.
bool PasswordEquals(std::string_view a, std::string_view b);
// Lines at CR LF, CR or LF; a final line break adds no empty line.
std::vector<std::string_view> SplitUserLines(std::string_view text);
// The answer of an import refused at `lineNumber` (1-based).
std::string UserImportErrorMessage(size_t lineNumber);
// Name and password of an import line, split at its first blank; a line
// without one is name and password at once.
std::pair<std::string_view, std::string_view> SplitImportLine(std::string_view line);

template <class List>
const typename List::value_type* FindProxyUser(const List& users, std::string_view name) {
  for (const auto& user : users) {
    if (SameText(user.Name, name)) return &user;
  }
  return nullptr;
}

// The first entry of the name decides; an empty name never matches.
template <class List>
bool CheckProxyUser(const List& users, std::string_view name, std::string_view password) {
  if (name.empty()) return false;
  const auto* user = FindProxyUser(users, name);
  return user != nullptr && PasswordEquals(user->Password, password);
}

template <class List>
std::string ProxyUserPassword(const List& users, std::string_view name) {
  if (name.empty()) return {};
  const auto* user = FindProxyUser(users, name);
  return user != nullptr ? user->Password : std::string();
}

// Comma text of the names, in list order.
template <class List>
std::string ProxyUserNames(const List& users) {
  std::vector<std::string> names;
  for (const auto& user : users) names.push_back(user.Name);
  return ToCommaText(names);
}

// "name password" lines, each ended by CR LF.
template <class List>
std::string ExportProxyUsers(const List& users) {
  std::string text;
  for (const auto& user : users) {
    text += user.Name;
    text += ' ';
    text += user.Password;
    text += "\r\n";
  }
  return text;
}

// "name password" lines (a line without a blank is name and password at
// once); empty lines are skipped. The first line whose name is refused
// (empty, or holding "-", "*", "." or "/") refuses the whole text with the
// message; `imported` is then untouched.
template <class List>
bool ImportProxyUsers(std::string_view text, List& imported, std::string& message) {
  const std::vector<std::string_view> lines = SplitUserLines(text);
  // Every name is checked before any entry is made: a refused text of
  // hundreds of thousands of lines costs one pass without copies.
  size_t count = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].empty()) continue;
    const std::string_view name = SplitImportLine(lines[i]).first;
    if (!IsImportableUserName(name)) {
      message = UserImportErrorMessage(i + 1);
      return false;
    }
    ++count;
  }
  List users;
  users.reserve(count);
  for (std::string_view line : lines) {
    if (line.empty()) continue;
    const auto [name, password] = SplitImportLine(line);
    users.push_back({std::string(name), std::string(password)});
  }
  imported = std::move(users);
  return true;
}

// The stored form: comma text of name "*" complemented password.
template <class List>
std::string StoredProxyUsers(const List& users) {
  std::vector<std::string> entries;
  for (const auto& user : users) entries.push_back(user.Name + "*" + ScrambleText(user.Password));
  return ToCommaText(entries);
}

// Reads the stored form; only the first "*" of an entry separates, and an
// entry without one is name and (complemented) password at once. Names a
// client could not log in with are dropped from damaged files.
template <class List>
List ParseStoredProxyUsers(std::string_view text) {
  List users;
  for (std::string entry : FromCommaText(text)) {
    std::string rest = entry;
    std::string name = FetchToken(rest, "*", false);
    if (!IsAcceptableUserName(name)) continue;
    users.push_back({std::move(name), ScrambleText(rest)});
  }
  return users;
}

// The user list of one rule or instance. Writers hold the group's lock
// from their first read of the list to their last change and publish a
// new list; readers on the request path take the published list without a
// lock.
class ProxyUserGroup {
 public:
  std::shared_ptr<const ProxyUserList> Get() const { return users_.Get(); }
  // The stored form (AuthUserData): replaced whole, and given back.
  void SetStored(std::string_view storedText);
  std::string Stored() const { return StoredProxyUsers(*users_.Get()); }
  std::string Names() const { return ProxyUserNames(*users_.Get()); }  // comma text
  bool Exists(std::string_view name) const { return FindProxyUser(*users_.Get(), name) != nullptr; }
  // False for a name that exists (any case), is empty or holds "*".
  bool Add(std::string_view name, std::string_view password);
  bool Remove(std::string_view name);
  bool SetPassword(std::string_view name, std::string_view password);
  bool Check(std::string_view name, std::string_view password) const {
    return CheckProxyUser(*users_.Get(), name, password);
  }
  std::string Password(std::string_view name) const { return ProxyUserPassword(*users_.Get(), name); }
  std::string Export() const { return ExportProxyUsers(*users_.Get()); }
  bool Import(std::string_view text, std::string& message);

 private:
  SettingsGroup<ProxyUserList> users_;
};

}  // namespace ky
