/*
 * Checks time zone conversion, the increasing timestamps, the search for the first line later than
 * a timestamp, and the formatting of sizes and durations. Tests that depend on the time install a
 * ManualClock through ScopedClockOverride, and a TimeZoneGuard where the zone matters, so results
 * do not depend on the machine. The timestamp source keeps its last value for the whole process,
 * which is why the stamp tests either use a very late date or compare stamps only with each other.
 */
#include "common/TimeRoutines.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <thread>
#include <vector>

#include "tests/common/TimeZoneGuard.h"

namespace ky {
namespace {

// Dereferences the result unchecked, so the parts must form a valid date.
TDateTime At(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
  return *TryEncodeDateTime(y, mo, d, h, mi, s, 0);
}

TEST(TimeRoutines, BiasIsUtcMinusLocalInMinutes) {
  struct Case {
    const char* tz;
    TDateTime utcNow;
    // Negative east of Greenwich: at 12:00 UTC in January it is 07:00 in the US Eastern zone,
    // giving 300, and 13:00 in Central Europe, giving -60.
    int32_t bias;
  } cases[] = {
      {"UTC0", At(2024, 1, 15, 12), 0},
      {kCentralEuropeTz, At(2024, 1, 15, 12), -60},
      {kCentralEuropeTz, At(2024, 7, 15, 12), -120},
      {kUsEasternTz, At(2024, 1, 15, 12), 300},
      {kUsEasternTz, At(2024, 7, 15, 12), 240},
      {"IST-5:30", At(2024, 7, 15, 12), -330},
  };
  for (const auto& c : cases) {
    TimeZoneGuard zone(c.tz);
    ManualClock clock(DateTimeToUnixMs(c.utcNow));
    ScopedClockOverride use(clock);
    EXPECT_EQ(GetTimeZoneBias(), c.bias) << c.tz;
    const TDateTime local = Now();
    // Compared as text to the second, since a time held as a fraction of a day need not survive
    // the conversion bit for bit.
    EXPECT_EQ(FormatDateTime("yyyy-mm-dd hh:nn:ss", LocalTimeToUtc(local)),
              FormatDateTime("yyyy-mm-dd hh:nn:ss", c.utcNow))
        << c.tz;
  }
}

TEST(TimeRoutines, StampIsUtcDaysTimesTenToTheEighth) {
  // A moment later than any other test uses, so no earlier stamp in this
  // process can push it up.
  const TDateTime utc = At(2200, 1, 1, 6);
  TimeZoneGuard zone(kCentralEuropeTz);
  ManualClock clock(DateTimeToUnixMs(utc));
  ScopedClockOverride use(clock);
  EXPECT_EQ(MakeTimestampId(), std::to_string(static_cast<int64_t>(utc * 1e8)));
  // The clock has not moved, so the second stamp is the previous one plus 1.
  EXPECT_EQ(MakeTimestampId(), std::to_string(static_cast<int64_t>(utc * 1e8) + 1));
  // One second is worth about 1157 units (1e8 / 86400), well past that extra 1, so the stamp
  // follows the clock again.
  clock.Advance(1000);
  EXPECT_EQ(NextTimestamp(), static_cast<int64_t>((utc + 1.0 / 86400) * 1e8));
}

TEST(TimeRoutines, StampsAlwaysIncrease) {
  ManualClock clock(DateTimeToUnixMs(At(2024, 1, 15, 12)));
  ScopedClockOverride use(clock);
  // Taken as the starting point whatever its value, because a stamp from an earlier test may lie
  // ahead of this clock.
  int64_t previous = NextTimestamp();
  for (int i = 0; i < 100; ++i) {
    if (i == 50) clock.SetUtc(At(2023, 1, 1));  // clock set back
    const int64_t next = std::stoll(MakeTimestampId());
    EXPECT_GT(next, previous);
    previous = next;
  }

  // One vector per thread, created before the threads start, so they share nothing but the stamp
  // source.
  std::vector<std::vector<int64_t>> seen(4);
  std::vector<std::thread> threads;
  for (auto& stamps : seen)
    threads.emplace_back([&stamps] {
      for (int i = 0; i < 2000; ++i) stamps.push_back(NextTimestamp());
    });
  for (auto& t : threads) t.join();
  std::vector<int64_t> all;
  for (const auto& stamps : seen) {
    EXPECT_TRUE(std::is_sorted(stamps.begin(), stamps.end()));
    all.insert(all.end(), stamps.begin(), stamps.end());
  }
  std::sort(all.begin(), all.end());
  // After sorting, equal stamps from different threads would be neighbours.
  EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
}

TEST(TimeRoutines, FindFirstLaterLineMatchesALinearScan) {
  TStringList list;
  // Runs of equal stamps check that the search lands behind the whole run: key 20 gives index 4,
  // the line with 30.
  const int64_t stamps[] = {10, 20, 20, 20, 30, 31, 45, 45, 60, 70, 70, 80, 95};
  for (int64_t s : stamps) list.Add(std::to_string(s) + "*line");
  for (int64_t key = 0; key <= 100; ++key) {
    int expected = -1;
    for (int i = 0; i < list.Count(); ++i)
      if (stamps[i] > key) {
        expected = i;
        break;
      }
    // A high of 0 stands for the last line of the list.
    EXPECT_EQ(FindFirstLaterLine(list, 0, 0, key), expected) << key;
  }
}

TEST(TimeRoutines, FindFirstLaterLineEdges) {
  TStringList empty;
  EXPECT_EQ(FindFirstLaterLine(empty, 0, 0, 5), -1);

  TStringList list;
  for (const char* line : {"10*a", "20*b", "30*c", "40*d"}) list.Add(line);
  EXPECT_EQ(FindFirstLaterLine(list, 2, 0, 5), 2);  // a key below line low gives low
  EXPECT_EQ(FindFirstLaterLine(list, 4, 0, 5), -1);
  EXPECT_EQ(FindFirstLaterLine(list, 0, 2, 30), -1);  // only up to high
  EXPECT_EQ(FindFirstLaterLine(list, 0, 0, 40), -1);
  EXPECT_EQ(FindFirstLaterLine(list, 0, 0, -1), 0);

  TStringList single;
  single.Add("10*a");
  EXPECT_EQ(FindFirstLaterLine(single, 0, 0, 9), 0);
  EXPECT_EQ(FindFirstLaterLine(single, 0, 0, 10), -1);

  // A missing star, a letter, an empty number, an inner blank and a number too large for 64 bits
  // are errors rather than zeros.
  const char* badLines[] = {"no star", "x1*a", "*a", "1 2*a", "99999999999999999999*a"};
  for (const char* line : badLines) {
    TStringList bad;
    // This line is not later than key 5, so the search cannot answer without reading the bad one.
    bad.Add("1*a");
    bad.Add(line);
    EXPECT_THROW(FindFirstLaterLine(bad, 0, 0, 5), std::invalid_argument) << line;
  }
  EXPECT_THROW(FindFirstLaterLine(list, 0, 9, 50), std::out_of_range);  // high past the end
}

TEST(TimeRoutines, ByteSizes) {
  constexpr int64_t kTiB = int64_t{1} << 40;
  struct Case {
    int64_t size;
    // True gives plain bytes below 1024 and two decimals above. False gives whole KB below 1 MB,
    // cut off rather than rounded, but at least 1KB for any positive size. From 1 MB up both forms
    // agree.
    bool bytesForm;
    const char* text;
  } cases[] = {
      {1023, true, "1023Bytes"},
      {1023, false, "1KB"},
      {1, false, "1KB"},
      {0, true, "0Bytes"},
      {0, false, "0KB"},
      {-5, true, "-5Bytes"},
      {-5, false, "0KB"},
      {1024, true, "1.00KB"},
      {1024, false, "1KB"},
      {1536, true, "1.50KB"},
      {1048575, true, "1,024.00KB"},
      {1048575, false, "1023KB"},
      {1048576, true, "1.00MB"},
      {1048576, false, "1.00MB"},
      {1073741823, true, "1,024.00MB"},
      {1073741824, false, "1.00GB"},
      {5368709120 + 268435456, true, "5.25GB"},
      {kTiB - 1, true, "1,024.00GB"},
      {kTiB, true, "1.00TB"},
      {static_cast<int64_t>(12345.678 * static_cast<double>(kTiB)), true, "12,345.70TB"},  // six digits
      {INT64_MAX, false, "8,388,610.00TB"},
  };
  // The unit is chosen before rounding, so 1048575 shows as 1,024.00KB and not 1.00MB. Values are
  // held to six significant digits, which turns 8388608 TB into 8,388,610.00.
  for (const auto& c : cases) EXPECT_EQ(FormatByteSize(c.size, c.bytesForm), c.text) << c.size;
}

// Hours are not split into days and may outgrow two digits: 360000 seconds are 100 hours.
TEST(TimeRoutines, Durations) {
  struct Case {
    uint32_t seconds;
    const char* text;
  } cases[] = {{0, "00:00:00"},        {59, "00:00:59"},          {3725, "01:02:05"},
               {360000, "100:00:00"}, {86399, "23:59:59"},       {4294967295u, "1193046:28:15"}};
  for (const auto& c : cases) EXPECT_EQ(FormatDuration(c.seconds), c.text) << c.seconds;
}

}  // namespace
}  // namespace ky
