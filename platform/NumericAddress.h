// Whether a host text is a numeric address rather than a name to look up.
#pragma once

#include <string_view>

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

}  // namespace ky
