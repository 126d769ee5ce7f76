// Percent-encoding (RFC 3986 section 2.1): a byte written as "%" and two
// upper-case hex digits. Which bytes stay as they are depends on where the
// text goes; the decoder is the same for every text but form data, where
// "+" stands for a blank.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ky {

// The bytes an encoding leaves as they are; every other byte goes as %XX.
enum class PercentKept : uint8_t {
  // A-Z, a-z, 0-9, "-", ".", "_", "~": a query value.
  kUnreserved,
  // Those and "/": a path carried inside a query.
  kPath,
  // Every visible ASCII character (0x21 to 0x7E): a path sent on as it is
  // written, its blanks and non-ASCII bytes escaped.
  kVisible,
  // Visible characters and bytes above 0x7F, a blank written as "+": a
  // W3C log field, whose blanks separate fields and whose control bytes
  // would break its line.
  kLogField,
};

// `text` encoded, appended to `out`.
void AppendPercentEncoded(std::string& out, std::string_view text, PercentKept kept);
std::string PercentEncode(std::string_view text, PercentKept kept);

// %XX decoded (hex digits in either case); a "%" without two hex digits
// after it stays as it is, and so does "+".
std::string PercentDecode(std::string_view text);
// The same with "+" read as a blank (application/x-www-form-urlencoded).
std::string FormDecode(std::string_view text);

}  // namespace ky
