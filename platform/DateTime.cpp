/*
 * Converts date-times, held as a count of days from 1899-12-30 with the time as fraction, to and
 * from calendar fields, Unix time, local time and text. Decoding and formatting go through
 * SplitDateTime, which sets the valid range and the rounding. Shifts between UTC and local time
 * are done in whole Unix milliseconds. The current time comes from the system or from a
 * replacement clock shared by the whole process, and the C library's local-time calls are
 * serialised by one mutex.
 */
#include "platform/DateTime.h"

#include <time.h>

#include <cmath>
#include <cstdio>
#include <mutex>
#include <stdexcept>

namespace ky {

namespace {

// Null means the system clocks. The pointer is not owned, so the clock must outlive its use. The
// release store and acquire loads let a reading thread see the clock as it was when it was set.
std::atomic<const Clock*> g_clockOverride{nullptr};

// Largest magnitude a date-time of years 1 to 9999 can have (9999-12-31 is
// 2958465), with room for the time of day.
constexpr double kMaxDateTimeMagnitude = 2958466.0;
constexpr double kMinDate = -693593.0;  // 0001-01-01

// Rounds towards minus infinity where plain division rounds towards zero: -1500 ms becomes second
// -2, not -1. Times before 1970 need this to land in the right second. b must not be zero.
int64_t FloorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// llround that never meets a value it cannot represent.
int64_t ClampedRound(double value) {
  if (std::isnan(value)) return 0;
  // The bounds lie just inside the int64_t range (about 9.223e18), so llround below gets only
  // values that fit.
  if (value >= 9.2e18) return INT64_MAX;
  if (value <= -9.2e18) return INT64_MIN;
  return std::llround(value);
}

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t DaysFromCivil(int64_t y, int m, int d) {
  // January and February count as the end of the previous year, which puts the leap day last and
  // keeps the month lengths before it regular.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  // Day of the year counted from 1 March; (153 * m + 2) / 5 with March as 0 gives the days before
  // each month: 0, 31, 61 and so on.
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 400 years have 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01. For
  // 2000-03-01 era is 5 and doe is 0, giving 730485 - 719468 = 11017.
  return era * 146097 + doe - 719468;
}

// The inverse of DaysFromCivil, with the same March-based years: 11017 becomes 730485, era 5 with
// nothing left over, hence 2000-03-01.
void CivilFromDays(int64_t z, int& year, int& month, int& day) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  // Takes out the leap days passed so far, so that dividing by 365 gives the year within the era,
  // 0 to 399.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  year = static_cast<int>(yoe + era * 400 + (month <= 2));
}

// Splits a value into its day number and the milliseconds of its time of
// day, as the class library does (rounded to the millisecond; a negative
// value's fraction is the time of day). False outside years 1 to 9999.
bool SplitDateTime(TDateTime value, int64_t& dayNumber, int64_t& timeMs) {
  // Rejects NaN, infinities and values far outside the range before llround sees them. The extra
  // day below kMinDate is for the time of day of 0001-01-01, whose fraction leads away from zero.
  if (!std::isfinite(value) || value < kMinDate - 1 || value > kMaxDateTimeMagnitude) return false;
  // Rounding comes before splitting, so a time just short of midnight carries into the next day.
  // -1.25 gives -108000000 ms: day -1 and 21600000 ms, which is 1899-12-29 06:00.
  const int64_t total = std::llround(value * static_cast<double>(kMSecsPerDay));
  dayNumber = total / kMSecsPerDay;
  timeMs = (total < 0 ? -total : total) % kMSecsPerDay;
  // Checked again because rounding can carry the last moment of 9999-12-31 into day 2958466.
  return dayNumber >= static_cast<int64_t>(kMinDate) && dayNumber <= 2958465;
}

int64_t ClockUnixMs() {
  if (const Clock* clock = g_clockOverride.load(std::memory_order_acquire)) return clock->UnixTimeMs();
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void AppendNumber(std::string& out, int value, int width) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%0*d", width, value);
  out += buffer;
}

inline char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

}  // namespace

