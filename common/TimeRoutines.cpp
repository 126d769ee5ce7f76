/*
 * Turns the clock into a zone bias and into growing stamps, searches stamped lines, and formats
 * sizes and durations. MakeTimestampId gives a stamp as text, and FindFirstLaterLine compares
 * stamps at the start of lines, so a reader can go on after the last one it saw. The only shared
 * state is the last stamp issued, an atomic inside NextTimestamp.
 */
#include "common/TimeRoutines.h"

#include <time.h>

#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <stdexcept>

namespace ky {

namespace {

int64_t LeadingStamp(const std::string& line) {
  const size_t star = line.find('*');
  if (star == std::string::npos) throw std::invalid_argument("line without a stamp: no \"*\"");
  const char* first = line.data();
  const char* last = first + star;
  // std::from_chars takes a minus sign but no plus, so the plus is skipped by hand. The number
  // must then reach exactly to the "*": "12*x" gives 12, while "12 *x" and "*x" throw.
  if (first != last && *first == '+') ++first;
  int64_t value = 0;
  const auto [end, error] = std::from_chars(first, last, value);
  if (error != std::errc() || end != last) throw std::invalid_argument("line stamp is not a number");
  return value;
}

// Two decimals, but no finer than six significant digits, with ","
// between thousands and "." before the decimals.
std::string FormatTwoDecimals(double value) {
  char buffer[64];
  // Below 10000 two decimals stay within six digits. Above, the value is first rounded to six:
  // 123456.789 becomes 1.23457e+05 and is shown as "123,457.00".
  if (std::fabs(value) >= 10000.0) {
    std::snprintf(buffer, sizeof buffer, "%.5e", value);
    value = std::strtod(buffer, nullptr);
  }
  std::snprintf(buffer, sizeof buffer, "%.2f", value);
  std::string text(buffer);
  const size_t start = (text[0] == '-') ? 1 : 0;
  const size_t point = text.find('.');
  // Working leftwards keeps the positions still to come valid; the start + 3 bound prevents a
  // comma right after the sign or at the front.
  for (size_t at = point; at > start + 3; at -= 3) text.insert(at - 3, 1, ',');
  return text;
}

constexpr int64_t kKiB = 1024;
constexpr int64_t kMiB = kKiB * 1024;
constexpr int64_t kGiB = kMiB * 1024;
constexpr int64_t kTiB = kGiB * 1024;

}  // namespace

int32_t GetTimeZoneBias() {
  return static_cast<int32_t>(-LocalOffsetAt(NowUnixMs() / 1000) / 60);
}

TDateTime LocalTimeToUtc(TDateTime local) { return local + GetTimeZoneBias() / 1440.0; }

int64_t NextTimestamp() {
  static std::atomic<int64_t> last{std::numeric_limits<int64_t>::min()};
  // Days since 1899-12-30 times 10^8 is milliseconds times 1000 / 864;
  // integer arithmetic keeps it exact.
  constexpr int64_t kEpochMs = static_cast<int64_t>(kUnixDateDelta) * kMSecsPerDay;
  // The upper bound keeps the multiplication by 1000 below from overflowing; the lower clamp keeps
  // the stamp from going negative.
  constexpr int64_t kLimit = std::numeric_limits<int64_t>::max() / 1000 - kEpochMs;
  int64_t ms = NowUnixMs();
  if (ms > kLimit) ms = kLimit;
  if (ms < -kEpochMs) ms = -kEpochMs;
  const int64_t candidate = (ms + kEpochMs) * 1000 / 864;
  int64_t previous = last.load(std::memory_order_relaxed);
  int64_t next = 0;
  do {
    // Two calls within one unit get previous + 1 for the second. When another thread gets in
    // first, the failed exchange reloads previous and the stamp is worked out again.
    next = candidate > previous ? candidate : previous + 1;
  } while (!last.compare_exchange_weak(previous, next, std::memory_order_relaxed));
  return next;
}

std::string MakeTimestampId() { return std::to_string(NextTimestamp()); }

int FindFirstLaterLine(const TStringList& list, int low, int high, int64_t key) {
  const int count = list.Count();
  if (high == 0) high = count - 1;
  while (true) {
    if (low >= count) return -1;
    if (key < LeadingStamp(list[low])) return low;
    if (key >= LeadingStamp(list[high])) return -1;
    // The two tests above leave stamp(low) <= key < stamp(high), so with neighbours high is the
    // answer. For stamps 10, 20, 20, 30 and key 20, low moves from 0 to 1 to 2 and the result is
    // index 3.
    if (high - low <= 1) return high;
    const int mid = low + (high - low) / 2;
    if (key < LeadingStamp(list[mid]))
      high = mid;
    else
      low = mid;
  }
}

std::string FormatByteSize(int64_t size, bool bytesForm) {
  if (size < kKiB) {
    if (bytesForm) return std::to_string(size) + "Bytes";
    return size > 0 ? "1KB" : "0KB";
  }
  if (size < kMiB) {
    if (bytesForm) return FormatTwoDecimals(static_cast<double>(size) / kKiB) + "KB";
    return std::to_string(size / kKiB) + "KB";
  }
  if (size < kGiB) return FormatTwoDecimals(static_cast<double>(size) / kMiB) + "MB";
  if (size < kTiB) return FormatTwoDecimals(static_cast<double>(size) / kGiB) + "GB";
  return FormatTwoDecimals(static_cast<double>(size) / kTiB) + "TB";
}

std::string FormatDuration(uint32_t seconds) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%02u:%02u:%02u", seconds / 3600, seconds % 3600 / 60, seconds % 60);
  return buffer;
}

}  // namespace ky
