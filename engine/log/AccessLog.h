// The access log of a reverse-proxy URL rule or of a content-proxy
// instance: the settings, the open file with its 64-line buffer (written
// out at least once a second by the listener's tick), rotation
// by age into "@stamp" files, the W3C header block, and the screen log that
// every written line also reaches. One implementation for both proxies; the
// owner (rule or instance) keeps one AccessLog and forwards to it.
//
// The settings are one group (AccessLogSettings), an immutable value that a
// command replaces whole together with the file it names; request threads
// read it without the lock.
//
// Two line writers: Log for lines in the engine's own format and for the
// listener's "! " event lines (written to the file in mode 1 only), and
// WriteAccessLog for W3C records and header directives (written to the
// file in mode 2 only). Both go to the screen log whatever the mode.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "common/LogBuffer.h"
#include "common/SettingGroups.h"
#include "common/StringList.h"
#include "engine/log/RequestLogData.h"
#include "engine/log/ScreenLog.h"
#include "engine/log/W3CLogLine.h"
#include "engine/settings/PublishedSnapshot.h"
#include "platform/DateTime.h"

namespace ky {

// ---- file names ----

// "<program folder>/logs".
std::string AccessLogFolder();
// A rule URL or instance name made fit for a file name: "*" -> "_",
// ":" -> "-", "/" -> "=" ("*://Default" -> "_-==Default").
std::string AccessLogNamePart(std::string_view name);
// "<logs>/KyRP-<owner>-<name part of rule>.log", or "...-ELFF.log". The
// content proxy passes its instance name twice.
std::string DefaultAccessLogPath(std::string_view owner, std::string_view rule, bool elff);
// The name a configured path is opened under: "*" -> "_". "/" separates
// folders and is kept.
std::string AccessLogOpenName(std::string_view path);
// The rotation stamp of a local date-time: "yyyy-mm-dd-hh-mm-ss".
std::string LogRotationStamp(TDateTime local);
// The path to go on in after a rotation. A trailing "@<oldStamp>" (before
// ".log" in the Pellion format, before the extension in the W3C format)
// that an earlier rotation wrote is replaced; anything else is kept whole.
// Pellion: "a.log" -> "a.log@<stamp>.log". W3C: "a-ELFF.log" ->
// "a-ELFF@<stamp>.log"; a file name without an extension gets "@<stamp>".
std::string RotatedLogPath(std::string_view path, std::string_view oldStamp, std::string_view newStamp,
                           bool elff);
// Whether a file started at `start` (local) is due for rotation at `now`
// (local): `days` whole days since the midnight that began its date, or
// `days` * 24 + `hours` whole hours since its start. Settings of 0 or
// below turn a test off.
bool IsLogRotationDueAt(int32_t days, int32_t hours, TDateTime start, TDateTime now);

class AccessLog {
 public:
  explicit AccessLog(ProxyKind kind);
  // Writes what is buffered and closes the file, should the owner not have.
  ~AccessLog();
  AccessLog(const AccessLog&) = delete;
  AccessLog& operator=(const AccessLog&) = delete;

  // ---- settings: one group (AccessLogSettings), replaced whole ----
  // The current group; any thread reads it without waiting for a writer.
  std::shared_ptr<const AccessLogSettings> Settings() const { return settings_.Load(); }
  // Its mode, read as cheaply, for the request path's first test.
  int32_t GetHTTPLogMode() const {
    return settings_.Visit([](const AccessLogSettings& settings) { return settings.HTTPLogMode; });
  }
  // The whole group in one step, under the log lock: the file is closed
  // and, with file logging on, the file of the new mode opened (a file this
  // creates gets no header); screen logging off empties the screen log. A
  // line is written under the group before or the one after, into its file.
  void SetSettings(AccessLogSettings settings);
  // change(AccessLogSettings&) edits a copy of the current group, which
  // then takes effect as SetSettings says; no other change comes between.
  // With `writeHeader` the directive lines (as WriteElffHeader writes them)
  // follow in the same step: a new file begins with the whole block, and no
  // request's line comes before it or among its lines.
  template <class Change>
  void UpdateSettings(Change&& change, bool writeHeader = false) {
    std::unique_lock<std::mutex> guard(lock_);
    AccessLogSettings next = *current_;
    std::forward<Change>(change)(next);
    ApplyLocked(std::move(next));
    if (writeHeader) WriteHeaderBlock(guard);
  }
  // The 22 switches as comma text of "true" and "false".
  std::string GetLogFields() const;
  // Entry i sets switch i ("true" in any case is on); missing entries keep
  // their switch, entries beyond the 22nd are ignored. The file stays open,
  // and the directive lines with the new field list go into it in the same
  // step: every record after them has the fields they name.
  void SetLogFields(std::string_view commaText);

