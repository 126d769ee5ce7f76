/*
 * Formats the two kinds of text in a W3C extended log: the "#Fields:" header and one line per
 * request. Both walk the same switch array in index order, so a header matches the lines below it
 * only while the switches stay the same. Values pass through AppendW3CField, which keeps each one
 * a single space-free column.
 */
#include "engine/core/W3CLogLine.h"

#include <cstdint>

#include "platform/DateTime.h"

namespace ky {

// The position in this array is the field's number: the switches and the case labels in
// FormatW3CLine use the same index, so a reordering here has to be made there as well.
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

void AppendW3CField(std::string& line, std::string_view value) {
  // An absent value still needs a placeholder, or the later columns would shift left.
  if (value.empty()) {
    line += "- ";
    return;
  }
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (const char c : value) {
    // Without the unsigned cast, bytes from 0x80 up could be negative and be taken for control
    // characters.
    const auto byte = static_cast<unsigned char>(c);
    if (byte == ' ') {
      line += '+';
    } else if (byte < 0x20 || byte == 0x7F) {
      // A line feed (0x0A) becomes "%0A", so a value cannot break the log line in two.
      line += '%';
      line += kHex[byte >> 4];
      line += kHex[byte & 0x0F];
    } else {
      line += c;
    }
  }
  line += ' ';
}

std::string FormatW3CLine(const RequestLogData& data, const LogFieldSwitchArray& switches) {
  std::string line;
  bool any = false;
  for (const bool on : switches) any = any || on;
  // With every switch off the result is empty, without even a line of placeholders.
  if (!any) return line;
  line.reserve(256);
  // One reading of the clock, so date and time never straddle midnight.
  const TDateTime now = Now();
  // The duration comes from the tick counter, so setting the wall clock does not distort it.
  const uint64_t tick = GetTickCount64();
  for (size_t i = 0; i < kW3CLogFieldCount; ++i) {
    if (!switches[i]) continue;
    switch (i) {
      case 0: AppendW3CField(line, FormatDate(now)); break;
      case 1: AppendW3CField(line, FormatTime(now)); break;
      case 2: AppendW3CField(line, data.ClientAddress); break;
      case 3: AppendW3CField(line, data.ClientPort); break;
      case 4: AppendW3CField(line, data.UserName.empty() ? std::string_view("Guest") : data.UserName); break;
      case 5: AppendW3CField(line, data.TargetHost); break;
      case 6: AppendW3CField(line, data.ServerName); break;
      // The s-ip and s-port columns carry the back end's host and port, not the listener's own.
      case 7: AppendW3CField(line, data.BackendHost); break;
      case 8: AppendW3CField(line, data.BackendPort); break;
      case 9: AppendW3CField(line, data.Method); break;
      case 10: AppendW3CField(line, data.Path); break;
      case 11: AppendW3CField(line, data.Query); break;
      case 12: AppendW3CField(line, data.Status); break;
      // This column has no source in the request data and is written as "-" to keep its place.
      case 13: AppendW3CField(line, "-"); break;
      case 14: AppendW3CField(line, std::to_string(data.BytesSent)); break;
      case 15: AppendW3CField(line, std::to_string(data.BytesReceived)); break;
      case 16: {
        // A start tick that is not earlier than the current one gives 0 instead of wrapping to a
        // huge unsigned number; start 5000 and tick 5120 give 120.
        const uint64_t taken = tick > data.RequestStartTick ? tick - data.RequestStartTick : 0;
        AppendW3CField(line, std::to_string(taken));
        break;
      }
      case 17: AppendW3CField(line, data.Version); break;
      case 18: AppendW3CField(line, data.HostHeader); break;
      case 19: AppendW3CField(line, data.UserAgent); break;
      case 20: AppendW3CField(line, data.Cookie); break;
      case 21: AppendW3CField(line, data.Referer); break;
      default: break;
    }
  }
  return line;
}

}  // namespace ky
