/*
 * Judges, formats and splits IPv4 address texts. Two independent tests exist: one compares the
 * beginning of the text and needs no valid address, the other parses a strict dotted quad and
 * compares network bits. Filter patterns are consumed field by field from the left, padded to
 * three digits, and only then checked, since the octet check expects the padded form.
 */
#include "common/AddressRoutines.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>
#include <optional>

namespace ky {

namespace {

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The 172.16 to 172.31 test on the text: the second field must be two
// digits forming 16 to 31, followed by ".".
bool Is172PrivateText(std::string_view address) {
  if (!StartsWith(address, "172") || address.size() < 4) return false;
  const std::string_view after = address.substr(4);
  if (after.find('.') != 2 || !IsDigit(after[0]) || !IsDigit(after[1])) return false;
  const int value = (after[0] - '0') * 10 + (after[1] - '0');
  return value >= 16 && value <= 31;
}

// Decimal with an optional sign; 500 for anything else, so that a field that
// is no number fails every "at most 255" test.
int ReadOctetNumber(std::string_view text) {
  constexpr int kNotANumber = 500;
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  if (i == text.size()) return kNotANumber;
  long long value = 0;
  for (; i < text.size(); ++i) {
    if (!IsDigit(text[i])) return kNotANumber;
    value = value * 10 + (text[i] - '0');
    // Stopping at the first value beyond the int range keeps a long run of digits from overflowing
    // the accumulator.
    if (value > 2147483648LL) return kNotANumber;
  }
  if (!negative && value > 2147483647LL) return kNotANumber;
  return static_cast<int>(negative ? -value : value);
}

// Host-order value of a strict dotted quad.
std::optional<uint32_t> ParseDottedIP(std::string_view text) {
  // 15 characters is the longest dotted quad. A NUL has to be refused here because inet_pton reads
  // a C string and would judge only the part before it.
  if (text.empty() || text.size() > 15 || text.find('\0') != std::string_view::npos) return std::nullopt;
  const std::string copy(text);
  in_addr parsed{};
  if (inet_pton(AF_INET, copy.c_str(), &parsed) != 1) return std::nullopt;
  return ntohl(parsed.s_addr);
}

void PadLeftZeros(std::string& text) {
  if (text.size() < 3) text.insert(0, 3 - text.size(), '0');
}

}  // namespace

int ClassifyIPv4Address(std::string_view address) {
  if (address == "0.0.0.0" || address == "127.0.0.1") return 0;
  if (Is172PrivateText(address)) return 2;
  if (StartsWith(address, "192.168")) return 1;
  if (StartsWith(address, "169.254")) return 3;
  if (StartsWith(address, "10.")) return 4;
  return 5;
}

bool IsPublicAddress(std::string_view address) {
  return address.size() > 6 && ClassifyIPv4Address(address) == 5;
}

bool IsExternalAddress(std::string_view address) {
  const auto parsed = ParseDottedIP(address);
  if (!parsed) return false;
  const uint32_t a = *parsed;
  const auto in = [a](uint32_t network, int prefixBits) {
    const uint32_t mask = prefixBits == 0 ? 0 : ~uint32_t{0} << (32 - prefixBits);
    return (a & mask) == network;
  };
  return a != 0 &&                      // 0.0.0.0
         !in(0x7F000000u, 8) &&          // 127/8 loopback
         !in(0x0A000000u, 8) &&          // 10/8
         !in(0xAC100000u, 12) &&         // 172.16/12
         !in(0xC0A80000u, 16) &&         // 192.168/16
         !in(0xA9FE0000u, 16) &&         // 169.254/16 link-local
         !in(0x64400000u, 10);           // 100.64/10 shared (carrier-grade NAT)
}

std::string FormatIPv4Address(uint32_t networkOrderAddress) {
  // The bytes in memory are already in dotted order, so copying them works on hosts of either byte
  // order without ntohl.
  unsigned char bytes[4];
  std::memcpy(bytes, &networkOrderAddress, sizeof bytes);
  std::string out;
  for (int i = 0; i < 4; ++i) {
    if (i) out += '.';
    out += std::to_string(bytes[i]);
  }
  return out;
}

void GetLocalIPAddresses(TStringList& list) {
  list.Clear();
  ifaddrs* addresses = nullptr;
  if (getifaddrs(&addresses) != 0) return;
  for (const ifaddrs* entry = addresses; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
    sockaddr_in inet{};
    std::memcpy(&inet, entry->ifa_addr, sizeof inet);
    if (inet.sin_addr.s_addr == 0) continue;
    list.Add(FormatIPv4Address(inet.sin_addr.s_addr));
  }
  freeifaddrs(addresses);
}

TStringList GetLocalIPList() {
  TStringList list;
  GetLocalIPAddresses(list);
  if (list.Empty()) list.Add("127.0.0.1");
  return list;
}

bool FindPublicLocalAddress(std::string& address) {
  const TStringList list = GetLocalIPList();
  for (const std::string& entry : list) {
    address = entry;
    if (IsPublicAddress(entry)) return true;
  }
  return false;
}

std::string FetchDotToken(std::string& source) {
  const size_t dot = source.find('.');
  std::string field;
  if (dot == std::string::npos) {
    // Swapping with the empty field leaves `source` empty, so further calls yield empty fields.
    field.swap(source);
  } else {
    field = source.substr(0, dot);
    source.erase(0, dot + 1);
  }
  return field;
}

// An exhausted `source` yields 000, because padding fills an empty field too.
std::string FetchOctet(std::string& source) {
  std::string field = FetchDotToken(source);
  PadOctetSpec(field);
  return field;
}

void SplitOctetRange(std::string_view field, std::string& low, std::string& high) {
  const size_t dash = field.find('-');
  if (dash == std::string_view::npos) {
    low = high = std::string(field);
  } else {
    low = std::string(field.substr(0, dash));
    high = std::string(field.substr(dash + 1));
  }
}

void PadOctetSpec(std::string& field) {
  std::string low, high;
  SplitOctetRange(field, low, high);
  PadLeftZeros(low);
  // A single field of three or more characters equals its unpadded `high` here and stays as it is.
  // For 5, `low` is 005 and `high` still 5, so the field is rewritten as 005.
  if (high == low) return;
  PadLeftZeros(high);
  field = field.find('-') != std::string::npos ? low + "-" + high : low;
}

bool IsBadOctet(std::string_view field) {
  if (field.size() <= 3) return ReadOctetNumber(field) > 255;
  // Longer fields must be padded ranges with the dash at index 3: 001-020 reads 20 and passes,
  // 001-300 is bad, and so is the unpadded 1-20.
  if (field[3] != '-') return true;
  if (field.size() == 4) return false;
  return ReadOctetNumber(field.substr(4)) > 255;
}

}  // namespace ky
