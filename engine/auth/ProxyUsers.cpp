/*
 * Compares passwords, cuts import text into entries and changes a group's user list. Single-entry
 * changes search and edit inside one Update call, so the check and the change see the same list.
 * Whole replacements are built first and then handed to Set.
 */
#include "engine/auth/ProxyUsers.h"

#include <algorithm>

namespace ky {

bool IsAcceptableUserName(std::string_view name) { return !name.empty() && name.find('*') == std::string_view::npos; }

bool PasswordEquals(std::string_view a, std::string_view b) {
  const size_t length = std::max(a.size(), b.size());
  // Missing bytes count as 0 in the loop, so without this start value "a" would equal "a" followed
  // by a zero byte.
  unsigned difference = a.size() == b.size() ? 0U : 1U;
  for (size_t i = 0; i < length; ++i) {
    const unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
    const unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
    difference |= static_cast<unsigned>(x ^ y);
  }
  return difference == 0;
}

std::vector<std::string_view> SplitUserLines(std::string_view text) {
  std::vector<std::string_view> lines;
  // Imports run to hundreds of thousands of lines: room for them at once.
  lines.reserve(static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) + 1);
  size_t i = 0;
  while (i < text.size()) {
    const size_t start = i;
    while (i < text.size() && text[i] != '\r' && text[i] != '\n') ++i;
    // Empty lines are kept, so an index plus 1 is the line number for the error message. The views
    // point into `text`, which must outlive them.
    lines.push_back(text.substr(start, i - start));
    if (i < text.size() && text[i] == '\r') ++i;
    if (i < text.size() && text[i] == '\n') ++i;
  }
  return lines;
}

std::pair<std::string_view, std::string_view> SplitImportLine(std::string_view line) {
  const size_t blank = line.find(' ');
  if (blank == std::string_view::npos) return {line, line};
  // Later blanks stay in the password: "ann my pass" gives "ann" and "my pass". A leading blank
  // gives an empty name.
  return {line.substr(0, blank), line.substr(blank + 1)};
}

std::string UserImportErrorMessage(size_t lineNumber) {
  return std::string(kUserNameRefusedText) + " Error in line: " + IntToStr(static_cast<int64_t>(lineNumber));
}

void ProxyUserGroup::SetStored(std::string_view storedText) {
  users_.Set(ParseStoredProxyUsers<ProxyUserList>(storedText));
}

bool ProxyUserGroup::Add(std::string_view name, std::string_view password) {
  if (!IsAcceptableUserName(name)) return false;
  bool added = false;
  users_.Update([&](ProxyUserList& users) {
    if (FindProxyUser(users, name) != nullptr) return;
    users.push_back({std::string(name), std::string(password)});
    added = true;
  });
  return added;
}

bool ProxyUserGroup::Remove(std::string_view name) {
  bool removed = false;
  users_.Update([&](ProxyUserList& users) {
    auto it = std::find_if(users.begin(), users.end(), [&](const ProxyUser& u) { return SameText(u.Name, name); });
    if (it == users.end()) return;
    users.erase(it);
    removed = true;
  });
  return removed;
}

// The entry is replaced whole, so the name also takes the caller's spelling: "ann" overwrites a
// stored "Ann".
bool ProxyUserGroup::SetPassword(std::string_view name, std::string_view password) {
  if (!IsAcceptableUserName(name)) return false;
  bool found = false;
  users_.Update([&](ProxyUserList& users) {
    auto it = std::find_if(users.begin(), users.end(), [&](const ProxyUser& u) { return SameText(u.Name, name); });
    if (it == users.end()) return;
    *it = {std::string(name), std::string(password)};
    found = true;
  });
  return found;
}

bool ProxyUserGroup::Import(std::string_view text, std::string& message) {
  ProxyUserList imported;
  // The text is read into a local list, so a refused import leaves the published users as they
  // were.
  if (!ImportProxyUsers(text, imported, message)) return false;
  users_.Set(std::move(imported));
  return true;
}

}  // namespace ky
