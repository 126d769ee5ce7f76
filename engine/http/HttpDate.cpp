/*
 * Reads and writes the date forms used in HTTP headers. StrictHttpDate consumes its input piece by
 * piece through the Take helpers and accepts nothing beyond the exact layouts. RFCToDateTime is
 * lenient: it upper-cases a copy, splits it with NextToken and ReadTime, and tolerates extra
 * blanks and trailing text. Both collect plain numbers first and leave building the date to
 * TryEncodeDateTime, and both use ExpandTwoDigitYear, so the meaning of a two-digit year depends
 * on the current clock. FormatHttpDate writes the fixed-length form, which StrictHttpDate can read
 * back.
 */
#include "engine/http/HttpDate.h"

#include <cstdio>

namespace ky {

namespace {

// Upper case because RFCToDateTime compares them with upper-cased text.
constexpr std::string_view kMonths[12] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                          "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
// Used both for output and for strict reading, where case has to match exactly.
constexpr const char* kMonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
// Sunday comes first, to fit the 1-based DayOfWeek less one.
constexpr const char* kDayNames[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

std::string_view TrimView(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= ' ') text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ') text.remove_suffix(1);
  return text;
}

// The text up to `separator` (or the end); the rest keeps what follows the
// separator, trimmed.
std::string_view NextToken(std::string_view& rest, char separator) {
  const size_t at = rest.find(separator);
  std::string_view token = rest.substr(0, at);
  // Trimming the rest swallows runs of blanks, so "NOV  6" splits into "NOV" and "6" without an
  // empty token between.
  rest = at == std::string_view::npos ? std::string_view() : TrimView(rest.substr(at + 1));
  return TrimView(token);
}

std::optional<int> Digits(std::string_view token, size_t maxLength) {
  // The callers pass at most 4 as the length, which keeps `value` far from overflow. Shorter
  // tokens pass, signs and inner blanks do not.
  if (token.empty() || token.size() > maxLength) return std::nullopt;
  int value = 0;
  for (char c : token) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

int MonthNumber(std::string_view word) {
  for (int i = 0; i < 12; ++i)
    if (word == kMonths[i]) return i + 1;
  // 0 means no such month, as real months count from 1.
  return 0;
}

// Hour up to ":", two digits of minutes, ":", two digits of seconds; the
// rest keeps whatever follows, trimmed.
bool ReadTime(std::string_view& rest, std::optional<int>& hour, std::optional<int>& minute,
              std::optional<int>& second) {
  const size_t colon = rest.find(':');
  if (colon == std::string_view::npos) return false;
  // The hour may have a single digit: "8:49:37 GMT" gives 8, 49 and 37 and leaves "GMT" in `rest`.
  hour = Digits(TrimView(rest.substr(0, colon)), 2);
  rest = rest.substr(colon + 1);
  // The size is tested first, so that the index 2 and the seconds at offset 3 exist.
  if (rest.size() < 5 || rest[2] != ':') return false;
  minute = Digits(rest.substr(0, 2), 2);
  second = Digits(rest.substr(3, 2), 2);
  rest = TrimView(rest.substr(5));
  // Only the digits are checked here, not ranges: an hour of 99 gets through to the encoding step.
  return hour && minute && second;
}

// RFC 9110: a two-digit year is taken in the current century, unless that
// lies more than 50 years ahead; then it is the century before.
int ExpandTwoDigitYear(int twoDigits) {
  const int current = DecodeDate(NowUtc()).year;
  // With 2030 as the current year, 75 becomes 2075 and stays, being within 2080, while 94 becomes
  // 2094 and falls back to 1994.
  const int year = current - current % 100 + twoDigits;
  return year > current + 50 ? year - 100 : year;
}

constexpr const char* kLongDayNames[7] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday",
                                          "Saturday"};

// Reads `expected` from the front of `rest`.
bool Take(std::string_view& rest, std::string_view expected) {
  // On a mismatch `rest` is untouched, so a caller can try another form at the same place.
  if (!rest.starts_with(expected)) return false;
  rest.remove_prefix(expected.size());
  return true;
}

// Exactly `count` digits from the front of `rest`.
std::optional<int> TakeDigits(std::string_view& rest, size_t count) {
  if (rest.size() < count) return std::nullopt;
  const std::optional<int> value = Digits(rest.substr(0, count), count);
  // `rest` moves on only when all `count` characters were digits.
  if (value) rest.remove_prefix(count);
  return value;
}

// One of `names` (as written) from the front of `rest`: its index, or -1.
template <size_t N>
int TakeName(std::string_view& rest, const char* const (&names)[N]) {
  for (size_t i = 0; i < N; ++i)
    if (Take(rest, names[i])) return static_cast<int>(i);
  // The index counts from 0, so callers test for a negative value and add 1 to get a month number.
  return -1;
}

// "hh:mm:ss".
bool TakeTime(std::string_view& rest, std::optional<int>& hour, std::optional<int>& minute,
              std::optional<int>& second) {
  hour = TakeDigits(rest, 2);
  if (!hour || !Take(rest, ":")) return false;
  minute = TakeDigits(rest, 2);
  if (!minute || !Take(rest, ":")) return false;
  second = TakeDigits(rest, 2);
  return second.has_value();
}

}  // namespace

std::optional<TDateTime> StrictHttpDate(std::string_view rest) {
  std::optional<int> day, year, hour, minute, second;
  int month = -1;
  std::string_view longForm = rest;
  // The long names are tried first, on a copy: "Sunday" also begins with "Sun", and a short match
  // would leave "day" in the way. When no long name fits, `rest` is still whole for the other two
  // forms.
  if (TakeName(longForm, kLongDayNames) >= 0) {
    // rfc850-date: the weekday's long name, a two-digit year
    rest = longForm;
    // The conditions run strictly left to right, each consuming its piece, as in "Sunday,
    // 06-Nov-94 08:49:37 GMT". The first miss ends the parse.
    if (!Take(rest, ", ") || !(day = TakeDigits(rest, 2)) || !Take(rest, "-") ||
        (month = TakeName(rest, kMonthNames)) < 0 || !Take(rest, "-") || !(year = TakeDigits(rest, 2)) ||
        !Take(rest, " ") || !TakeTime(rest, hour, minute, second) || !Take(rest, " GMT"))
      return std::nullopt;
    year = ExpandTwoDigitYear(*year);
  } else if (TakeName(rest, kDayNames) < 0) {
    // The weekday only has to be a known name; it is not compared with the date.
    return std::nullopt;
  } else if (Take(rest, ", ")) {
    // IMF-fixdate
    if (!(day = TakeDigits(rest, 2)) || !Take(rest, " ") || (month = TakeName(rest, kMonthNames)) < 0 ||
        !Take(rest, " ") || !(year = TakeDigits(rest, 4)) || !Take(rest, " ") ||
        !TakeTime(rest, hour, minute, second) || !Take(rest, " GMT"))
      return std::nullopt;
  } else {
    // asctime-date: the day is two digits, or a blank and one digit
    if (!Take(rest, " ") || (month = TakeName(rest, kMonthNames)) < 0 || !Take(rest, " ")) return std::nullopt;
    // The first blank after the month is already taken. A second one marks a padded day, so "Nov
    // 6" reads one digit and "Nov 16" two.
    day = Take(rest, " ") ? TakeDigits(rest, 1) : TakeDigits(rest, 2);
    if (!day || !Take(rest, " ") || !TakeTime(rest, hour, minute, second) || !Take(rest, " ") ||
        !(year = TakeDigits(rest, 4)))
      return std::nullopt;
  }
  // Trailing text, even a single blank, makes the date invalid.
  if (!rest.empty()) return std::nullopt;
  // Each branch returns early unless it has filled all the fields, so the optionals can be
  // dereferenced here.
  return TryEncodeDateTime(*year, month + 1, *day, *hour, *minute, *second, 0);
}

std::optional<TDateTime> RFCToDateTime(std::string_view text) {
  // Anything after a ";" is treated as a parameter and ignored.
  const size_t semicolon = text.find(';');
  if (semicolon != std::string_view::npos) text = text.substr(0, semicolon);
  std::string upper(TrimView(text));
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  // The tokens below are views into `upper`, which therefore has to stay unchanged until the end.
  std::string_view rest(upper);
  // Makes sure that rest[3], which tells the forms apart, exists.
  if (rest.size() < 4) return std::nullopt;

  std::string_view dayText, monthText, yearText;
  std::optional<int> hour, minute, second;
  if (rest[3] == ' ') {
    // asctime: weekday month day time year (some writers put the year
    // before the time).
    rest = TrimView(rest.substr(4));
    monthText = NextToken(rest, ' ');
    dayText = NextToken(rest, ' ');
    // A colon at index 2 means the time comes next, as in "08:49:37 1994"; in "1994 08:49:37" the
    // year is taken first.
    if (!(rest.size() >= 3 && rest[2] == ':')) yearText = NextToken(rest, ' ');
    if (!ReadTime(rest, hour, minute, second)) return std::nullopt;
    // The digit test keeps a zone name after the time from being taken for the year.
    if (yearText.empty() && !rest.empty() && rest[0] >= '0' && rest[0] <= '9')
      yearText = NextToken(rest, ' ');
  } else {
    // RFC 1123 ("SUN, 06 NOV 1994 ...") or RFC 850 ("SUNDAY, 06-NOV-94 ...").
    const bool rfc1123 = rest[3] == ',';
    const size_t blank = rest.find(' ');
    if (blank == std::string_view::npos) return std::nullopt;
    // The weekday is dropped up to the first blank without being checked.
    rest = TrimView(rest.substr(blank + 1));
    char separator = ' ';
    // Four characters are enough to see the dash after a one- or two-digit day: "06-N" has it at
    // index 2.
    if (!rfc1123 && rest.substr(0, 4).find('-') != std::string_view::npos) separator = '-';
    dayText = NextToken(rest, separator);
    monthText = NextToken(rest, separator);
    yearText = NextToken(rest, ' ');
    if (!ReadTime(rest, hour, minute, second)) return std::nullopt;
  }

  const auto day = Digits(dayText, 2);
  auto year = Digits(yearText, 4);
  const int month = MonthNumber(monthText);
  if (!day || !year || month == 0) return std::nullopt;
  // The written length decides, not the value: "94" is expanded, while "0094" stays the year 94.
  if (yearText.size() <= 2) year = ExpandTwoDigitYear(*year);
  return TryEncodeDateTime(*year, month, *day, *hour, *minute, *second, 0);
}

TDateTime RFCToDateTimeOrNow(std::string_view text) {
  if (auto value = RFCToDateTime(text)) return *value;
  return Now();
}

std::string FormatHttpDate(TDateTime utc) {
  const DateFields d = DecodeDate(utc);
  const int weekday = DayOfWeek(utc);
  // Returns an empty text for a date that has no usable year or weekday; the tables below are
  // indexed with these fields less one.
  if (d.year == 0 || weekday < 1) return {};
  const TimeFields t = DecodeTime(utc);
  char buffer[48];
  // The names come from the tables above, so the locale cannot change them. The result has 29
  // characters, well within the buffer.
  std::snprintf(buffer, sizeof buffer, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDayNames[weekday - 1], d.day,
                kMonthNames[d.month - 1], d.year, t.hour, t.minute, t.second);
  return buffer;
}

// Converted first because the format always ends in "GMT".
std::string Rfc822DateTime(TDateTime local) { return FormatHttpDate(LocalToUtc(local)); }

}  // namespace ky