// The C library's local-time calls share its time-zone state, which mktime
// reloads on every call while TZ is unset; they take turns here.
static std::mutex localTimeMutex;

// Seconds to add to UTC for local time at that moment, daylight saving included; 0 if the C
// library cannot convert it.
long LocalOffsetAt(int64_t unixSeconds) {
  const time_t t = static_cast<time_t>(unixSeconds);
  tm local{};
  std::lock_guard<std::mutex> lock(localTimeMutex);
  if (localtime_r(&t, &local) == nullptr) return 0;
  return local.tm_gmtoff;
}

bool IsLeapYear(int year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

int DaysInMonth(int year, int month) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 0;
  return (month == 2 && IsLeapYear(year)) ? 29 : kDays[month - 1];
}

std::optional<TDateTime> TryEncodeDate(int year, int month, int day) {
  // Nothing is normalised: 2023-02-29 is refused, not turned into 1 March. The month is tested
  // before DaysInMonth is asked.
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month))
    return std::nullopt;
  return static_cast<double>(DaysFromCivil(year, month, day)) + kUnixDateDelta;
}

std::optional<TDateTime> TryEncodeTime(int hour, int minute, int second, int millisecond) {
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 || millisecond < 0 ||
      millisecond > 999)
    return std::nullopt;
  // 06:00 is 21600000 ms, a quarter of a day, so the result is 0.25.
  const int64_t ms = ((static_cast<int64_t>(hour) * 60 + minute) * 60 + second) * 1000 + millisecond;
  return static_cast<double>(ms) / static_cast<double>(kMSecsPerDay);
}

std::optional<TDateTime> TryEncodeDateTime(int year, int month, int day, int hour, int minute, int second,
                                           int millisecond) {
  const auto date = TryEncodeDate(year, month, day);
  const auto time = TryEncodeTime(hour, minute, second, millisecond);
  if (!date || !time) return std::nullopt;
  // Before day 0 the time is subtracted, as SplitDateTime expects: 1899-12-29 06:00 is -1 - 0.25 =
  // -1.25. Adding would give -0.75, which reads as 18:00 on day 0.
  return *date < 0 ? *date - *time : *date + *time;
}

TDateTime EncodeDate(int year, int month, int day) {
  if (auto value = TryEncodeDate(year, month, day)) return *value;
  throw std::invalid_argument("invalid date");
}

TDateTime EncodeTime(int hour, int minute, int second, int millisecond) {
  if (auto value = TryEncodeTime(hour, minute, second, millisecond)) return *value;
  throw std::invalid_argument("invalid time");
}

DateFields DecodeDate(TDateTime value) {
  DateFields fields;
  int64_t dayNumber = 0, timeMs = 0;
  // A value outside years 1 to 9999 yields the fields as default-constructed, with no error
  // reported.
  if (!SplitDateTime(value, dayNumber, timeMs)) return fields;
  CivilFromDays(dayNumber - static_cast<int64_t>(kUnixDateDelta), fields.year, fields.month, fields.day);
  return fields;
}

TimeFields DecodeTime(TDateTime value) {
  TimeFields fields;
  int64_t dayNumber = 0, timeMs = 0;
  if (!SplitDateTime(value, dayNumber, timeMs)) return fields;
  fields.millisecond = static_cast<int>(timeMs % 1000);
  fields.second = static_cast<int>(timeMs / 1000 % 60);
  fields.minute = static_cast<int>(timeMs / 60000 % 60);
  fields.hour = static_cast<int>(timeMs / 3600000);
  return fields;
}

void DecodeDate(TDateTime value, int& year, int& month, int& day) {
  const DateFields fields = DecodeDate(value);
  year = fields.year;
  month = fields.month;
  day = fields.day;
}

void DecodeTime(TDateTime value, int& hour, int& minute, int& second, int& millisecond) {
  const TimeFields fields = DecodeTime(value);
  hour = fields.hour;
  minute = fields.minute;
  second = fields.second;
  millisecond = fields.millisecond;
}

