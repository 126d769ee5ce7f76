// The host's account store for NTLM logins: the file `accounts` in the
// data folder, one "user:NT-hash" line an account (the hash as 32 hex
// digits), mode 0600. `KyEngine --set-account USER` writes it without the
// engine's lock; a running engine reads it again when it changed.
//
// Thread-safe: connections of every worker look accounts up.
#pragma once

#include <ctime>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <utility>
#include <vector>

#include "engine/auth/NtlmCrypto.h"

namespace ky {

inline constexpr std::string_view kAccountsFileName = "accounts";

class HostAccounts {
 public:
  explicit HostAccounts(std::string path) : path_(std::move(path)) {}

  // The NT hash of the account (names compare without regard to ASCII
  // case; the first line of a name decides), or nothing.
  std::optional<NtHash> Find(std::string_view user);

  // Adds or replaces the account's line, writing the whole file anew
  // (temporary file, fsync, rename; 0600). Names that are empty or hold
  // ":" or control bytes are refused.
  static bool SetAccount(const std::string& path, std::string_view user, std::string_view password,
                         std::string& error);

  // The store of the engine's data folder (its path taken at first use).
  static HostAccounts& DataFolder();

 private:
  struct Account {
    std::string user;
    NtHash hash;
  };
  void ReloadIfChanged();

  std::string path_;
  std::mutex mutex_;
  std::vector<Account> accounts_;
  // What the file was when read last: a change of any re-reads it.
  bool seen_ = false;
  ino_t inode_ = 0;
  off_t size_ = 0;
  timespec modified_{};
};

// The lines of an accounts file that parse, in order.
std::vector<std::pair<std::string, NtHash>> ParseAccountLines(std::string_view text);

}  // namespace ky
