/*
 * Tells numeric addresses from names by their text alone and turns them into one 16-byte form. A
 * hand-written scan settles the plain dotted quad; other spellings go through a NUL-terminated
 * copy to inet_pton. IPv4 is stored behind the IPv4-mapped prefix, so comparison, classification
 * and formatting look at that prefix first to choose the family. No state is kept between calls.
 */
#include "platform/NumericAddress.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>
#include <string>

namespace ky {
namespace {

// The dotted quad inet_pton(AF_INET) accepts, read in place: the sites ask
// this for every back-end choice, so no copy and no library call.
bool IsDottedQuad(std::string_view text) {
  int fields = 0;
  bool inField = false;
  unsigned value = 0;
  for (char c : text) {
    if (c >= '0' && c <= '9') {
      // A zero value inside an open field means its first digit was 0: "0" passes, "01" fails at
      // the 1.
      if (inField && value == 0) return false;  // a leading zero
      value = value * 10 + static_cast<unsigned>(c - '0');
      // Checked after each digit, so value never exceeds 2559 and a long run of digits cannot
      // overflow it.
      if (value > 255) return false;
      if (!inField) {
        if (++fields > 4) return false;
        inField = true;
      }
    } else if (c == '.' && inField && fields < 4) {
      // Reached only after a digit and before the fourth field, which refuses ".1", "1..2" and
      // "1.2.3.4.".
      inField = false;
      value = 0;
    } else {
      return false;
    }
  }
  return fields == 4 && inField;
}

bool IsDigits(std::string_view text, bool hex) {
  // An empty last label is no number, so the hosts "" and "." are not numeric.
  if (text.empty()) return false;
  for (char c : text) {
    const bool digit = c >= '0' && c <= '9';
    const bool letter = hex && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'));
    if (!digit && !letter) return false;
  }
  return true;
}

constexpr unsigned char kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

RawAddress FromV4(const in_addr& address) {
  RawAddress raw;
  std::memcpy(raw.bytes, kMappedPrefix, sizeof kMappedPrefix);
  std::memcpy(raw.bytes + 12, &address, 4);
  return raw;
}

}  // namespace

bool IsNumericAddress(std::string_view text, AddressFamilies families) {
  const bool anyFamily = families == AddressFamilies::kIPv4OrIPv6;
  if (anyFamily && text.size() > 2 && text.front() == '[' && text.back() == ']') text = text.substr(1, text.size() - 2);
  if (IsDottedQuad(text)) return true;
  // inet_pton stops at the first NUL, so "::1" followed by NUL and more text would otherwise pass.
  if (!anyFamily || text.find('\0') != std::string_view::npos) return false;
  const std::string copy(text);
  unsigned char bytes[sizeof(in6_addr)];
  return inet_pton(AF_INET6, copy.c_str(), bytes) == 1;
}

bool IsNumericHost(std::string_view host) {
  if (host.find(':') != std::string_view::npos) return true;
  // One root dot is dropped, so "1.2.3.4." is judged by "4" and not by an empty label.
  if (!host.empty() && host.back() == '.') host.remove_suffix(1);
  const size_t dot = host.rfind('.');
  const std::string_view last = dot == std::string_view::npos ? host : host.substr(dot + 1);
  if (last.size() > 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X')) return IsDigits(last.substr(2), true);
  return IsDigits(last, false);
}

bool RawAddress::IsV4Mapped() const { return std::memcmp(bytes, kMappedPrefix, sizeof kMappedPrefix) == 0; }

bool RawAddress::IsUnspecified() const {
  if (IsV4Mapped()) return bytes[12] == 0 && bytes[13] == 0 && bytes[14] == 0 && bytes[15] == 0;
  return *this == RawAddress{};
}

bool RawAddress::IsLoopback() const {
  if (IsV4Mapped()) return bytes[12] == 127;
  RawAddress one;
  one.bytes[15] = 1;
  return *this == one;
}

RawAddress RawAddressOf(const sockaddr& address) {
  RawAddress raw;
  if (address.sa_family == AF_INET) return FromV4(reinterpret_cast<const sockaddr_in&>(address).sin_addr);
  if (address.sa_family == AF_INET6) {
    std::memcpy(raw.bytes, &reinterpret_cast<const sockaddr_in6&>(address).sin6_addr, sizeof raw.bytes);
  }
  // Another family leaves all zeros, which equals "::" and so counts as unspecified.
  return raw;
}

bool ParseRawAddress(std::string_view text, RawAddress& raw) {
  if (text.size() >= 2 && text.front() == '[' && text.back() == ']') text = text.substr(1, text.size() - 2);
  if (text.find('\0') != std::string_view::npos) return false;
  const std::string copy(text);
  in_addr v4{};
  if (inet_pton(AF_INET, copy.c_str(), &v4) == 1) {
    raw = FromV4(v4);
    return true;
  }
  return inet_pton(AF_INET6, copy.c_str(), raw.bytes) == 1;
}

RawAddress ConnectedAddress(const RawAddress& raw) {
  if (!raw.IsUnspecified()) return raw;
  RawAddress loopback;
  if (raw.IsV4Mapped()) {
    loopback = raw;
    loopback.bytes[12] = 127;
  }
  loopback.bytes[15] = 1;
  return loopback;
}

std::string FormatRawAddress(const RawAddress& raw) {
  char text[INET6_ADDRSTRLEN] = {};
  if (raw.IsV4Mapped()) {
    inet_ntop(AF_INET, raw.bytes + 12, text, sizeof text);
  } else {
    inet_ntop(AF_INET6, raw.bytes, text, sizeof text);
  }
  return text;
}

std::string ConnectedAddressText(std::string_view address) {
  // The common case, a plain dotted quad, is its own form.
  if (IsDottedQuad(address) && address != "0.0.0.0") return std::string(address);
  RawAddress raw;
  if (!ParseRawAddress(address, raw)) return std::string(address);
  return FormatRawAddress(ConnectedAddress(raw));
}

}  // namespace ky
