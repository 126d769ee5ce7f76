// Time-zone bias and UTC stamps, the search for the first line newer than a
// stamp, and the size and duration texts of the administration program.
#pragma once

#include <cstdint>
#include <string>

#include "common/StringList.h"
#include "platform/DateTime.h"

namespace ky {

// Minutes such that UTC = local time + bias, as the time-zone rules give it
// now (daylight saving included): -60 in CET, 300 in EST.
int32_t GetTimeZoneBias();
TDateTime LocalTimeToUtc(TDateTime local);

// The stamp of screen-log and statistics lines and the administration
// program's read keys: the UTC date-time times 10^8, truncated. Each call
// in the process gives a larger stamp than every call before it, even when
// calls fall in the same stamp unit or the clock is set back.
int64_t NextTimestamp();
// NextTimestamp as decimal text.
std::string MakeTimestampId();

// Lines that begin with a stamp and "*", in ascending order of stamp: the
// index of the first line in [low, high] whose stamp is greater than key, or
// -1. A high of 0 means the last line. Throws std::invalid_argument for a
// line it reads that has no "*" or no decimal number before it.
int FindFirstLaterLine(const TStringList& list, int low, int high, int64_t key);

// Below 1 KiB: "512Bytes" in the bytes form, else "1KB" (or "0KB" for 0 and
// negative sizes). Below 1 MiB: "1.50KB" in the bytes form, else whole KiB
// ("1KB"). Above: MiB, GiB or TiB with two decimals ("1.00MB"). Decimals are
// no finer than six significant digits; "," groups thousands, "." marks the
// decimals, no blank before the unit.
std::string FormatByteSize(int64_t size, bool bytesForm);
// "hh:mm:ss", hours with as many digits as they need.
std::string FormatDuration(uint32_t seconds);

}  // namespace ky
