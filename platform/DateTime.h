// Date-time values as the engine keeps them: days since 1899-12-30 with the
// time of day as the fraction, in a double. Local and UTC conversions go
// through the C library's time-zone data (TZ), the formatters keep no global
// state, and every clock reading can be redirected to a test clock.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ky {

using TDateTime = double;

inline constexpr int64_t kMSecsPerDay = 86400000;
inline constexpr int64_t kSecsPerDay = 86400;
// 1970-01-01 as a date-time.
inline constexpr double kUnixDateDelta = 25569.0;

// Years 1 to 9999, months 1 to 12, days of the month as the calendar has
// them; hours 0 to 23, minutes and seconds 0 to 59, milliseconds 0 to 999.
std::optional<TDateTime> TryEncodeDate(int year, int month, int day);
std::optional<TDateTime> TryEncodeTime(int hour, int minute, int second, int millisecond);
// Dates before 1899-12-30 are negative and carry the time of day as a
// positive fraction below the day (-1.25 is 1899-12-29 06:00).
std::optional<TDateTime> TryEncodeDateTime(int year, int month, int day, int hour, int minute,
                                           int second, int millisecond);
// Throw std::invalid_argument for values out of range.
TDateTime EncodeDate(int year, int month, int day);
TDateTime EncodeTime(int hour, int minute, int second, int millisecond);

struct DateFields {
  int year = 0, month = 0, day = 0;
};
struct TimeFields {
  int hour = 0, minute = 0, second = 0, millisecond = 0;
};
// Values are rounded to the millisecond first. A value outside years 1 to
// 9999 decodes as zero fields.
DateFields DecodeDate(TDateTime value);
TimeFields DecodeTime(TDateTime value);
void DecodeDate(TDateTime value, int& year, int& month, int& day);
void DecodeTime(TDateTime value, int& hour, int& minute, int& second, int& millisecond);
// 1 = Sunday ... 7 = Saturday.
int DayOfWeek(TDateTime value);
bool IsLeapYear(int year);
int DaysInMonth(int year, int month);

// Seconds and milliseconds since 1970-01-01 (no time zone is applied).
int64_t DateTimeToUnix(TDateTime value);
TDateTime UnixToDateTime(int64_t seconds);
int64_t DateTimeToUnixMs(TDateTime value);
TDateTime UnixMsToDateTime(int64_t milliseconds);

// Conversions by the offset the time-zone rules give at that moment.
// Offset of local time from UTC in seconds at the given moment.
long LocalOffsetAt(int64_t unixSeconds);
TDateTime UtcToLocal(TDateTime utc);
TDateTime LocalToUtc(TDateTime local);

// Current local and UTC date-time, with milliseconds.
TDateTime Now();
TDateTime NowUtc();
// Current wall-clock time in milliseconds since 1970-01-01 UTC.
int64_t NowUnixMs();
// Milliseconds of a monotonic clock; never wraps, unaffected by clock changes.
uint64_t NowMonotonicMs();

// "yyyy-mm-dd", "hh:mm:ss" and both joined by a blank; the engine-wide
// formats of dates and times in logs and texts.
std::string FormatDate(TDateTime value);
std::string FormatTime(TDateTime value);
// The date, and the time after a blank unless the time of day is exactly 0.
std::string DateTimeToStr(TDateTime value);
// Pattern letters (case-insensitive): yyyy, yy, m, mm, d, dd, h, hh, n, nn,
// s, ss, z, zzz; "m"/"mm" directly after an hour means minutes. Text in
// single or double quotes is copied as it stands, as is any other byte.
std::string FormatDateTime(std::string_view pattern, TDateTime value);

// A clock that tests put in place of the system's. The wall clock is UTC
// milliseconds since 1970; local time still follows TZ.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual int64_t UnixTimeMs() const = 0;
  virtual uint64_t MonotonicMs() const = 0;
};

// Redirects Now, NowUtc, NowMonotonicMs and everything built on them; null
// restores the system clock. The clock must outlive every reader of it.
void SetClockOverride(const Clock* clock);

// A clock set and advanced by hand.
class ManualClock : public Clock {
 public:
  explicit ManualClock(int64_t unixTimeMs = 0, uint64_t monotonicMs = 0)
      : unixMs_(unixTimeMs), monoMs_(monotonicMs) {}
  int64_t UnixTimeMs() const override { return unixMs_.load(std::memory_order_relaxed); }
  uint64_t MonotonicMs() const override { return monoMs_.load(std::memory_order_relaxed); }
  void SetUnixTimeMs(int64_t value) { unixMs_.store(value, std::memory_order_relaxed); }
  void SetUtc(TDateTime utc) { SetUnixTimeMs(DateTimeToUnixMs(utc)); }
  // Moves both clocks forward (the wall clock may be set back separately).
  void Advance(int64_t milliseconds) {
    unixMs_.fetch_add(milliseconds, std::memory_order_relaxed);
    monoMs_.fetch_add(static_cast<uint64_t>(milliseconds), std::memory_order_relaxed);
  }

 private:
  std::atomic<int64_t> unixMs_;
  std::atomic<uint64_t> monoMs_;
};

// Puts a clock in place for the lifetime of the guard.
class ScopedClockOverride {
 public:
  explicit ScopedClockOverride(const Clock& clock) { SetClockOverride(&clock); }
  ~ScopedClockOverride() { SetClockOverride(nullptr); }
  ScopedClockOverride(const ScopedClockOverride&) = delete;
  ScopedClockOverride& operator=(const ScopedClockOverride&) = delete;
};

}  // namespace ky
