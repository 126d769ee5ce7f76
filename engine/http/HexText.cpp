/*
 * Writes each byte as two lower-case digits, high half first: 0x2f gives "2f", no bytes an empty
 * text.
 */
#include "engine/http/HexText.h"

namespace ky {

std::string HexText(const unsigned char* data, size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text(size * 2, '0');
  for (size_t i = 0; i < size; ++i) {
    text[2 * i] = kDigits[data[i] >> 4];
    text[2 * i + 1] = kDigits[data[i] & 15];
  }
  return text;
}

}  // namespace ky
