#include "platform/NumericAddress.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <string>

namespace ky {

bool IsNumericAddress(std::string_view text, AddressFamilies families) {
  if (text.find('\0') != std::string_view::npos) return false;
  const bool anyFamily = families == AddressFamilies::kIPv4OrIPv6;
  if (anyFamily && text.size() > 2 && text.front() == '[' && text.back() == ']') text = text.substr(1, text.size() - 2);
  const std::string copy(text);
  unsigned char bytes[sizeof(in6_addr)];
  if (inet_pton(AF_INET, copy.c_str(), bytes) == 1) return true;
  return anyFamily && inet_pton(AF_INET6, copy.c_str(), bytes) == 1;
}

}  // namespace ky