// 1 is Sunday and 7 is Saturday; 0 means the value is out of range. Adding 7 lifts the negative
// remainder of days before day 0: day 0 gives 13 % 7 + 1 = 7, day -1 gives 6, a Friday.
int DayOfWeek(TDateTime value) {
  int64_t dayNumber = 0, timeMs = 0;
  if (!SplitDateTime(value, dayNumber, timeMs)) return 0;
  // Day 0, 1899-12-30, was a Saturday.
  return static_cast<int>(((dayNumber % 7) + 7 + 6) % 7) + 1;
}

// Rounds to the nearest second instead of cutting off, because a day fraction seldom holds a
// second exactly; noon on 1970-01-01 gives 43200.
int64_t DateTimeToUnix(TDateTime value) {
  return ClampedRound((value - kUnixDateDelta) * static_cast<double>(kSecsPerDay));
}

TDateTime UnixToDateTime(int64_t seconds) {
  return kUnixDateDelta + static_cast<double>(seconds) / static_cast<double>(kSecsPerDay);
}

int64_t DateTimeToUnixMs(TDateTime value) {
  return ClampedRound((value - kUnixDateDelta) * static_cast<double>(kMSecsPerDay));
}

TDateTime UnixMsToDateTime(int64_t milliseconds) {
  return kUnixDateDelta + static_cast<double>(milliseconds) / static_cast<double>(kMSecsPerDay);
}

TDateTime UtcToLocal(TDateTime utc) {
  const int64_t ms = DateTimeToUnixMs(utc);
  // The offset is looked up for the UTC moment itself, so it is unambiguous even around a daylight
  // saving change.
  return UnixMsToDateTime(ms + static_cast<int64_t>(LocalOffsetAt(FloorDiv(ms, 1000))) * 1000);
}

TDateTime LocalToUtc(TDateTime local) {
  const int64_t ms = DateTimeToUnixMs(local);
  const int64_t localSeconds = FloorDiv(ms, 1000);
  // Read the local wall-clock fields and let mktime find the moment they
  // name, so the offset is the one in force at that local time.
  const time_t asIfUtc = static_cast<time_t>(localSeconds);
  // gmtime_r serves only to split the number into fields; no zone is applied yet.
  tm fields{};
  if (gmtime_r(&asIfUtc, &fields) == nullptr) return local;
  // Lets mktime decide whether daylight saving applies. gmtime_r leaves 0 here, which would claim
  // standard time and shift summer times.
  fields.tm_isdst = -1;
  time_t moment = 0;
  {
    // The lock must end with this block: LocalOffsetAt below takes the same mutex, which is not
    // recursive.
    std::lock_guard<std::mutex> lock(localTimeMutex);
    moment = mktime(&fields);
  }
  int64_t offset = 0;
  // -1 is how mktime reports failure, but also a real moment, one second before 1970. Both take
  // the offset found by reading the local seconds as UTC.
  if (moment == static_cast<time_t>(-1))
    offset = LocalOffsetAt(localSeconds);
  else
    offset = localSeconds - static_cast<int64_t>(moment);
  // Subtracting the offset keeps the milliseconds, which mktime never saw. Two hours east, local
  // 12:00 names the moment 10:00 UTC, so the offset is 7200.
  return UnixMsToDateTime(ms - offset * 1000);
}

int64_t NowUnixMs() { return ClockUnixMs(); }

TDateTime NowUtc() { return UnixMsToDateTime(ClockUnixMs()); }

TDateTime Now() {
  // One clock reading serves both the time and its offset, so they cannot disagree across a change
  // of offset.
  const int64_t ms = ClockUnixMs();
  return UnixMsToDateTime(ms + static_cast<int64_t>(LocalOffsetAt(FloorDiv(ms, 1000))) * 1000);
}

// For measuring intervals: setting the wall clock does not move it, and its starting point has no
// calendar meaning. A replacement clock supplies this value too.
uint64_t NowMonotonicMs() {
  if (const Clock* clock = g_clockOverride.load(std::memory_order_acquire)) return clock->MonotonicMs();
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec) / 1000000;
}

