/*
 * Buffers the lines of one access log, writes them to its file in batches and moves on to a new
 * file when the current one is too old. A line is tested against the mode and the file switch
 * under lock_, may rotate the file first, and then joins lineBuffer_; a full batch is swapped out
 * and written after lock_ is released. Code holding lock_ reads the settings from current_, other
 * readers from settings_, and PublishLocked replaces both together. Functions ending in Locked
 * expect lock_ held. Those that take the guard by reference may hand it back released, so callers
 * must not touch guarded members afterwards.
 */
#include "engine/log/AccessLog.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/FileRoutines.h"
#include "common/LogBuffer.h"
#include "common/TextRoutines.h"
#include "engine/log/PellionLogLine.h"
#include "platform/ProgramFolder.h"
#include "platform/SysUtils.h"

namespace ky {

namespace {

constexpr int64_t kMsPerHour = 3600000;

std::string_view SoftwareLine(ProxyKind kind) {
  return kind == ProxyKind::ContentProxy ? "#Software: Brantlow Ky Content Proxy"
                                         : "#Software: Brantlow Ky Reverse Proxy";
}

bool EndsWith(std::string_view text, std::string_view tail) {
  // The size test comes first because the unsigned subtraction would wrap for a shorter text and
  // substr would throw.
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// Strips "@<stamp>" from the end of `text` when an earlier rotation put it
// there; a path that merely holds "@" is left alone.
std::string_view WithoutOwnStamp(std::string_view text, std::string_view stamp) {
  // An empty stamp matches the end of any text, so without this test a path ending in "@" would
  // lose that character before any rotation had happened.
  if (stamp.empty() || !EndsWith(text, stamp)) return text;
  const std::string_view before = text.substr(0, text.size() - stamp.size());
  if (before.empty() || before.back() != '@') return text;
  return before.substr(0, before.size() - 1);
}

// Sets the file's times to the engine's clock, so that the age of a new
// file counts from the moment the engine believes it is.
void StampFileNow(int fd) {
  const int64_t ms = NowUnixMs();
  timespec times[2];
  times[0].tv_sec = static_cast<time_t>(ms / 1000);
  times[0].tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
  // Division truncates toward zero, so a clock before 1970 gives a negative remainder: -1500 ms
  // becomes -1 s and -500000000 ns. Borrowing a second makes it -2 s and 500000000 ns, since
  // futimens accepts only 0 to 999999999 ns.
  if (times[0].tv_nsec < 0) {
    times[0].tv_sec -= 1;
    times[0].tv_nsec += 1000000000L;
  }
  // Access and modification time are both set; the modification time is the one OpenLogFileLocked
  // reads back as the file's start.
  times[1] = times[0];
  ::futimens(fd, times);
}

// Opens for appending an existing file, or creates it 0640 (then `created`).
// Never follows a symbolic link at the last component.
int OpenOrCreateLogFile(const std::string& name, bool& created) {
  created = false;
  // The plain open finds an existing file. Creation uses O_EXCL, so `created` is true only for the
  // caller that really made the file, and losing that race leads to a second round that opens the
  // winner's file.
  for (int attempt = 0; attempt < 2; ++attempt) {
    int fd = ::open(name.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0 || errno != ENOENT) return fd;
    fd = ::open(name.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0640);
    if (fd >= 0) {
      // The umask must not decide who may read the access log.
      ::fchmod(fd, 0640);
      StampFileNow(fd);
      created = true;
      return fd;
    }
    if (errno != EEXIST) return -1;  // another writer created it meanwhile: open that
  }
  return -1;
}

// A record larger than this is not kept as the thread's buffer afterwards.
constexpr size_t kKeptRecordCapacity = 64 * 1024;

}  // namespace

// ---------------------------------------------------------------- file names

std::string AccessLogFolder() { return JoinFilePath(GetProgramFolder(), "logs"); }

std::string AccessLogNamePart(std::string_view name) {
  return ReplaceChar(ReplaceChar(ReplaceChar(name, '*', '_'), ':', '-'), '/', '=');
}

std::string DefaultAccessLogPath(std::string_view owner, std::string_view rule, bool elff) {
  std::string file = "KyRP-";
  file += owner;
  file += '-';
  file += AccessLogNamePart(rule);
  if (elff) file += "-ELFF";
  file += ".log";
  return JoinFilePath(AccessLogFolder(), file);
}

std::string AccessLogOpenName(std::string_view path) { return ReplaceChar(path, '*', '_'); }

std::string LogRotationStamp(TDateTime local) {
  std::string stamp = FormatDate(local) + " " + FormatTime(local);
  // The separators must go because the stamp becomes part of a file name, where a "/" would be
  // read as a folder.
  for (char& c : stamp) {
    if (c == ' ' || c == ':' || c == '/' || c == '\\') c = '-';
  }
  return stamp;
}

std::string RotatedLogPath(std::string_view path, std::string_view oldStamp, std::string_view newStamp,
                           bool elff) {
  std::string result;
  if (!elff) {
    std::string_view base = path;
    if (!oldStamp.empty() && EndsWith(base, ".log")) {
      const std::string_view stem = base.substr(0, base.size() - 4);
      const std::string_view stripped = WithoutOwnStamp(stem, oldStamp);
      if (stripped.size() != stem.size()) base = stripped;
    }
    result.assign(base);
    result += '@';
    result += newStamp;
    result += ".log";
    return result;
  }
  // The extension is looked for in the file name only, and a name that
  // begins with its only dot has none.
  const size_t slash = path.rfind('/');
  const size_t nameStart = slash == std::string_view::npos ? 0 : slash + 1;
  const size_t dot = path.rfind('.');
  std::string_view base = path;
  std::string_view extension;
  bool hasExtension = false;
  // In "/logs.d/access" the last dot lies before the name, so the stamp goes at the very end:
  // "/logs.d/access@S1".
  if (dot != std::string_view::npos && dot > nameStart) {
    base = path.substr(0, dot);
    extension = path.substr(dot + 1);
    hasExtension = true;
  }
  result.assign(WithoutOwnStamp(base, oldStamp));
  result += '@';
  result += newStamp;
  if (hasExtension) {
    result += '.';
    result += extension;
  }
  return result;
}

bool IsLogRotationDueAt(int32_t days, int32_t hours, TDateTime start, TDateTime now) {
  const int64_t nowMs = DateTimeToUnixMs(now);
  if (days > 0) {
    // Counting from midnight makes files change with the date: with `days` 1, a file started at
    // 23:00 is due an hour later. The distance is absolute, so a start that lies in the future
    // counts as age too.
    const int64_t midnightMs = DateTimeToUnixMs(std::floor(start));
    if (std::llabs(nowMs - midnightMs) / kMSecsPerDay >= days) return true;
  }
  if (hours > 0) {
    // Negative `days` count as 0 here, so -1 day with 5 hours gives a limit of 5 hours and not
    // -19.
    const int64_t limit = static_cast<int64_t>(days > 0 ? days : 0) * 24 + hours;
    if (std::llabs(nowMs - DateTimeToUnixMs(start)) / kMsPerHour >= limit) return true;
  }
  return false;
}

// ---------------------------------------------------------------- settings

AccessLog::AccessLog(ProxyKind kind)
    : kind_(kind), current_(std::make_shared<const AccessLogSettings>()), settings_(current_) {}

AccessLog::~AccessLog() {
  std::lock_guard<std::mutex> guard(lock_);
  CloseLogFileLocked();
}

void AccessLog::PublishLocked(AccessLogSettings next) {
  auto value = std::make_shared<const AccessLogSettings>(std::move(next));
  // current_ takes its reference before the move below empties `value`; both then share one
  // immutable object.
  current_ = value;
  settings_.Publish(std::move(value));
}

void AccessLog::ApplyLocked(AccessLogSettings next) {
  // The order matters: the screen switch is read before `next` is moved away, and the group is
  // published before the open, which takes mode and path from current_. Closing depends only on
  // fd_, so the old file still receives its buffered lines.
  screen_.SetEnabled(next.ScreenLoggingEnabled);
  PublishLocked(std::move(next));
  CloseLogFileLocked();
  if (current_->FileLoggingEnabled) OpenLogFileLocked();
}

void AccessLog::SetSettings(AccessLogSettings settings) {
  std::lock_guard<std::mutex> guard(lock_);
  ApplyLocked(std::move(settings));
}

std::string AccessLog::GetLogFields() const {
  const std::shared_ptr<const AccessLogSettings> settings = Settings();
  std::string text;
  for (size_t i = 0; i < kW3CLogFieldCount; ++i) {
    if (i > 0) text += ',';
    text += settings->LogFieldSwitches[i] ? "true" : "false";
  }
  return text;
}

void AccessLog::SetLogFields(std::string_view commaText) {
  TStringList entries;
  entries.SetCommaText(commaText);
  std::unique_lock<std::mutex> guard(lock_);
  AccessLogSettings next = *current_;
  for (int i = 0; i < entries.Count() && static_cast<size_t>(i) < kW3CLogFieldCount; ++i) {
    // Anything other than "true", a misspelt entry included, switches the field off.
    next.LogFieldSwitches[static_cast<size_t>(i)] = SameText(entries[i], "true");
  }
  PublishLocked(std::move(next));
  WriteHeaderBlock(guard);
}

// ---------------------------------------------------------------- writers

void AccessLog::Log(std::string_view line, std::string_view source) {
  if (screen_.Enabled()) {
    std::string screenText;
    screenText.reserve(line.size() + source.size() + 3);
    // The first character stays in front as the line's marker: "! up" from source "web1" shows as
    // "!web1 -  up". substr also copes with an empty line, where indexing would not.
    screenText += line.substr(0, 1);
    screenText += source;
    screenText += " - ";
    if (line.size() > 1) screenText += line.substr(1);
    screen_.Add(screenText);
  }

  std::unique_lock<std::mutex> guard(lock_);
  if (current_->HTTPLogMode != 1 || line.size() < 2 || !current_->FileLoggingEnabled) return;
  WriteFileLineLocked(guard, line, false);
}

void AccessLog::WriteAccessLog(std::string_view line) {
  if (line.empty()) return;
  {
    // The inner block ends the hold on lock_ before the screen log is touched. Lines from two
    // threads may therefore appear on the screen in another order than in the file.
    std::unique_lock<std::mutex> guard(lock_);
    if (current_->HTTPLogMode == 2 && current_->FileLoggingEnabled) WriteFileLineLocked(guard, line, true);
  }
  if (screen_.Enabled()) screen_.Add(line);
}

void AccessLog::WriteFileLineLocked(std::unique_lock<std::mutex>& guard, std::string_view line, bool elff) {
  // Rotating under the same hold as the write: a second writer finds the
  // new file already open and no rotation due.
  std::string header;
  if (IsRotationDueLocked()) header = RotateLocked(elff);
  // A full batch is noticed by the line after it: with 64 lines buffered, the 65th takes them out
  // and starts the next batch.
  if (lineBuffer_.Lines < kLogBufferLines) {
    BufferLogLine(fd_, header, line, lineBuffer_);
    return;
  }
  // A full batch goes to the file outside the log lock, so the other
  // workers keep adding lines meanwhile.
  const std::string full = TakeBatchLocked();
  // The new line must be buffered before the write, because WriteTakenBatch gives up the lock that
  // protects lineBuffer_.
  BufferLogLine(fd_, header, line, lineBuffer_);
  WriteTakenBatch(guard, full);
}

std::string AccessLog::TakeBatchLocked() {
  std::string full;
  full.swap(lineBuffer_.Text);
  lineBuffer_.Lines = 0;
  // The swap left the buffer without the old storage; reserving as much again avoids repeated
  // growth while lock_ is held.
  lineBuffer_.Text.reserve(full.capacity());
  return full;
}

void AccessLog::WriteTakenBatch(std::unique_lock<std::mutex>& guard, const std::string& batch) {
  // The descriptor is copied while lock_ still protects fd_. It stays open during the write
  // because CloseLogFileLocked needs writeLock_ before it can close it.
  const int fd = fd_;
  std::lock_guard<std::mutex> writing(writeLock_);
  guard.unlock();
  WriteLogText(fd, batch);
}

void AccessLog::FlushBufferedLines() {
  std::unique_lock<std::mutex> guard(lock_);
  if (fd_ < 0 || lineBuffer_.Lines == 0) return;
  const std::string batch = TakeBatchLocked();
  WriteTakenBatch(guard, batch);
}

// The text must end with CR LF, since WriteHeaderBlock cuts exactly two bytes off its end.
std::string AccessLog::HeaderTextLocked() const {
  std::string text(SoftwareLine(kind_));
  text += "\r\n#Version: 1.0\r\n#Date: ";
  text += LogDateTimeNow();
  text += "\r\n";
  text += FormatW3CFieldsLine(current_->LogFieldSwitches);
  text += "\r\n";
  return text;
}

std::string AccessLog::WriteElffHeader(bool toFile) {
  std::unique_lock<std::mutex> guard(lock_);
  if (!toFile) return HeaderTextLocked();
  WriteHeaderBlock(guard);
  return std::string();
}

void AccessLog::WriteHeaderBlock(std::unique_lock<std::mutex>& guard) {
  std::string block = HeaderTextLocked();
  // One entry of the batch, which ends it with CR LF as it ends any line.
  block.resize(block.size() - 2);
  if (current_->HTTPLogMode == 2 && current_->FileLoggingEnabled) WriteFileLineLocked(guard, block, true);
  // The call above may already have released the guard to write a full batch, and unlocking a lock
  // that is not owned throws.
  if (guard.owns_lock()) guard.unlock();
  if (!screen_.Enabled()) return;
  const std::string_view text = block;
  // The last line has no CR LF, so `end` becomes the text's size and `start` then passes it,
  // ending the loop. For "#A\r\n#B" the starts are 0 and 4, then 8 exceeds the size of 6.
  for (size_t start = 0; start <= text.size();) {
    size_t end = text.find("\r\n", start);
    if (end == std::string_view::npos) end = text.size();
    screen_.Add(text.substr(start, end - start));
    start = end + 2;
  }
}

void AccessLog::WriteLoadHeader() {
  // The mode is read without the lock, but WriteHeaderBlock tests it again under it. Should the
  // mode change in between, the directives reach only the screen log.
  if (GetHTTPLogMode() == 2) WriteElffHeader(true);
}

void AccessLog::WriteRequestRecord(const RequestLogData& data) {
  // Formatted before the lock, into storage each worker thread keeps, so
  // the lock covers only the copy into the batch. Should a command bring
  // another mode or other switches meanwhile, the record is made anew by
  // the group it is then written under.
  thread_local std::string line;
  std::shared_ptr<const AccessLogSettings> settings = Settings();
  for (;;) {
    if (settings->HTTPLogMode != 2) return;
    line.clear();
    AppendW3CLine(line, data, settings->LogFieldSwitches, NowUnixMs(), NowMonotonicMs());
    std::unique_lock<std::mutex> guard(lock_);
    const AccessLogSettings& inForce = *current_;
    // Only the mode and the switches are compared, as a change of path, such as a rotation makes,
    // does not alter the record's text.
    if (inForce.HTTPLogMode == 2 && inForce.LogFieldSwitches == settings->LogFieldSwitches) {
      if (inForce.FileLoggingEnabled) WriteFileLineLocked(guard, line, true);
      break;
    }
    // Still under the guard, this takes the very group that caused the mismatch. The next round
    // formats with its switches, or returns if its mode is no longer 2.
    settings = current_;
  }
  if (screen_.Enabled()) screen_.Add(line);
  // clear() keeps the capacity, so one huge record would occupy memory for the thread's lifetime;
  // swapping with an empty string releases it.
  if (line.capacity() > kKeptRecordCapacity) std::string().swap(line);
}

void AccessLog::WriteTraceLine(const RequestLogData& data) {
  Log(FormatTraceLine(data, kind_), TraceLineClientName(data));
}

void AccessLog::WriteRefusal(int32_t mode, RequestLogData data, std::string_view source) {
  if (mode == 1) {
    Log(ClientRefusedLine(kind_, TraceLineClientName(data), data.ClientCountry), source);
  } else if (mode == 2) {
    // `data` is this function's own copy, so clearing it leaves the caller's request untouched.
    data.ClearForRefusal();
    WriteRequestRecord(data);
  }
}

// ---------------------------------------------------------------- file

bool AccessLog::OpenLogFile() {
  std::lock_guard<std::mutex> guard(lock_);
  return OpenLogFileLocked();
}

bool AccessLog::OpenLogFileLocked() {
  if (fd_ >= 0) CloseLogFileLocked();
  fileStart_ = 0;
  // Points into current_, which cannot be replaced while lock_ is held.
  const std::string* path = nullptr;
  if (current_->HTTPLogMode == 1) path = &current_->HTTPLogFile;
  if (current_->HTTPLogMode == 2) path = &current_->HTTPLogFileELFF;
  if (path == nullptr || path->empty()) return false;

  bool created = false;
  fd_ = OpenOrCreateLogFile(AccessLogOpenName(*path), created);
  if (fd_ < 0) return created;
  struct stat info {};
  if (::fstat(fd_, &info) == 0) {
    // The modification time serves as the file's start: for a new file the time StampFileNow set,
    // for an existing one its last write. 5 s and 250000000 ns give 5250 ms.
    const int64_t ms = static_cast<int64_t>(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1000000;
    fileStart_ = UtcToLocal(UnixMsToDateTime(ms));
  }
  return created;
}

void AccessLog::CloseLogFile() {
  std::lock_guard<std::mutex> guard(lock_);
  CloseLogFileLocked();
}

void AccessLog::CloseLogFileLocked() {
  if (fd_ < 0) return;
  // Waits for a batch still being written outside lock_, so the remaining lines follow it in the
  // file and the descriptor is not closed under that writer.
  std::lock_guard<std::mutex> writing(writeLock_);
  FlushLogLines(fd_, lineBuffer_);
  ::close(fd_);
  fd_ = -1;
}

bool AccessLog::IsRotationDue() const {
  std::lock_guard<std::mutex> guard(lock_);
  return IsRotationDueLocked();
}

bool AccessLog::IsRotationDueLocked() const {
  // Asked for every line: without rotation the clock is not read at all.
  const AccessLogSettings& settings = *current_;
  if (settings.LogFileRotationDay <= 0 && settings.LogFileRotationHour <= 0) return false;
  return IsLogRotationDueAt(settings.LogFileRotationDay, settings.LogFileRotationHour, fileStart_,
                            LogLocalTime(NowUnixMs()));
}

bool AccessLog::HasOpenFile() const {
  std::lock_guard<std::mutex> guard(lock_);
  return fd_ >= 0;
}

std::string AccessLog::RotateLocked(bool elff) {
  // Closing comes first so that lines already buffered end up in the old file, which keeps its
  // name.
  CloseLogFileLocked();
  AccessLogSettings next = *current_;
  std::string& path = elff ? next.HTTPLogFileELFF : next.HTTPLogFile;
  const std::string stamp = LogRotationStamp(Now());
  path = RotatedLogPath(path, next.LogCounter, stamp, elff);
  // Remembered so that the next rotation can recognise this stamp in the path and replace it.
  next.LogCounter = stamp;
  PublishLocked(std::move(next));
  // False means that no file was created, either because the open failed or because the path
  // already existed; an existing file is continued without a second header.
  if (!OpenLogFileLocked()) return std::string();
  return HeaderTextLocked();
}

}  // namespace ky