  // ---- writers ----
  // A line of the engine's own format or an event line: shown on the screen
  // log as its first character, the source text, " - " and the rest; written
  // to the file in mode 1 with file logging on when it has 2 bytes or more.
  void Log(std::string_view line, std::string_view source);
  // A W3C record or directive: to the open file in mode 2 with file logging
  // on, and to the screen log. An empty line is ignored.
  void WriteAccessLog(std::string_view line);
  // The four directive lines. toFile: written as WriteAccessLog writes a
  // line, the four in one step (no other line comes among them), and the
  // answer is empty; otherwise they are answered, each with CR LF.
  std::string WriteElffHeader(bool toFile);
  // At load: the directive lines into the W3C log when in mode 2.
  void WriteLoadHeader();

  // ---- request lines ----
  // The connection reads the mode (GetHTTPLogMode) when its line is due; the
  // writers decide again by the group in force as they write, so a line
  // never reaches the file of another mode.
  // The W3C record of a finished request in mode 2, with the switches of
  // the group it is written under.
  void WriteRequestRecord(const RequestLogData& data);
  // The trace line of a request, shown under the client's name.
  void WriteTraceLine(const RequestLogData& data);
  // A client refused by the access rules: in mode 1 the refusal line
  // through Log with `source`, in mode 2 the record of a cleared request
  // with status 403.
  void WriteRefusal(int32_t mode, RequestLogData data, std::string_view source);

  // ---- file ----
  // Opens (creating when missing, 0640, never through a symbolic link) the
  // file of the current mode; true when it created the file.
  bool OpenLogFile();
  // Writes the buffered lines and closes the file.
  void CloseLogFile();
  // Writes the buffered lines: the owner's listener calls it every second,
  // so that a quiet log's lines reach the file soon and a crash loses at
  // most the last second's.
  void FlushBufferedLines();
  bool IsRotationDue() const;
  // Whether a file is open now.
  bool HasOpenFile() const;

  // ---- screen log ----
  void AddScreenLine(std::string_view text) { screen_.Add(text); }
  ScreenLogRead GetLogText(int64_t lastReadTime) const { return screen_.GetText(lastReadTime); }
  void ClearScreenLog() { screen_.Clear(); }

 private:
  // Publishes `next` as the group; the file is left as it is.
  void PublishLocked(AccessLogSettings next);
  // SetSettings with the lock held.
  void ApplyLocked(AccessLogSettings next);
  bool OpenLogFileLocked();
  void CloseLogFileLocked();
  bool IsRotationDueLocked() const;
  // Closes the file, moves to the next "@stamp" path of the writer's format
  // and opens the file of the mode; answers the header text to put in front
  // of the line when that open created a new file.
  std::string RotateLocked(bool elff);
  std::string HeaderTextLocked() const;
  // The directive lines under the group in force: as one entry of the batch
  // in mode 2 with file logging on, then to the screen log. Releases `guard`
  // (held on lock_).
  void WriteHeaderBlock(std::unique_lock<std::mutex>& guard);
  // Buffers the line after rotating when due. When that fills a batch, the
  // batch is written after `guard` (held on lock_) is released.
  void WriteFileLineLocked(std::unique_lock<std::mutex>& guard, std::string_view line, bool elff);
  // The batch taken out of lineBuffer_ (which keeps room for the next).
  std::string TakeBatchLocked();
  // Writes a taken batch outside the log lock: the write lock is taken
  // before `guard` (held on lock_) lets go, so batches reach the file in
  // the order they filled, and closing the file waits for the write.
  void WriteTakenBatch(std::unique_lock<std::mutex>& guard, const std::string& batch);

  const ProxyKind kind_;
  mutable std::mutex lock_;
  // Held while a full batch is written with lock_ released, and by closing;
  // taken only with lock_ held, so the order is always lock_ then this.
  std::mutex writeLock_;
  // The group the open file belongs to, read under lock_; settings_
  // publishes the same value to readers without the lock. Both change
  // together, under lock_ (a command, a rotation).
  std::shared_ptr<const AccessLogSettings> current_;
  PublishedSnapshot<AccessLogSettings> settings_;
  int fd_ = -1;
  TDateTime fileStart_ = 0;
  LogLineBatch lineBuffer_;
  ScreenLog screen_;
};

}  // namespace ky
