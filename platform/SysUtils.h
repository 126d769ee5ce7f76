// Text and number conversions with the exact results the engine's settings
// files and administration texts rely on: decimal or $/0x hex integers with a
// default, unsigned wrap-around of %u and %hu, floats always with ".", and
// trimming of blanks and control bytes. Locale-independent throughout.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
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
inline char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? char(c + 32) : c; }
std::string UpperCase(std::string_view text);
std::string LowerCase(std::string_view text);
bool SameText(std::string_view a, std::string_view b);
// <0, 0, >0 like memcmp on the upper-cased texts.
int CompareText(std::string_view a, std::string_view b);

namespace sys_utils_detail {

inline constexpr uint64_t kByteOnes = 0x0101010101010101ULL;
inline constexpr uint64_t kByteHighs = 0x8080808080808080ULL;

// The high bit of every zero byte of v. Exact for the lowest zero byte (a
// byte above one can be marked too), which is all FindFirstOf reads.
inline uint64_t ZeroByteMarks(uint64_t v) { return (v - kByteOnes) & ~v & kByteHighs; }

}  // namespace sys_utils_detail

// The first byte of text (from pos) that is one of the few bytes of set, or
// npos: string_view::find_first_of searches the set once per byte of text
// with a library call, far slower for the short sets of the request path.
// Sets of up to four bytes are compared eight text bytes at a time.
inline size_t FindFirstOf(std::string_view text, std::string_view set, size_t pos = 0) {
  using namespace sys_utils_detail;
  size_t i = pos;
  if constexpr (std::endian::native == std::endian::little) {
    if (!set.empty() && set.size() <= 4) {
      uint64_t patterns[4];
      for (size_t k = 0; k < set.size(); ++k) patterns[k] = kByteOnes * static_cast<unsigned char>(set[k]);
      auto firstIn = [&](size_t at) -> size_t {
        uint64_t word;
        std::memcpy(&word, text.data() + at, 8);
        uint64_t marks = 0;
        for (size_t k = 0; k < set.size(); ++k) marks |= ZeroByteMarks(word ^ patterns[k]);
        return marks == 0 ? std::string_view::npos : at + static_cast<size_t>(std::countr_zero(marks) >> 3);
      };
      for (; i + 8 <= text.size(); i += 8) {
        const size_t found = firstIn(i);
        if (found != std::string_view::npos) return found;
      }
      // The rest as the last eight bytes: those before i hold no match, so
      // none of them is marked.
      if (i < text.size() && text.size() >= pos + 8) return firstIn(text.size() - 8);
    }
  }
  for (; i < text.size(); ++i) {
    for (char c : set)
      if (text[i] == c) return i;
  }
  return std::string_view::npos;
}

// True when text holds a control byte (below 0x20, or DEL), eight bytes at
// a time: a header line of the request path holds none.
inline bool ContainsControlByte(std::string_view text) {
  using namespace sys_utils_detail;
  auto anyIn = [&](size_t at) {
    uint64_t word;
    std::memcpy(&word, text.data() + at, 8);
    // Bytes below 0x20 (exact: no byte above 0x7F is counted), then DEL.
    const uint64_t below = (word - kByteOnes * 0x20) & ~word & kByteHighs;
    return (below | ZeroByteMarks(word ^ (kByteOnes * 0x7F))) != 0;
  };
  size_t i = 0;
  if (text.size() >= 8) {
    for (; i + 8 <= text.size(); i += 8) {
      if (anyIn(i)) return true;
    }
    return i < text.size() && anyIn(text.size() - 8);  // the rest, as the last eight
  }
  for (; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte == 0x7F) return true;
  }
  return false;
}

// True when text holds one of the bytes a, b and c.
inline bool ContainsAnyOf(std::string_view text, char a, char b, char c) {
  const char set[3] = {a, b, c};
  return FindFirstOf(text, std::string_view(set, 3)) != std::string_view::npos;
}

}  // namespace ky
