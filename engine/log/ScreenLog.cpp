/*
 * Keeps a bounded list of stamped texts under one mutex and answers polling readers with what was
 * added since their last stamp. Add writes the stamp in front of the text, and GetText searches by
 * that stamp and strips it again. The enabled flag changes only under the mutex, so a line cannot
 * slip in after SetEnabled(false) has emptied the list.
 */
#include "engine/log/ScreenLog.h"

#include "common/TimeRoutines.h"

namespace ky {

bool ScreenLog::Enabled() const { return enabled_.load(std::memory_order_relaxed); }

void ScreenLog::SetEnabled(bool enabled) {
  std::lock_guard<std::mutex> guard(lock_);
  enabled_.store(enabled, std::memory_order_relaxed);
  if (!enabled) lines_.Clear();
}

void ScreenLog::Add(std::string_view text) {
  std::lock_guard<std::mutex> guard(lock_);
  if (!enabled_.load(std::memory_order_relaxed)) return;
  // At 2001 lines the oldest goes first, leaving 2000, and the new line makes 2001 again.
  if (lines_.Count() >= kMaxLines) lines_.Delete(0);
  std::string line = std::to_string(NextTimestamp());
  line += '*';
  line += text;
  lines_.Add(line);
}

ScreenLogRead ScreenLog::GetText(int64_t lastReadTime) const {
  ScreenLogRead read;
  read.LastStamp = lastReadTime;
  std::lock_guard<std::mutex> guard(lock_);
  if (!enabled_.load(std::memory_order_relaxed) || lines_.Empty()) return read;
  const int first = FindFirstLaterLine(lines_, 0, lines_.Count() - 1, lastReadTime);
  if (first < 0) return read;
  TStringList texts;
  for (int i = first; i < lines_.Count(); ++i) {
    const std::string& line = lines_[i];
    // Only the first '*' ends the stamp: "1700*a*b" yields "a*b".
    texts.Add(std::string_view(line).substr(line.find('*') + 1));
  }
  const std::string& last = lines_[lines_.Count() - 1];
  // Stamps rise along the list, so the last line's is the highest and the next read starts after
  // it.
  read.LastStamp = std::stoll(last.substr(0, last.find('*')));
  read.Text = texts.CommaText();
  return read;
}

void ScreenLog::Clear() {
  std::lock_guard<std::mutex> guard(lock_);
  lines_.Clear();
}

int ScreenLog::Count() const {
  std::lock_guard<std::mutex> guard(lock_);
  return lines_.Count();
}

}  // namespace ky
