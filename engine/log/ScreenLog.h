// The live log an administrator watches: the most recent lines of a URL rule
// or content-proxy instance, each with the stamp of its adding, read back
// as "everything newer than the last stamp I saw". Safe to use from any
// thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "common/StringList.h"

namespace ky {

// What a read answers: the texts as comma text, oldest first, and the stamp
// of the last line returned (the given stamp when none is newer), which the
// reader hands back with its next read.
struct ScreenLogRead {
  std::string Text;
  int64_t LastStamp = 0;
};

class ScreenLog {
 public:
  // Lines held at most; adding to a full log drops the oldest.
  static constexpr int kMaxLines = 2001;

  bool Enabled() const;
  // Switching off also empties the log.
  void SetEnabled(bool enabled);
  // Keeps "<stamp>*<text>" when enabled. Stamps come from NextTimestamp,
  // taken under the lock, so they rise strictly along the list.
  void Add(std::string_view text);
  // The lines whose stamp is greater than lastReadTime; empty when disabled.
  ScreenLogRead GetText(int64_t lastReadTime) const;
  void Clear();
  int Count() const;

 private:
  mutable std::mutex lock_;
  // Also read without the lock, so that writers skip building a line
  // nobody keeps.
  std::atomic<bool> enabled_{false};
  TStringList lines_;
};

}  // namespace ky
