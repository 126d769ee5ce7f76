/*
 * Runs the HTTP date readers and writers over fixed texts and dates, mostly comparing the results
 * as plain text. The fixture puts a manual clock in place for every test, because the lenient
 * reader picks the century of a two-digit year from the current year. A last test sends dates
 * through the writer and back through the reader.
 */
#include "engine/http/HttpDate.h"

#include <gtest/gtest.h>

#include "tests/common/TimeZoneGuard.h"

namespace ky {
namespace {

// Dereferences the result unchecked, so the arguments must name a date and time that exist.
TDateTime At(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
  return *TryEncodeDateTime(y, mo, d, h, mi, s, 0);
}

// Turns a missing value into a word no formatted date can equal, so one table column holds both
// outcomes. In the format, mm is the month and nn the minute.
std::string Show(std::optional<TDateTime> value) {
  return value ? FormatDateTime("yyyy-mm-dd hh:nn:ss", *value) : "none";
}

// A clock in 2026 so the two-digit years have a known century.
class HttpDateTest : public ::testing::Test {
 protected:
  ManualClock clock_{DateTimeToUnixMs(At(2026, 3, 1, 10, 0, 0))};
  // Declared after the clock it uses: members are destroyed in reverse order, so the override ends
  // while the clock still exists.
  ScopedClockOverride use_{clock_};
};

TEST_F(HttpDateTest, ReadsTheThreeForms) {
  struct Case {
    const char* text;
    const char* value;
  } cases[] = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", "1994-11-06 08:49:37"},   // RFC 1123
      {"Sunday, 06-Nov-94 08:49:37 GMT", "1994-11-06 08:49:37"},  // RFC 850
      {"Sun Nov  6 08:49:37 1994", "1994-11-06 08:49:37"},        // asctime
      {"Sun, 06 Nov 1994 08:49:37 GMT; length=1234", "1994-11-06 08:49:37"},
      {"Sun, 06 Nov 1994 08:49:37 GMT;", "1994-11-06 08:49:37"},
      {"sun, 06 nov 1994 08:49:37 gmt", "1994-11-06 08:49:37"},
      {"  Sun, 06 Nov 1994 08:49:37 GMT  ", "1994-11-06 08:49:37"},
      {"Sun, 6 Nov 1994 8:49:37 GMT", "1994-11-06 08:49:37"},
      {"Sun, 06 Nov 1994 08:49:37", "1994-11-06 08:49:37"},  // no zone: still GMT
      {"Sunday, 06 Nov 94 08:49:37 GMT", "1994-11-06 08:49:37"},
      {"Sun Nov 6 1994 08:49:37 GMT", "1994-11-06 08:49:37"},  // year before the time
      {"Thu, 29 Feb 2024 23:59:59 GMT", "2024-02-29 23:59:59"},
      {"Thu, 01 Jan 1970 00:00:00 GMT", "1970-01-01 00:00:00"},
      {"Fri, 31 Dec 9999 23:59:59 GMT", "9999-12-31 23:59:59"},
      {"Mon, 01 Jan 0001 00:00:00 GMT", "0001-01-01 00:00:00"},
  };
  for (const auto& c : cases) EXPECT_EQ(Show(RFCToDateTime(c.text)), c.value) << c.text;
}

TEST_F(HttpDateTest, TwoDigitYearsLookNoMoreThanFiftyYearsAhead) {
  // With the clock in 2026 the limit is 2076: 76 is exactly fifty years ahead and stays, while 77
  // would be fifty-one ahead and becomes 1977.
  struct Case {
    const char* year;
    int expected;
  } cases[] = {{"94", 1994}, {"76", 2076}, {"77", 1977}, {"26", 2026}, {"00", 2000}, {"5", 2005}, {"99", 1999}};
  for (const auto& c : cases) {
    // The weekday stays Monday for every year, though 1 March 2026 is a Sunday: a wrong weekday
    // must not make the date unreadable.
    const std::string text = std::string("Monday, 01-Mar-") + c.year + " 00:00:00 GMT";
    const auto value = RFCToDateTime(text);
    ASSERT_TRUE(value) << text;
    EXPECT_EQ(DecodeDate(*value).year, c.expected) << text;
  }
  // From 2080 the limit is 2130, so 94 now gives 2094, while 31 would be 2131 and falls back to
  // 2031.
  clock_.SetUtc(At(2080, 6, 1));
  EXPECT_EQ(DecodeDate(*RFCToDateTime("Sunday, 06-Nov-94 08:49:37 GMT")).year, 2094);
  EXPECT_EQ(DecodeDate(*RFCToDateTime("Sunday, 06-Nov-31 08:49:37 GMT")).year, 2031);
  EXPECT_EQ(DecodeDate(*RFCToDateTime("Sunday, 06-Nov-80 08:49:37 GMT")).year, 2080);
}

TEST_F(HttpDateTest, UnreadableTextsGiveNoValue) {
  // Second 60 is refused, so a leap second has no value. Text after a semicolon is ignored
  // elsewhere, but a date standing behind a leading one must not be found.
  const char* bad[] = {
      "",
      "Sun",
      "Sun,",
      "garbage that is long",
      "Sun, 06 Foo 1994 08:49:37 GMT",    // unknown month
      "Sun, 06 ANF 1994 08:49:37 GMT",    // letters inside the month table
      "Sun, 06 November 1994 08:49:37 GMT",
      "Sun, 31 Nov 1994 08:49:37 GMT",    // day out of range
      "Sun, 00 Nov 1994 08:49:37 GMT",
      "Sun, 29 Feb 2023 08:49:37 GMT",
      "Sun, 06 Nov 1994 GMT",             // no time
      "Sun, 06 Nov 1994 08:49 GMT",
      "Sun, 06 Nov 1994 24:00:00 GMT",
      "Sun, 06 Nov 1994 08:60:00 GMT",
      "Sun, 06 Nov 1994 08:49:60 GMT",
      "Sun, 06 Nov 1994 08:4x:37 GMT",
      "Sun, xx Nov 1994 08:49:37 GMT",
      "Sun, 06 Nov 19x4 08:49:37 GMT",
      "Sun, 06 Nov 08:49:37 GMT",         // no year
      "Sun, 06 Nov 12345 08:49:37 GMT",
      "Sun, 06 Nov 0000 08:49:37 GMT",
      "Sun, -6 Nov 1994 08:49:37 GMT",
      "Sunday, 06-Nov 08:49:37 GMT",
      "Sun Nov  6 08:49:37",               // asctime without a year
      "Sun Nov 08:49:37 1994",
      "Sun ",
      "; Sun, 06 Nov 1994 08:49:37 GMT",
  };
  for (const char* text : bad) EXPECT_EQ(Show(RFCToDateTime(text)), "none") << text;
}

// The strict reader takes the three forms exactly as written, nothing the
// lenient one forgives.
TEST_F(HttpDateTest, StrictReaderTakesTheThreeFormsOnly) {
  // The year's width belongs to the form: two digits with dashes, four with blanks. The asctime
  // day fills two columns, so a one-digit day needs a second blank before it.
  struct Case {
    const char* text;
    const char* value;
  } cases[] = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", "1994-11-06 08:49:37"},
      {"Sunday, 06-Nov-94 08:49:37 GMT", "1994-11-06 08:49:37"},
      {"Sun Nov  6 08:49:37 1994", "1994-11-06 08:49:37"},
      {"Sun Nov 16 08:49:37 1994", "1994-11-16 08:49:37"},
      {"Sun, 06 Nov 1994 08:49:37 UTC", "none"},  // another zone name
      {"Sun,  06 Nov 1994 08:49:37 GMT", "none"},  // two blanks
      {"Sun, 06 Nov 1994 08.49.37 GMT", "none"},  // a time with dots
      {"sun, 06 nov 1994 08:49:37 gmt", "none"},  // names in another case
      {"Sun, 6 Nov 1994 08:49:37 GMT", "none"},
      {"Sun, 06 Nov 1994 08:49:37", "none"},
      {" Sun, 06 Nov 1994 08:49:37 GMT", "none"},
      {"Sun, 06 Nov 1994 08:49:37 GMT; x", "none"},
      {"Sun, 06 Nov 94 08:49:37 GMT", "none"},
      {"Sun, 31 Nov 1994 08:49:37 GMT", "none"},  // no such day
      {"Sunday, 06 Nov 1994 08:49:37 GMT", "none"},
      {"Sunday, 06-Nov-1994 08:49:37 GMT", "none"},
      {"Sun Nov 6 08:49:37 1994", "none"},
      {"Sun Nov  6 08:49:37 1994 GMT", "none"},
      {"0", "none"},
      {"", "none"},
  };
  for (const auto& c : cases) EXPECT_EQ(Show(StrictHttpDate(c.text)), c.value) << c.text;
}

