/*
 * Encodes and decodes percent-escapes through tables built at compile time, one per PercentKept,
 * giving each byte value its treatment. PercentEncode only reserves and hands on to
 * AppendPercentEncoded, which looks each byte up; both public decoders share Decode and differ in
 * how they read "+".
 */
#include "platform/PercentEncoding.h"

#include <array>

#include "platform/HexText.h"

namespace ky {

namespace {

enum ByteWay : uint8_t { kEscaped, kAsItIs, kAsPlus };
using ByteWays = std::array<ByteWay, 256>;

constexpr bool IsUnreserved(unsigned byte) {
  return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
         byte == '-' || byte == '.' || byte == '_' || byte == '~';
}

constexpr ByteWays WaysOf(PercentKept kept) {
  // Value-initialised entries are 0, which is kEscaped, so a byte no case below claims is escaped.
  ByteWays ways{};
  for (unsigned byte = 0; byte < 256; ++byte) {
    bool asItIs = false;
    switch (kept) {
      case PercentKept::kUnreserved:
        asItIs = IsUnreserved(byte);
        break;
      case PercentKept::kPath:
        asItIs = IsUnreserved(byte) || byte == '/';
        break;
      case PercentKept::kVisible:
        // "%" is itself in this range, so escapes already in the text are not encoded a second
        // time.
        asItIs = byte > 0x20 && byte < 0x7F;
        break;
      case PercentKept::kLogField:
        asItIs = byte > 0x20 && byte != 0x7F;
        if (byte == ' ') ways[byte] = kAsPlus;
        break;
    }
    if (asItIs) ways[byte] = kAsItIs;
  }
  return ways;
}

// Indexed by the numeric value of PercentKept, so the order here must follow the enum's.
constexpr std::array<ByteWays, 4> kWays = {WaysOf(PercentKept::kUnreserved), WaysOf(PercentKept::kPath),
                                           WaysOf(PercentKept::kVisible), WaysOf(PercentKept::kLogField)};

std::string Decode(std::string_view text, bool plusIsBlank) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    int high, low;
    if (c == '+' && plusIsBlank) {
      out += ' ';
    } else if (c == '%' && i + 2 < text.size() && (high = HexDigit(text[i + 1])) >= 0 &&
               (low = HexDigit(text[i + 2])) >= 0) {
      // "%2F" gives 2 << 4 | 15 = 47, the "/"; a text ending in "%2" fails the length test and is
      // copied unchanged.
      out += static_cast<char>(high << 4 | low);
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

void AppendPercentEncoded(std::string& out, std::string_view text, PercentKept kept) {
  const ByteWays& ways = kWays[static_cast<size_t>(kept)];
  for (const char c : text) {
    // A plain char may be negative above 0x7F, which would index outside the table.
    const auto byte = static_cast<unsigned char>(c);
    switch (ways[byte]) {
      case kAsItIs:
        out += c;
        break;
      case kAsPlus:
        out += '+';
        break;
      case kEscaped:
        out += '%';
        AppendHexText(out, &byte, 1, HexCase::kUpper);
        break;
    }
  }
}

std::string PercentEncode(std::string_view text, PercentKept kept) {
  std::string out;
  out.reserve(text.size());
  AppendPercentEncoded(out, text, kept);
  return out;
}

std::string PercentDecode(std::string_view text) { return Decode(text, false); }

std::string FormDecode(std::string_view text) { return Decode(text, true); }

}  // namespace ky
