// Whether a host text is a numeric address rather than a name to look up,
// and the one form in which every spelling of an address compares.
#pragma once

#include <string>
#include <string_view>

struct sockaddr;

namespace ky {

enum class AddressFamilies {
  // Exactly four decimal fields of 0 to 255 joined by ".", without leading
  // zeros: "1.2.3.4", never "01.2.3.4", "1.2.3" or "0x1.2.3.4".
  kIPv4,
  // As kIPv4, or IPv6 text ("::1", "::ffff:1.2.3.4"); either may stand in
  // "[" "]" as a URL writes it.
  kIPv4OrIPv6,
};

// True when the whole of `text` is a numeric address of `families`; blanks
// and NUL bytes are never part of one.
bool IsNumericAddress(std::string_view text, AddressFamilies families);

// A host that is an address however it is written: IPv6 text (it holds a
// ":"), or a last label that is a number (digits, or "0x" and hex digits).
// No top-level domain is numeric, and resolvers read such hosts as
// addresses: 0127.0.0.1 and 127.000.000.001 reach 127.0.0.1.
bool IsNumericHost(std::string_view host);

// An IPv4 or IPv6 address as 16 bytes, IPv4 as IPv4-mapped IPv6: the
// spellings of one address ("127.0.0.1", "::ffff:7f00:1") compare equal.
struct RawAddress {
  unsigned char bytes[16] = {};

  bool operator==(const RawAddress& other) const = default;
  bool IsV4Mapped() const;
  // 0.0.0.0, :: and ::ffff:0.0.0.0.
  bool IsUnspecified() const;
  // 127.0.0.0/8 and ::1.
  bool IsLoopback() const;
};

// An AF_INET or AF_INET6 socket address; all zero for another family.
RawAddress RawAddressOf(const sockaddr& address);
// Numeric IPv4 (the dotted quad of kIPv4) or IPv6 text, brackets allowed.
bool ParseRawAddress(std::string_view text, RawAddress& raw);
// The address that a connection to `raw` reaches: the unspecified address
// connects to the loopback one of its family.
RawAddress ConnectedAddress(const RawAddress& raw);
// IPv4, IPv4-mapped included, as a dotted quad; IPv6 as inet_ntop writes it.
std::string FormatRawAddress(const RawAddress& raw);
// The text of the address a connection to the numeric `address` reaches
// (ConnectedAddress, then FormatRawAddress); `address` itself when it is
// not numeric.
std::string ConnectedAddressText(std::string_view address);

}  // namespace ky
