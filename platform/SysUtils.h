// Text and number conversions with the exact results the engine's settings
// files and administration texts rely on: decimal or $/0x hex integers with a
// default, unsigned wrap-around of %u and %hu, floats always with ".", and
// trimming of blanks and control bytes. Locale-independent throughout.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ky {

// Integers: optional leading blanks, optional sign, then decimal digits or a
// hex prefix ("$", "0x", "0X", "x", "X") and hex digits; nothing may follow.
// Hex texts up to 32 (64) bits wrap into the signed range as the VCL does.
std::optional<int32_t> TryStrToInt(std::string_view text);
std::optional<int64_t> TryStrToInt64(std::string_view text);
int32_t StrToIntDef(std::string_view text, int32_t fallback);
int64_t StrToInt64Def(std::string_view text, int64_t fallback);
// Unsigned 32-bit reading: a number that fits in 32 bits when read as a
// 64-bit value is taken modulo 2^32 (so "-1" reads 4294967295).
uint32_t StrToUIntDef(std::string_view text, uint32_t fallback);

std::string IntToStr(int64_t value);
// "%u" of a 32-bit signed value and "%hu" of a 16-bit one.
std::string FormatU32(int64_t value);
std::string FormatU16(int64_t value);

// Floats are always written and read with "." as the decimal separator;
// written with up to 15 significant digits, exponent as "E".
std::string FloatToStr(double value);
std::optional<double> TryStrToFloat(std::string_view text);
double StrToFloatDef(std::string_view text, double fallback);

// Booleans as the settings files hold them: "0" false, any other number true.
bool StrToBoolDef(std::string_view text, bool fallback);
inline std::string BoolToStr(bool value) { return value ? "1" : "0"; }

// Trimming removes bytes <= 0x20 (blanks and control bytes).
std::string Trim(std::string_view text);
std::string TrimLeft(std::string_view text);
std::string TrimRight(std::string_view text);

// ASCII-only case handling; bytes above 127 are never letters.
std::string UpperCase(std::string_view text);
std::string LowerCase(std::string_view text);
bool SameText(std::string_view a, std::string_view b);
// <0, 0, >0 like memcmp on the upper-cased texts.
int CompareText(std::string_view a, std::string_view b);

// The first byte of text (from pos) that is one of the few bytes of set, or
// npos: string_view::find_first_of searches the set once per byte of text
// with a library call, far slower for the short sets of the request path.
inline size_t FindFirstOf(std::string_view text, std::string_view set, size_t pos = 0) {
  for (size_t i = pos; i < text.size(); ++i) {
    for (char c : set)
      if (text[i] == c) return i;
  }
  return std::string_view::npos;
}

// True when text holds one of the bytes a, b and c. Without a branch per
// byte, so that the compiler can vectorise it; for whole header lines.
inline bool ContainsAnyOf(std::string_view text, char a, char b, char c) {
  unsigned char found = 0;
  for (char x : text) found |= static_cast<unsigned char>((x == a) | (x == b) | (x == c));
  return found != 0;
}

}  // namespace ky
