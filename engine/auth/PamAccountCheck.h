// `ValidateHostAccount`: a user name and password of the host checked
// through PAM (pam_authenticate, then pam_acct_mgmt) on a small pool of
// threads, because PAM blocks (its modules sleep after a failure). The
// verdict comes back through a callback that the caller turns into a post
// to its own loop, so no connection ever waits on its thread.
//
// An empty user or password never reaches PAM: some PAM stacks let an
// account without a password pass with any. Verdicts are kept about a
// minute under a keyed hash of user and password, so a page's many
// requests ask PAM once. When PAM cannot be started, the answer is false.
//
// Thread-safe. The pool's threads end in the destructor after the checks
// already queued (each still gets its verdict).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/SettingGroups.h"

namespace ky {

class PamAccountCheck {
 public:
  using Verdict = std::function<void(bool valid)>;
  // Clock of the verdict cache in milliseconds; injectable for tests.
  using MillisecondClock = std::function<uint64_t()>;

  explicit PamAccountCheck(size_t threads = 2, MillisecondClock clock = {});
  ~PamAccountCheck();
  PamAccountCheck(const PamAccountCheck&) = delete;
  PamAccountCheck& operator=(const PamAccountCheck&) = delete;

  // The PAM service and folder of the next checks; clears the cache.
  void SetSettings(const AccountCheckSettings& settings);

  // Calls `verdict` exactly once: at once, on the calling thread, when the
  // answer is known without PAM (empty user or password, a kept verdict, a
  // full queue), otherwise on a pool thread.
  void ValidateHostAccount(std::string user, std::string password, Verdict verdict);

  // The engine's pool (settings from Ky.ini).
  static PamAccountCheck& Engine();

 private:
  class Worker;
  struct Job {
    std::string user, password, key;
    AccountCheckSettings settings;
    Verdict verdict;
  };
  struct Kept {
    bool valid;
    uint64_t expires;
  };
  std::string CacheKey(const std::string& user, const std::string& password) const;
  void RunJobs();

  MillisecondClock clock_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> jobs_;
  bool stopping_ = false;
  AccountCheckSettings settings_;
  uint64_t generation_ = 0;  // a settings change makes verdicts of older checks unkept
  std::unordered_map<std::string, Kept> kept_;
  std::vector<uint8_t> secret_;
  size_t threads_;
  std::vector<std::unique_ptr<Worker>> workers_;  // guarded by mutex_; joined in the destructor
};

// One PAM conversation with the given service and folder (empty: the
// system's); true when authentication and account checks pass. Blocks.
bool PamAuthenticate(const AccountCheckSettings& settings, const std::string& user, const std::string& password);

}  // namespace ky
