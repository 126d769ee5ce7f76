// A listener's statistics for the administration program's charts: one
// sample a second of the connection count and the bytes the workers moved,
// at most 301 samples (five minutes), oldest first. Workers add bytes (an
// atomic count, so they never wait for a reader), the listener thread adds
// the samples, the service thread reads; the samples under the list's own
// lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "common/StringList.h"

namespace ky {

class ListenerStatistics {
 public:
  static constexpr int kMaxLines = 301;

  // Bytes moved since the last sample (a worker's tick).
  void AddBytes(uint64_t count);
  // Appends "<stamp>*<clients>*<bytes of the second>" (the stamp of the
  // screen log, UTC days times 10^8), dropping the oldest line beyond 301,
  // and starts the next second at 0 bytes.
  void AddLine(int32_t clientCount);
  // Comma text of "<clients>*<bytes>" of every sample whose stamp is
  // greater than key, oldest first; empty when there is none.
  std::string GetStatsSince(int64_t key) const;
  int Count() const;

 private:
  mutable std::mutex lock_;
  TStringList lines_;
  std::atomic<uint64_t> bytes_{0};
};

}  // namespace ky
