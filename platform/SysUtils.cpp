/*
 * Converts numbers to and from text, trims, and compares text with ASCII case folding. The integer
 * readers share one path: ParseInteger yields sign and magnitude, then ToSigned checks the range
 * or wraps hex. The Def forms replace a failed reading with the caller's fallback. The float
 * functions deal with the decimal separator themselves, so the process locale does not show in
 * their results. Nothing here keeps state between calls.
 */
#include "platform/SysUtils.h"

#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "platform/HexText.h"

namespace ky {

namespace {

inline char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 32) : c; }

// Reads sign and magnitude; hex magnitudes may use the full unsigned width
// `hexBits`, decimal ones are range-checked by the caller.
struct ParsedInteger {
  bool negative = false;
  bool hex = false;
  uint64_t magnitude = 0;
};

// The sign comes before the prefix, so "-$10" gives negative, hex, 16. Only spaces are skipped in
// front, not tabs. A text with no digits left, such as "", "-" or "0x", is refused.
std::optional<ParsedInteger> ParseInteger(std::string_view text, int hexBits) {
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  ParsedInteger result;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    result.negative = text[i] == '-';
    ++i;
  }
  if (i < text.size() && text[i] == '$') {
    result.hex = true;
    ++i;
  } else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    result.hex = true;
    i += 2;
  } else if (i < text.size() && (text[i] == 'x' || text[i] == 'X')) {
    result.hex = true;
    ++i;
  }
  if (i >= text.size()) return std::nullopt;
  // Shifting a 64-bit value by 64 is undefined, so the full width gets its limit directly.
  const uint64_t hexLimit = hexBits >= 64 ? std::numeric_limits<uint64_t>::max() : ((uint64_t{1} << hexBits) - 1);
  for (; i < text.size(); ++i) {
    if (result.hex) {
      int d = HexDigit(text[i]);
      if (d < 0) return std::nullopt;
      // Tested before the shift, so no bits are lost. With 32 bits the bound is $0FFFFFFF:
      // "$FFFFFFFF" passes at its eighth digit, a ninth is refused. Leading zeros cost nothing.
      if (result.magnitude > (hexLimit >> 4)) return std::nullopt;
      result.magnitude = (result.magnitude << 4) | uint64_t(d);
    } else {
      char c = text[i];
      if (c < '0' || c > '9') return std::nullopt;
      const uint64_t d = uint64_t(c - '0');
      constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
      // The maximum, 18446744073709551615, ends in 5: after 1844674407370955161 a digit up to 5
      // still fits, and 6 is refused before the multiplication can wrap.
      if (result.magnitude > kMax / 10 || (result.magnitude == kMax / 10 && d > kMax % 10)) return std::nullopt;
      result.magnitude = result.magnitude * 10 + d;
    }
  }
  return result;
}

template <typename Signed, typename Unsigned>
std::optional<Signed> ToSigned(const ParsedInteger& p) {
  if (p.hex) {
    // Hex wraps into the signed range: $FFFFFFFF reads -1.
    Unsigned u = Unsigned(p.magnitude);
    // Negation also wraps: "-$FFFFFFFF" reads 1 in 32 bits.
    if (p.negative) u = Unsigned(0) - u;
    return Signed(u);
  }
  const uint64_t maxPositive = uint64_t(std::numeric_limits<Signed>::max());
  if (p.negative) {
    // The negative range reaches one further: "-2147483648" is accepted as 32 bits, "2147483648"
    // is not. Negating in the unsigned type avoids signed overflow at that value.
    if (p.magnitude > maxPositive + 1) return std::nullopt;
    return Signed(Unsigned(0) - Unsigned(p.magnitude));
  }
  if (p.magnitude > maxPositive) return std::nullopt;
  return Signed(p.magnitude);
}

}  // namespace

// The width limits hex only, so "$100000000" fails here but reads 4294967296 in TryStrToInt64;
// ToSigned checks decimals.
std::optional<int32_t> TryStrToInt(std::string_view text) {
  auto p = ParseInteger(text, 32);
  if (!p) return std::nullopt;
  return ToSigned<int32_t, uint32_t>(*p);
}

std::optional<int64_t> TryStrToInt64(std::string_view text) {
  auto p = ParseInteger(text, 64);
  if (!p) return std::nullopt;
  return ToSigned<int64_t, uint64_t>(*p);
}

int32_t StrToIntDef(std::string_view text, int32_t fallback) { return TryStrToInt(text).value_or(fallback); }

int64_t StrToInt64Def(std::string_view text, int64_t fallback) { return TryStrToInt64(text).value_or(fallback); }

// Accepts -2147483648 to 4294967295 and wraps the negative part; "4294967296" gives the fallback.
// Hex is read as 64 bits first, so "$FFFFFFFF" is 4294967295, not -1.
uint32_t StrToUIntDef(std::string_view text, uint32_t fallback) {
  auto v = TryStrToInt64(text);
  if (!v) return fallback;
  if (*v > int64_t(std::numeric_limits<uint32_t>::max()) || *v < int64_t(std::numeric_limits<int32_t>::min()))
    return fallback;
  return uint32_t(*v);
}

std::string IntToStr(int64_t value) { return std::to_string(value); }

