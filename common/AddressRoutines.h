// IPv4 address texts: their ranges, the machine's own addresses, and the
// field routines with which the client filters take addresses and address
// patterns (192.168.1.10-20, 10.0.x.1) apart. Texts only, no name lookups.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/StringList.h"

namespace ky {

// 0 "0.0.0.0" or "127.0.0.1"; 2 172.16-31 block; 1 192.168 block;
// 3 169.254 link-local; 4 10 block; 5 anything else (other 127 addresses and
// malformed texts included). Judged on the text's beginning, in that order.
int ClassifyIPv4Address(std::string_view address);
// Longer than 6 characters and of class 5.
bool IsPublicAddress(std::string_view address);
// A dotted IPv4 address that may stand as the machine's external address:
// not 0.0.0.0, loopback (127/8), private (10/8, 172.16/12, 192.168/16),
// link-local (169.254/16) or shared (100.64/10).
bool IsExternalAddress(std::string_view address);
// An address as the system stores it (network byte order).
std::string FormatIPv4Address(uint32_t networkOrderAddress);

// The IPv4 addresses of the machine's interfaces (loopback included,
// 0.0.0.0 left out), in the order the system lists them.
void GetLocalIPAddresses(TStringList& list);
// As above, but "127.0.0.1" when the system lists none.
TStringList GetLocalIPList();
// Walks the local addresses: true with the first public one in `address`;
// false with the last one listed (at least "127.0.0.1").
bool FindPublicLocalAddress(std::string& address);

// The text before the first "." (all of it without one); `source` keeps what
// follows the ".".
std::string FetchDotToken(std::string& source);
// FetchDotToken, padded by PadOctetSpec.
std::string FetchOctet(std::string& source);
// Split at the first "-"; without one both are the whole field.
void SplitOctetRange(std::string_view field, std::string& low, std::string& high);
// Pads a field or range to three digits per number: 5 -> 005, 1-20 -> 001-020.
void PadOctetSpec(std::string& field);
// False for a number of at most 255 (up to three characters), or for a
// padded range "nnn-" / "nnn-m" whose upper end is at most 255.
bool IsBadOctet(std::string_view field);

}  // namespace ky
