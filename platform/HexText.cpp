/*
 * Turns bytes into pairs of hexadecimal digits and back with the digit helpers of the header.
 */
#include "platform/HexText.h"

namespace ky {

void AppendHexText(std::string& out, const unsigned char* data, size_t size, HexCase letters) {
  for (size_t i = 0; i < size; ++i) {
    out += HexDigitChar(data[i] >> 4, letters);
    // HexDigitChar masks with 15, so the byte goes in whole: 0xA7 gives 'a' above and '7' here.
    out += HexDigitChar(data[i], letters);
  }
}

std::string HexText(const unsigned char* data, size_t size, HexCase letters) {
  std::string text;
  text.reserve(2 * size);
  AppendHexText(text, data, size, letters);
  return text;
}

bool HexBytes(std::string_view text, unsigned char* out, size_t size) {
  if (text.size() != 2 * size) return false;
  for (size_t i = 0; i < size; ++i) {
    const int high = HexDigit(text[2 * i]);
    const int low = HexDigit(text[2 * i + 1]);
    // One bad digit fails the whole text, though earlier bytes are already in out.
    if (high < 0 || low < 0) return false;
    out[i] = static_cast<unsigned char>(high << 4 | low);
  }
  return true;
}

bool IsLowerHexText(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text) {
    if (HexDigit(c) < 0 || (c >= 'A' && c <= 'F')) return false;
  }
  return true;
}

}  // namespace ky
