/*
 * Turns a request record into a line of blank-separated fields, and writes the header line that
 * names those fields. Both walk the same switch array by index, so the name table, the switches
 * and the case numbers in AppendW3CLine must stay in one order. Text values pass through
 * AppendW3CField, which keeps blanks and control bytes out of a field, while numbers skip that
 * check. Local date and time come from a per-thread cache that is renewed when the second changes.
 */
#include "engine/log/W3CLogLine.h"

#include <charconv>
#include <cstdint>
#include <limits>

#include "platform/DateTime.h"
#include "platform/PercentEncoding.h"

namespace ky {

// The position is the field's identity: entry 12 is "sc-status" and case 12 below writes Status.
// Moving one without the other puts values under the wrong heading.
const std::array<std::string_view, kW3CLogFieldCount> kW3CLogFieldNames{
    "date",         "time",           "c-ip",     "c-port",          "cs-username", "s-sitename",
    "s-computername", "s-ip",         "s-port",   "cs-method",       "cs-uri-stem", "cs-uri-query",
    "sc-status",    "sc-win32-status", "sc-bytes", "cs-bytes",        "time-taken",  "cs-version",
    "cs-host",      "cs(User-Agent)", "cs(Cookie)", "cs(Referer)"};

std::string FormatW3CFieldsLine(const LogFieldSwitchArray& switches) {
  std::string line = "#Fields: ";
  for (size_t i = 0; i < kW3CLogFieldCount; ++i) {
    if (!switches[i]) continue;
    line += kW3CLogFieldNames[i];
    line += ' ';
  }
  return line;
}

namespace {

// Looks at every byte without an early exit, which the compiler turns into
// wide compares: most values have nothing to escape.
bool NeedsW3CEscape(std::string_view value) {
  unsigned found = 0;
  for (const char c : value) {
    // Where char is signed, a byte such as 0xC3 would be negative and count as below ' '; the cast
    // keeps UTF-8 text from looking like control bytes.
    const auto byte = static_cast<unsigned char>(c);
    found |= static_cast<unsigned>(byte <= ' ') | static_cast<unsigned>(byte == 0x7F);
  }
  return found != 0;
}

// A Host value may carry "user:password@" in front (clients send what they
// were given); the record keeps the host and port only, the user name has
// a field of its own.
std::string_view HostAndPort(std::string_view host) {
  const size_t at = host.rfind('@');
  return at == std::string_view::npos ? host : host.substr(at + 1);
}

template <typename Number>
void AppendNumberField(std::string& line, Number value) {
  // A 64-bit number takes at most 20 characters, sign included, so to_chars always has room and
  // its error code needs no check.
  char digits[24];
  const auto result = std::to_chars(digits, digits + sizeof digits, value);
  line.append(digits, static_cast<size_t>(result.ptr - digits));
  line += ' ';
}

// The local date and time texts of one wall-clock second, per thread.
struct LocalSecond {
  // A second no real clock reading gives, so a thread's first call always fills the cache.
  int64_t UnixSecond = std::numeric_limits<int64_t>::min();
  int64_t OffsetMs = 0;
  std::string Date;
  std::string Time;
};

LocalSecond& LocalSecondOf(int64_t unixMs) {
  // Callers get a reference to this thread's cache. It changes with the next call for another
  // second, so use it before asking again.
  thread_local LocalSecond cached;
  // Rounds down also before 1970: -1 ms belongs to second -1, where plain division would give 0.
  const int64_t second = unixMs >= 0 ? unixMs / 1000 : -((-unixMs + 999) / 1000);
  if (second != cached.UnixSecond) {
    const int64_t secondMs = second * 1000;
    const TDateTime local = UtcToLocal(UnixMsToDateTime(secondMs));
    cached.UnixSecond = second;
    // The local time read back as if it were UTC, minus the true time: two hours east of UTC gives
    // 7200000.
    cached.OffsetMs = DateTimeToUnixMs(local) - secondMs;
    cached.Date = FormatDate(local);
    cached.Time = FormatTime(local);
  }
  return cached;
}

}  // namespace

TDateTime LogLocalTime(int64_t unixMs) { return UnixMsToDateTime(unixMs + LocalSecondOf(unixMs).OffsetMs); }

void AppendW3CField(std::string& line, std::string_view value) {
  if (value.empty()) {
    line += "- ";
    return;
  }
  if (!NeedsW3CEscape(value)) {
    line.append(value);
    line += ' ';
    return;
  }
  // Reached only when some byte needs replacing; other values are copied unchanged above.
  AppendPercentEncoded(line, value, PercentKept::kLogField);
  line += ' ';
}

std::string FormatW3CLine(const RequestLogData& data, const LogFieldSwitchArray& switches) {
  std::string line;
  AppendW3CLine(line, data, switches, NowUnixMs(), NowMonotonicMs());
  return line;
}

void AppendW3CLine(std::string& line, const RequestLogData& data, const LogFieldSwitchArray& switches,
                   int64_t unixMs, uint64_t tick) {
  // With nothing selected, `line` is left exactly as it was.
  bool any = false;
  for (const bool on : switches) any = any || on;
  if (!any) return;
  line.reserve(line.size() + 256);
  // One reading of the clock, so date and time never straddle midnight.
  const LocalSecond& now = LocalSecondOf(unixMs);
  for (size_t i = 0; i < kW3CLogFieldCount; ++i) {
    if (!switches[i]) continue;
    switch (i) {
      case 0: AppendW3CField(line, now.Date); break;
      case 1: AppendW3CField(line, now.Time); break;
      case 2: AppendW3CField(line, data.ClientAddress); break;
      case 3: AppendW3CField(line, data.ClientPort); break;
      case 4: AppendW3CField(line, data.UserName.empty() ? std::string_view("Guest") : data.UserName); break;
      case 5: AppendW3CField(line, data.TargetHost); break;
      case 6: AppendW3CField(line, data.ServerName); break;
      case 7: AppendW3CField(line, data.BackendHost); break;
      case 8: AppendW3CField(line, data.BackendPort); break;
      case 9: AppendW3CField(line, data.Method); break;
      case 10: AppendW3CField(line, data.Path); break;
      case 11: AppendW3CField(line, data.Query); break;
      case 12: AppendW3CField(line, data.Status); break;
      case 13: AppendW3CField(line, "-"); break;
      case 14: AppendNumberField(line, data.BytesSent); break;
      case 15: AppendNumberField(line, data.BytesReceived); break;
      // A start at 1200 and a tick of 1500 give 300. A start after the tick gives 0, because the
      // unsigned subtraction would wrap to a huge number.
      case 16: AppendNumberField(line, tick > data.RequestStartTick ? tick - data.RequestStartTick : uint64_t{0}); break;
      case 17: AppendW3CField(line, data.Version); break;
      case 18: AppendW3CField(line, HostAndPort(data.HostHeader)); break;
      case 19: AppendW3CField(line, data.UserAgent); break;
      case 20: AppendW3CField(line, data.Cookie); break;
      case 21: AppendW3CField(line, data.Referer); break;
      default: break;
    }
  }
}

}  // namespace ky
