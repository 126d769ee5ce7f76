// The W3C extended log format: the 22 selectable fields, the "#Fields: "
// line that names the selected ones, and the record of one request.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "common/LogFieldSwitches.h"
#include "engine/log/RequestLogData.h"
#include "platform/DateTime.h"

namespace ky {

inline constexpr size_t kW3CLogFieldCount = kLogFieldCount;

// Field names in switch order, as the "#Fields: " line writes them.
extern const std::array<std::string_view, kW3CLogFieldCount> kW3CLogFieldNames;

// "#Fields: " and each selected name followed by one blank.
std::string FormatW3CFieldsLine(const LogFieldSwitchArray& switches);

// Appends one field and its trailing blank. A record is split at blanks by
// its readers, so a blank becomes "+" and control bytes become %XX; an
// empty value becomes "-".
void AppendW3CField(std::string& line, std::string_view value);

// The record of one request: each selected field in switch order, each
// followed by one blank; empty when no field is selected. Date and time are
// the local time now, time-taken the milliseconds since the request started.
std::string FormatW3CLine(const RequestLogData& data, const LogFieldSwitchArray& switches);

// The same record appended to `line`, with the wall clock (UTC
// milliseconds) and NowMonotonicMs read once by the caller. A writer that
// keeps `line` between records allocates nothing once it has grown.
void AppendW3CLine(std::string& line, const RequestLogData& data, const LogFieldSwitchArray& switches,
                   int64_t unixMs, uint64_t tick);

// The local date-time of a wall-clock reading. The zone offset of the last
// second asked for is kept per thread, so a busy log does not take the C
// library's time-zone lock for every record.
TDateTime LogLocalTime(int64_t unixMs);

}  // namespace ky