void SetClockOverride(const Clock* clock) { g_clockOverride.store(clock, std::memory_order_release); }

std::string FormatDate(TDateTime value) {
  const DateFields d = DecodeDate(value);
  std::string out;
  AppendNumber(out, d.year, 4);
  out += '-';
  AppendNumber(out, d.month, 2);
  out += '-';
  AppendNumber(out, d.day, 2);
  return out;
}

std::string FormatTime(TDateTime value) {
  const TimeFields t = DecodeTime(value);
  std::string out;
  AppendNumber(out, t.hour, 2);
  out += ':';
  AppendNumber(out, t.minute, 2);
  out += ':';
  AppendNumber(out, t.second, 2);
  return out;
}

std::string DateTimeToStr(TDateTime value) {
  const TimeFields t = DecodeTime(value);
  // Milliseconds are not looked at, so half a second past midnight also prints as the bare date.
  if (t.hour == 0 && t.minute == 0 && t.second == 0) return FormatDate(value);
  return FormatDate(value) + ' ' + FormatTime(value);
}

std::string FormatDateTime(std::string_view pattern, TDateTime value) {
  const DateFields d = DecodeDate(value);
  const TimeFields t = DecodeTime(value);
  std::string out;
  char lastLetter = 0;
  size_t i = 0;
  // Counts equal letters from position i in either case, up to the limit. A longer run becomes
  // several tokens: "MMM" in March prints "03" and then "3".
  const auto runOf = [&](char upper, size_t limit) {
    size_t n = 0;
    while (i + n < pattern.size() && n < limit && AsciiUpper(pattern[i + n]) == upper) ++n;
    return n;
  };
  while (i < pattern.size()) {
    const char c = pattern[i];
    // Quoted text is copied without its quotes and leaves lastLetter alone; a missing closing
    // quote takes the rest of the pattern.
    if (c == '\'' || c == '"') {
      const size_t close = pattern.find(c, i + 1);
      const size_t end = close == std::string_view::npos ? pattern.size() : close;
      out.append(pattern.substr(i + 1, end - i - 1));
      i = end == pattern.size() ? end : end + 1;
      continue;
    }
    char token = AsciiUpper(c);
    // M means minutes when the last letter token was an hour. Separators do not count as letters,
    // so "hh:mm" works while "yyyy-mm" still prints the month.
    if (token == 'M' && lastLetter == 'H') token = 'N';
    size_t n = 1;
    switch (token) {
      case 'Y':
        n = runOf('Y', 4);
        if (n <= 2)
          AppendNumber(out, d.year % 100, 2);
        else
          AppendNumber(out, d.year, 4);
        break;
      case 'M':
        n = runOf('M', 2);
        AppendNumber(out, d.month, static_cast<int>(n));
        break;
      case 'D':
        n = runOf('D', 2);
        AppendNumber(out, d.day, static_cast<int>(n));
        break;
      case 'H':
        n = runOf('H', 2);
        AppendNumber(out, t.hour, static_cast<int>(n));
        break;
      case 'N':
        // Counts the letter actually written, since minutes may stand as M. Looking for 'N' there
        // would give 0, and i would never advance.
        n = runOf(AsciiUpper(c), 2);
        AppendNumber(out, t.minute, static_cast<int>(n));
        break;
      case 'S':
        n = runOf('S', 2);
        AppendNumber(out, t.second, static_cast<int>(n));
        break;
      case 'Z':
        // Only "zzz" pads: 45 ms prints as "045", but as "45" for a single "z".
        n = runOf('Z', 3) == 3 ? 3 : 1;
        AppendNumber(out, t.millisecond, static_cast<int>(n));
        break;
      default:
        out += c;
        break;
    }
    // Stores the token after the M to N change, so in "h:m:m" the second m is the month again.
    if ((token >= 'A' && token <= 'Z')) lastLetter = token;
    i += n;
  }
  return out;
}

}  // namespace ky
