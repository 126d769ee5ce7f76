/*
 * Checks dates held as a double that counts days from 1899-12-30, with the time of day as the
 * fraction: encoding, decoding, formatting, Unix time and local time. Most tests build their
 * values with At and compare decoded fields or formatted text. The tests that depend on local time
 * first set TZ through TimeZone, which puts it back at the end of its scope. The clock test swaps
 * in a manual clock, while the last test reads the real ones.
 */
#include "platform/DateTime.h"

#include <gtest/gtest.h>
#include <time.h>

#include <cstdlib>
#include <limits>
#include <string>
#include <stdexcept>

namespace ky {
namespace {

// Sets TZ for the test and puts the old value back afterwards.
class TimeZone {
 public:
  // The old value is copied before setenv, which may invalidate the pointer from getenv. The tzset
  // call makes the C library take up the new zone.
  explicit TimeZone(const char* tz) {
    if (const char* old = std::getenv("TZ")) old_ = old, hadOld_ = true;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~TimeZone() {
    // A variable that was not set is removed again, because an empty TZ is not the same as none.
    if (hadOld_)
      setenv("TZ", old_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

 private:
  std::string old_;
  bool hadOld_ = false;
};

// POSIX rules, whose offsets are counted westwards: CET-1 is one hour ahead of UTC and EST5 five
// hours behind. Spelling out the changeover days keeps the tests independent of the machine's zone
// files. Summer time runs from the last Sunday of March to the last Sunday of October here, and
// from the second Sunday of March to the first Sunday of November below.
constexpr const char* kCentralEurope = "CET-1CEST,M3.5.0,M10.5.0/3";
constexpr const char* kUsEastern = "EST5EDT,M3.2.0,M11.1.0";

// For valid fields only: the optional is dereferenced without a check, and it is empty for a date
// or time that does not exist.
TDateTime At(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
  return *TryEncodeDateTime(y, mo, d, h, mi, s, ms);
}

// Values before the base day are negative. 1900-03-01 is 61 because 1900 was no leap year: January
// 1 is 2, February 1 is 33, and 28 days later comes 61.
TEST(DateTime, EncodeDateKnownDays) {
  struct Case {
    int y, m, d;
    double value;
  } cases[] = {
      {1899, 12, 30, 0},       {1899, 12, 29, -1},     {1900, 1, 1, 2},       {1900, 3, 1, 61},
      {1970, 1, 1, 25569},     {2000, 1, 1, 36526},    {2000, 2, 29, 36585},  {2024, 2, 29, 45351},
      {1, 1, 1, -693593},      {9999, 12, 31, 2958465},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EncodeDate(c.y, c.m, c.d), c.value) << c.y << "-" << c.m << "-" << c.d;
    const DateFields back = DecodeDate(c.value);
    EXPECT_EQ(back.year, c.y);
    EXPECT_EQ(back.month, c.m);
    EXPECT_EQ(back.day, c.d);
  }
}

TEST(DateTime, InvalidFieldsAreRefused) {
  struct Case {
    int y, m, d;
  } dates[] = {{2023, 2, 29}, {2024, 2, 30}, {1900, 2, 29}, {2024, 4, 31}, {2024, 13, 1},
               {2024, 0, 1},  {2024, 1, 0},  {0, 1, 1},     {10000, 1, 1}, {-5, 1, 1}};
  for (const auto& c : dates) {
    // The Try form returns nothing and the plain form throws, for the same set of bad fields.
    EXPECT_FALSE(TryEncodeDate(c.y, c.m, c.d)) << c.y << "-" << c.m << "-" << c.d;
    EXPECT_THROW(EncodeDate(c.y, c.m, c.d), std::invalid_argument);
  }
  struct TimeCase {
    int h, m, s, ms;
  } times[] = {{24, 0, 0, 0}, {0, 60, 0, 0}, {0, 0, 60, 0}, {0, 0, 0, 1000}, {-1, 0, 0, 0}, {0, 0, 0, -1}};
  for (const auto& c : times) {
    EXPECT_FALSE(TryEncodeTime(c.h, c.m, c.s, c.ms)) << c.h << ":" << c.m << ":" << c.s << "." << c.ms;
    EXPECT_THROW(EncodeTime(c.h, c.m, c.s, c.ms), std::invalid_argument);
  }
  EXPECT_FALSE(TryEncodeDateTime(2023, 2, 29, 12, 0, 0, 0));
  EXPECT_FALSE(TryEncodeDateTime(2023, 2, 28, 12, 0, 60, 0));
}

TEST(DateTime, TimeOfDayRoundTripsToTheMillisecond) {
  struct Case {
    int h, m, s, ms;
  } cases[] = {{0, 0, 0, 0}, {8, 49, 37, 0}, {12, 0, 0, 1}, {23, 59, 59, 999}, {13, 7, 5, 500}};
  for (const auto& c : cases) {
    for (TDateTime date : {0.0, 45351.0, -400.0}) {
      const TDateTime time = EncodeTime(c.h, c.m, c.s, c.ms);
      // Below zero the time has to be taken away to keep its meaning: day -400 at noon is -400.5,
      // while -399.5 would be noon of the following day.
      const TDateTime v = date < 0 ? date - time : date + time;
      const TimeFields t = DecodeTime(v);
      EXPECT_EQ(t.hour, c.h);
      EXPECT_EQ(t.minute, c.m);
      EXPECT_EQ(t.second, c.s);
      EXPECT_EQ(t.millisecond, c.ms);
    }
  }
}

TEST(DateTime, NegativeValuesCarryTheTimeAsPositiveFraction) {
  // Before 1899-12-30 the day counts down but the fraction still counts the
  // time of day forward.
  EXPECT_EQ(At(1899, 12, 29, 6), -1.25);
  // The whole part, -1, is the day before the base day, and .25 is six hours into it.
  EXPECT_EQ(FormatDate(-1.25), "1899-12-29");
  EXPECT_EQ(FormatTime(-1.25), "06:00:00");
  EXPECT_EQ(DayOfWeek(-1.25), 6);  // Friday
}

TEST(DateTime, DecodeRoundsToTheMillisecondAcrossMidnight) {
  // 0.4 ms short of midnight rounds up to midnight, so the day must move on as well, here to the
  // leap day. Rounding the time alone would leave February 28 at 00:00, a day early.
  const TDateTime almostMidnight = At(2024, 2, 28) + (kMSecsPerDay - 0.4) / kMSecsPerDay;
  EXPECT_EQ(FormatDateTime("yyyy-mm-dd hh:nn:ss.zzz", almostMidnight), "2024-02-29 00:00:00.000");
}

TEST(DateTime, OutOfRangeValuesDecodeAsZeros) {
  // 3000000 lies past 9999-12-31, which is 2958465, and -700000 before 0001-01-01, which is
  // -693593. Year 0 and weekday 0 mark such values, as neither occurs in a valid date.
  for (double bad : {1e300, -1e300, 3000000.0, -700000.0, std::numeric_limits<double>::quiet_NaN(),
                     std::numeric_limits<double>::infinity()}) {
    EXPECT_EQ(DecodeDate(bad).year, 0) << bad;
    EXPECT_EQ(DayOfWeek(bad), 0) << bad;
    EXPECT_EQ(FormatDate(bad), "0000-00-00");
  }
}

TEST(DateTime, DayOfWeekCountsFromSunday) {
  EXPECT_EQ(DayOfWeek(At(1994, 11, 6, 8, 49, 37)), 1);  // Sunday
  EXPECT_EQ(DayOfWeek(At(1899, 12, 30)), 7);            // Saturday
  EXPECT_EQ(DayOfWeek(At(2024, 2, 29)), 5);             // Thursday
  EXPECT_EQ(DayOfWeek(At(1, 1, 1)), 2);                 // Monday (proleptic Gregorian)
}

TEST(DateTime, UnixConversions) {
  EXPECT_EQ(UnixToDateTime(0), 25569.0);
  EXPECT_EQ(DateTimeToUnix(At(1994, 11, 6, 8, 49, 37)), 784111777);
  // One second before 1970 must give -1; cutting a slightly larger fraction towards zero would
  // give 0.
  EXPECT_EQ(DateTimeToUnix(At(1969, 12, 31, 23, 59, 59)), -1);
  EXPECT_EQ(DateTimeToUnixMs(At(2024, 1, 15, 12, 0, 0, 250)), 1705320000250);
  EXPECT_EQ(FormatDateTime("yyyy-mm-dd hh:nn:ss.zzz", UnixMsToDateTime(1705320000250)),
            "2024-01-15 12:00:00.250");
  // NaN becomes 0 and a value too large stops at the highest integer, as converting either
  // directly from double is undefined.
  EXPECT_EQ(DateTimeToUnix(std::numeric_limits<double>::quiet_NaN()), 0);
  EXPECT_EQ(DateTimeToUnixMs(1e300), INT64_MAX);
}

TEST(DateTime, Formatting) {
  // Day, minute, second and millisecond all have leading zeros to lose, so padded and unpadded
  // patterns give different text.
  const TDateTime t = At(2009, 11, 5, 14, 3, 9, 42);
  EXPECT_EQ(FormatDate(t), "2009-11-05");
  EXPECT_EQ(FormatTime(t), "14:03:09");
  EXPECT_EQ(DateTimeToStr(t), "2009-11-05 14:03:09");
  // At exactly midnight the time is left out.
  EXPECT_EQ(DateTimeToStr(At(2009, 11, 5)), "2009-11-05");
  // Letters work in either case, and one letter prints without padding: z gives 42, zzz gives 042.
  // Quoted text is copied as it is, up to the end if the quote is never closed, and so is a
  // character with no meaning, such as #.
  struct Case {
    const char* pattern;
    const char* text;
  } cases[] = {
      {"yyyy-mm-dd hh:nn:ss", "2009-11-05 14:03:09"},
      {"hh:mm:ss", "14:03:09"},  // "mm" after an hour is minutes
      {"yymmdd", "091105"},
      {"d.m.yyyy h:n:s.z", "5.11.2009 14:3:9.42"},
      {"YYYY'mm'\"dd\"", "2009mmdd"},
      {"zzz", "042"},
      {"'unclosed", "unclosed"},
      {"", ""},
      {"#", "#"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatDateTime(c.pattern, t), c.text) << c.pattern;
}

TEST(DateTime, LocalAndUtcFollowTheTimeZoneRules) {
  struct Case {
    const char* tz;
    TDateTime utc;
    TDateTime local;
  } cases[] = {
      {"UTC0", At(2024, 1, 15, 12), At(2024, 1, 15, 12)},
      {kCentralEurope, At(2024, 1, 15, 12), At(2024, 1, 15, 13)},
      {kCentralEurope, At(2024, 7, 15, 12), At(2024, 7, 15, 14)},
      {kCentralEurope, At(2024, 12, 31, 23, 30), At(2025, 1, 1, 0, 30)},
      {kUsEastern, At(2024, 1, 15, 12), At(2024, 1, 15, 7)},
      {kUsEastern, At(2024, 7, 15, 12), At(2024, 7, 15, 8)},
  };
  for (const auto& c : cases) {
    // Set anew for each case and undone at the end of the pass, so no zone leaks into the next.
    TimeZone zone(c.tz);
    // Compared as text to the second, since adding hours as fractions of a day need not give the
    // identical double.
    EXPECT_EQ(FormatDateTime("yyyy-mm-dd hh:nn:ss", UtcToLocal(c.utc)),
              FormatDateTime("yyyy-mm-dd hh:nn:ss", c.local))
        << c.tz;
    EXPECT_EQ(FormatDateTime("yyyy-mm-dd hh:nn:ss", LocalToUtc(c.local)),
              FormatDateTime("yyyy-mm-dd hh:nn:ss", c.utc))
        << c.tz;
  }
}

TEST(DateTime, NowAndNowUtcReadTheInjectedClock) {
  TimeZone zone(kCentralEurope);
  // Wall time and monotonic time start from separate values. The override is declared after the
  // clock, so it is destroyed first.
  ManualClock clock(DateTimeToUnixMs(At(2024, 7, 15, 12, 0, 0, 125)), 5000);
  ScopedClockOverride use(clock);
  EXPECT_EQ(FormatDateTime("yyyy-mm-dd hh:nn:ss.zzz", NowUtc()), "2024-07-15 12:00:00.125");
  EXPECT_EQ(FormatDateTime("yyyy-mm-dd hh:nn:ss.zzz", Now()), "2024-07-15 14:00:00.125");
  EXPECT_EQ(NowMonotonicMs(), 5000u);
  clock.Advance(1500);
  EXPECT_EQ(NowMonotonicMs(), 6500u);
  // Advance moved both clocks: 12:00:00.125 plus 1500 ms is 12:00:01.625, and FormatTime drops the
  // fraction instead of rounding it.
  EXPECT_EQ(FormatTime(NowUtc()), "12:00:01");
  clock.SetUtc(At(2024, 1, 15, 12));
  // Winter time applies in January, so noon UTC is 13:00 here, not the 14:00 of July.
  EXPECT_EQ(FormatTime(Now()), "13:00:00");
  EXPECT_EQ(NowMonotonicMs(), 6500u);  // setting the wall clock leaves the tick alone
}

TEST(DateTime, SystemClocksAreSane) {
  const uint64_t first = NowMonotonicMs();
  const uint64_t second = NowMonotonicMs();
  // Equality is allowed because both reads can fall within the same millisecond.
  EXPECT_LE(first, second);
  const TDateTime utc = NowUtc();
  EXPECT_GT(utc, At(2020, 1, 1));
  EXPECT_LT(utc, At(2200, 1, 1));
  // The two sides read the clock at different moments, so five seconds of difference are accepted.
  EXPECT_NEAR(static_cast<double>(NowUnixMs()), static_cast<double>(DateTimeToUnixMs(NowUtc())), 5000.0);
}

}  // namespace
}  // namespace ky