// Keeps the low 32 bits: -1 gives "4294967295".
std::string FormatU32(int64_t value) { return std::to_string(uint32_t(uint64_t(value))); }

// Keeps the low 16 bits: 65537 gives "1" and -1 gives "65535".
std::string FormatU16(int64_t value) { return std::to_string(uint16_t(uint64_t(value))); }

std::string FloatToStr(double value) {
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value > 0 ? "INF" : "-INF";
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.15g", value);
  // snprintf follows LC_NUMERIC; the files always hold ".".
  std::string out;
  for (const char* p = buffer; *p; ++p) {
    if (*p == ',') {
      out += '.';
    } else if (*p == 'e') {
      out += 'E';
      // The plus sign is dropped: "1e+20" becomes "1E20".
      if (p[1] == '+') ++p;
    } else {
      out += *p;
    }
  }
  // "%g" pads exponents to two digits; the VCL writes them without padding.
  size_t e = out.find('E');
  if (e != std::string::npos) {
    // Steps over a minus sign, then removes leading zeros but leaves the last digit: "1E-05"
    // becomes "1E-5".
    size_t digits = e + 1;
    if (digits < out.size() && out[digits] == '-') ++digits;
    while (digits + 1 < out.size() && out[digits] == '0') out.erase(digits, 1);
  }
  return out;
}

// Checks the whole form first, then rebuilds the number for strtod. The check keeps out forms
// strtod would take by itself, such as hex, "INF" and "NAN".
std::optional<double> TryStrToFloat(std::string_view text) {
  std::string t = Trim(text);
  if (t.empty() || t.size() > 256) return std::nullopt;
  // Accept only a plain decimal form: sign, digits, ".", digits, exponent.
  size_t i = 0;
  if (t[i] == '+' || t[i] == '-') ++i;
  bool digits = false;
  while (i < t.size() && t[i] >= '0' && t[i] <= '9') { ++i; digits = true; }
  if (i < t.size() && t[i] == '.') {
    ++i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') { ++i; digits = true; }
  }
  // One digit on either side of the point is enough: ".5" and "5." pass, "." does not.
  if (!digits) return std::nullopt;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    bool expDigits = false;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') { ++i; expDigits = true; }
    if (!expDigits) return std::nullopt;
  }
  if (i != t.size()) return std::nullopt;
  // Parse in the "C" way regardless of the process locale.
  double mantissa = 0;
  size_t k = 0;
  bool negative = false;
  if (t[k] == '+' || t[k] == '-') negative = t[k++] == '-';
  // The point is removed by counting the digits after it into the exponent. "-12.34e2" collects
  // "1234" with shift -2, so strtod reads "1234e0" and the sign makes it -1234.
  int decimalShift = 0;
  bool afterDot = false;
  std::string digitsOnly;
  for (; k < t.size() && t[k] != 'e' && t[k] != 'E'; ++k) {
    if (t[k] == '.') { afterDot = true; continue; }
    digitsOnly += t[k];
    if (afterDot) --decimalShift;
  }
  long exponent = 0;
  if (k < t.size()) exponent = std::strtol(t.c_str() + k + 1, nullptr, 10);
  std::string normal = digitsOnly + "e" + std::to_string(exponent + decimalShift);
  // strtod on a text without a decimal separator is locale-independent.
  mantissa = std::strtod(normal.c_str(), nullptr);
  return negative ? -mantissa : mantissa;
}

double StrToFloatDef(std::string_view text, double fallback) { return TryStrToFloat(text).value_or(fallback); }

// Words are not numbers, so "true" gives the fallback, as does a value outside 32 bits.
bool StrToBoolDef(std::string_view text, bool fallback) {
  auto v = TryStrToInt(text);
  if (!v) return fallback;
  return *v != 0;
}

// The cast matters where char is signed: bytes above 127 would be negative there and be trimmed as
// blanks.
std::string TrimLeft(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && static_cast<unsigned char>(text[i]) <= ' ') ++i;
  return std::string(text.substr(i));
}

std::string TrimRight(std::string_view text) {
  size_t n = text.size();
  while (n > 0 && static_cast<unsigned char>(text[n - 1]) <= ' ') --n;
  return std::string(text.substr(0, n));
}

// The second loop stops at i, so a text of blanks alone gives an empty string and n - i cannot
// wrap.
std::string Trim(std::string_view text) {
  size_t i = 0, n = text.size();
  while (i < n && static_cast<unsigned char>(text[i]) <= ' ') ++i;
  while (n > i && static_cast<unsigned char>(text[n - 1]) <= ' ') --n;
  return std::string(text.substr(i, n - i));
}

std::string UpperCase(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = AsciiUpper(c);
  return out;
}

std::string LowerCase(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = AsciiLower(c);
  return out;
}

// Folding never changes the length, so texts of different sizes cannot match.
bool SameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
  return true;
}

// Bytes compare as unsigned, so those above 127 sort after ASCII. Folding to upper case puts "_"
// after the letters. When one text begins the other, the shorter comes first: "AB" against "abc"
// gives -1.
int CompareText(std::string_view a, std::string_view b) {
  size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    unsigned char x = static_cast<unsigned char>(AsciiUpper(a[i]));
    unsigned char y = static_cast<unsigned char>(AsciiUpper(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

}  // namespace ky
