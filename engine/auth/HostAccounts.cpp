/*
 * Looks up NT hashes in a text file of accounts and rewrites that file when an account is set.
 * Find compares the file's stamp with the one remembered, parses the file again if they differ,
 * and searches the list in memory. SetAccount works on the file alone and touches no loaded store;
 * a running store notices the new file at its next Find.
 */
#include "engine/auth/HostAccounts.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/FileRoutines.h"
#include "engine/auth/ProxyUsers.h"
#include "platform/AtomicFile.h"
#include "platform/HexText.h"
#include "platform/ProgramFolder.h"
#include "platform/SysUtils.h"

namespace ky {

namespace {

// The colon separates name from hash and a line break would start another account line, so neither
// may be part of a name.
bool IsAccountName(std::string_view user) {
  if (user.empty()) return false;
  for (char c : user)
    if (c == ':' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
  return true;
}

// The whole file, or nothing when it is missing or unreadable; never
// through a link.
std::optional<std::string> ReadWholeFile(const std::string& path, struct stat* info) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  // Taken from the open descriptor, so the stamp belongs to the file being read even if the path
  // is renamed over meanwhile.
  if (info != nullptr && ::fstat(fd, info) != 0) {
    ::close(fd);
    return std::nullopt;
  }
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    text.append(buffer, static_cast<size_t>(got));
  }
  ::close(fd);
  return text;
}

}  // namespace

std::vector<std::pair<std::string, NtHash>> ParseAccountLines(std::string_view text) {
  std::vector<std::pair<std::string, NtHash>> accounts;
  for (std::string_view line : SplitUserLines(text)) {
    // Splits at the last colon, so in "a:b:<hash>" the name is "a:b", which IsAccountName then
    // refuses; the line is skipped and the others still count.
    const size_t colon = line.rfind(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view user = line.substr(0, colon);
    const std::optional<NtHash> hash = NtHashFromHex(Trim(line.substr(colon + 1)));
    if (!IsAccountName(user) || !hash) continue;
    accounts.emplace_back(std::string(user), *hash);
  }
  return accounts;
}

void HostAccounts::ReloadIfChanged() {
  struct stat info {};
  if (::stat(path_.c_str(), &info) != 0) {
    // A file that is gone takes its accounts with it at the next lookup, rather than leaving old
    // logins valid.
    accounts_.clear();
    seen_ = false;
    return;
  }
  // SetAccount renames a new file into place, so the inode can show a change that size and time
  // alone would miss.
  if (seen_ && info.st_ino == inode_ && info.st_size == size_ && info.st_mtim.tv_sec == modified_.tv_sec &&
      info.st_mtim.tv_nsec == modified_.tv_nsec)
    return;
  // Replaces the stamp from stat above with that of the file opened here. When opening fails,
  // seen_ becomes false and the next lookup tries again.
  std::optional<std::string> text = ReadWholeFile(path_, &info);
  accounts_.clear();
  seen_ = text.has_value();
  if (!text) return;
  inode_ = info.st_ino;
  size_ = info.st_size;
  modified_ = info.st_mtim;
  for (auto& [user, hash] : ParseAccountLines(*text)) accounts_.push_back({std::move(user), hash});
}

std::optional<NtHash> HostAccounts::Find(std::string_view user) {
  // Held through reload and search, because a reload in another thread would replace the list
  // under the loop.
  std::lock_guard lock(mutex_);
  ReloadIfChanged();
  for (const Account& account : accounts_)
    if (SameText(account.user, user)) return account.hash;
  return std::nullopt;
}

HostAccounts& HostAccounts::DataFolder() {
  static HostAccounts accounts(JoinFilePath(GetProgramFolder(), kAccountsFileName));
  return accounts;
}

bool HostAccounts::SetAccount(const std::string& path, std::string_view user, std::string_view password,
                              std::string& error) {
  if (password.empty()) {
    error = "an account needs a password";
    return false;
  }
  if (!IsAccountName(user)) {
    error = "an account name must not be empty nor hold \":\" or control characters";
    return false;
  }
  std::string text;
  bool replaced = false;
  const NtHash hash = NtPasswordHash(password);
  const std::string newLine = std::string(user) + ":" + HexText(hash.data(), hash.size()) + "\n";
  if (std::optional<std::string> old = ReadWholeFile(path, nullptr)) {
    for (std::string_view line : SplitUserLines(*old)) {
      const size_t colon = line.rfind(':');
      if (colon != std::string_view::npos && SameText(line.substr(0, colon), user)) {
        // The new line takes the place of the first match and later duplicates are dropped:
        // setting BOB in "Bob", "ann", "bob" leaves "BOB", "ann".
        if (!replaced) text += newLine;
        replaced = true;
        continue;
      }
      // Lines that do not parse as accounts are carried over unchanged; just empty ones go.
      if (!line.empty()) {
        text.append(line);
        text += '\n';
      }
    }
  } else if (errno != ENOENT) {
    // A missing file simply starts a new store. If an existing one cannot be opened, writing would
    // lose the accounts it holds, so the call stops.
    error = "cannot read " + path + ": " + std::strerror(errno);
    return false;
  }
  if (!replaced) text += newLine;
  try {
    WriteFileAtomically(path, text);
  } catch (const EIniFileError& failure) {
    error = failure.what();
    return false;
  }
  return true;
}

}  // namespace ky
