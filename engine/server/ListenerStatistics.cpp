/*
 * Byte counts gather in an atomic until AddLine swaps them into a stamped text line, and
 * GetStatsSince returns the lines later than a given stamp.
 */
#include "engine/server/ListenerStatistics.h"

#include "common/TimeRoutines.h"
#include "platform/SysUtils.h"

namespace ky {

void ListenerStatistics::AddBytes(uint64_t count) { bytes_.fetch_add(count, std::memory_order_relaxed); }

void ListenerStatistics::AddLine(int32_t clientCount) {
  std::string line = IntToStr(NextTimestamp());
  line += '*';
  line += IntToStr(clientCount);
  line += '*';
  // Reading and zeroing in one step puts bytes added meanwhile into this sample or the next, so
  // none are lost.
  line += IntToStr(static_cast<int64_t>(bytes_.exchange(0, std::memory_order_relaxed)));
  std::lock_guard<std::mutex> guard(lock_);
  if (lines_.Count() >= kMaxLines) lines_.Delete(0);
  lines_.Add(line);
}

std::string ListenerStatistics::GetStatsSince(int64_t key) const {
  std::lock_guard<std::mutex> guard(lock_);
  // With no lines, the last index passed below would be -1.
  if (lines_.Count() == 0) return std::string();
  const int first = FindFirstLaterLine(lines_, 0, lines_.Count() - 1, key);
  if (first < 0) return std::string();
  TStringList answer;
  for (int i = first; i < lines_.Count(); ++i) {
    const std::string& line = lines_[i];
    // Cuts the stamp: "700*3*900" gives "3*900".
    answer.Add(std::string_view(line).substr(line.find('*') + 1));
  }
  return answer.CommaText();
}

int ListenerStatistics::Count() const {
  std::lock_guard<std::mutex> guard(lock_);
  return lines_.Count();
}

}  // namespace ky