TEST_F(HttpDateTest, OrNowFallsBackToTheLocalTime) {
  TimeZoneGuard zone(kCentralEuropeTz);
  // Exact equality holds because the manual clock stands still between the two calls.
  EXPECT_EQ(RFCToDateTimeOrNow("Sun, 06 Foo 1994 08:49:37 GMT"), Now());
  EXPECT_EQ(Show(RFCToDateTimeOrNow("Sun, 06 Nov 1994 08:49:37 GMT")), "1994-11-06 08:49:37");
}

TEST_F(HttpDateTest, WritesRfc1123InGmt) {
  EXPECT_EQ(FormatHttpDate(At(1994, 11, 6, 8, 49, 37)), "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(FormatHttpDate(At(2024, 2, 29)), "Thu, 29 Feb 2024 00:00:00 GMT");
  EXPECT_EQ(FormatHttpDate(At(1, 1, 1)), "Mon, 01 Jan 0001 00:00:00 GMT");
  // A number far outside the calendar gives an empty string.
  EXPECT_EQ(FormatHttpDate(1e300), "");
  {
    TimeZoneGuard zone(kCentralEuropeTz);
    // Takes local time and writes GMT: Central Europe is one hour ahead in November and two in
    // July, so 02:00 becomes 00:00 below.
    EXPECT_EQ(Rfc822DateTime(At(1994, 11, 6, 9, 49, 37)), "Sun, 06 Nov 1994 08:49:37 GMT");
    EXPECT_EQ(Rfc822DateTime(At(2024, 7, 1, 2, 0, 0)), "Mon, 01 Jul 2024 00:00:00 GMT");
  }
  {
    TimeZoneGuard zone(kUsEasternTz);
    // Five hours are added, so 20:30 becomes 01:30 on the next day; weekday, day, month and year
    // must all come from the converted time.
    EXPECT_EQ(Rfc822DateTime(At(2024, 12, 31, 20, 30, 0)), "Wed, 01 Jan 2025 01:30:00 GMT");
  }
}

TEST_F(HttpDateTest, WrittenDatesReadBack) {
  // The written form has no fraction of a second, so only whole seconds can come back equal. The
  // 2038 value is one second past the range of a signed 32-bit Unix time.
  for (TDateTime value : {At(1994, 11, 6, 8, 49, 37), At(2038, 1, 19, 3, 14, 8), At(1900, 2, 28, 23, 59, 59),
                          At(9999, 12, 31, 23, 59, 59), At(1601, 1, 1)}) {
    const auto back = RFCToDateTime(FormatHttpDate(value));
    ASSERT_TRUE(back) << FormatHttpDate(value);
    EXPECT_EQ(*back, value) << FormatHttpDate(value);
  }
}

}  // namespace
}  // namespace ky
