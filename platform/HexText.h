// Hexadecimal digits, and bytes as two digits each and back: digests,
// nonces, keys and file names in lower case, percent escapes, chunk sizes
// and server ids in upper case. Texts are read in either case.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ky {

enum class HexCase { kLower, kUpper };

// The digit of a value 0..15 (higher bits ignored).
constexpr char HexDigitChar(unsigned value, HexCase letters) {
  return (letters == HexCase::kUpper ? "0123456789ABCDEF" : "0123456789abcdef")[value & 15];
}

// The value of a hexadecimal digit of either case, or -1.
constexpr int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Two digits a byte, high half first.
void AppendHexText(std::string& out, const unsigned char* data, size_t size, HexCase letters = HexCase::kLower);
std::string HexText(const unsigned char* data, size_t size, HexCase letters = HexCase::kLower);

// `size` bytes from exactly 2 * size digits; false for any other text
// (`out` then holds no meaning).
bool HexBytes(std::string_view text, unsigned char* out, size_t size);

// Whether the text is one or more digits, none an upper-case letter: a name
// this program made with HexText.
bool IsLowerHexText(std::string_view text);

}  // namespace ky
