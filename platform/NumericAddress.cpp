#include "platform/NumericAddress.h"

#include <arpa/inet.h>
#include <netinet/in.h>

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
      if (inField && value == 0) return false;  // a leading zero
      value = value * 10 + static_cast<unsigned>(c - '0');
      if (value > 255) return false;
      if (!inField) {
        if (++fields > 4) return false;
        inField = true;
      }
    } else if (c == '.' && inField && fields < 4) {
      inField = false;
      value = 0;
    } else {
      return false;
    }
  }
  return fields == 4 && inField;
}

}  // namespace

bool IsNumericAddress(std::string_view text, AddressFamilies families) {
  const bool anyFamily = families == AddressFamilies::kIPv4OrIPv6;
  if (anyFamily && text.size() > 2 && text.front() == '[' && text.back() == ']') text = text.substr(1, text.size() - 2);
  if (IsDottedQuad(text)) return true;
  if (!anyFamily || text.find('\0') != std::string_view::npos) return false;
  const std::string copy(text);
  unsigned char bytes[sizeof(in6_addr)];
  return inet_pton(AF_INET6, copy.c_str(), bytes) == 1;
}

}  // namespace ky
