// ParseURL on arbitrary bytes: the input up to the first NUL is the url, the
// rest the current path.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/Kystring.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

bool IsSchemeText(std::string_view proto) {
  for (char c : proto) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    if (!ok) return false;
  }
  return true;
}

bool Contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::size_t nul = input.find('\0');
  std::string url(input.substr(0, nul));
  std::string current(nul == std::string_view::npos ? std::string_view() : input.substr(nul + 1));

  std::string proto, user, password, host, port, path = current;
  ky::ParseURL(url, proto, user, password, host, port, path);

  Check(IsSchemeText(proto));
  if (url.empty()) {
    Check(proto.empty() && user.empty() && password.empty() && host.empty() && port.empty() && path.empty());
  } else if (url.rfind("./", 0) == 0 || url.rfind("../", 0) == 0) {
    // relative paths resolve to an absolute path ending in the url's tail
    Check(proto.empty() && host.empty() && port.empty());
    // the current path up to its last "/" (or "/" alone) plus the url's tail
    Check(!path.empty());
    if (current.empty() || current[0] == '/' || current.find('/') == std::string::npos) Check(path[0] == '/');
    Check(path.size() <= current.size() + url.size());
  } else {
    // every part is cut from the url, and no byte is used twice
    for (const std::string* part : {&user, &password, &host, &port, &path}) Check(Contains(url, *part));
    Check(user.size() + password.size() + host.size() + port.size() + path.size() <= url.size());
    Check(port.find(':') == std::string::npos);
    Check(host.find('/') == std::string::npos && host.find('?') == std::string::npos);
    // ("http:" without "//" keeps the rest of the url as the path)
    bool httpColon = url.size() >= 5 && ky::QuickLowerCase(url.substr(0, 5)) == "http:";
    Check(path.empty() || path[0] == '/' || path[0] == '?' || httpColon);
  }

  // The outputs may share their buffer with the url.
  std::string aliased = url, p2, u2, w2, h2, o2;
  std::string current2 = current;
  if (url.rfind("./", 0) != 0 && url.rfind("../", 0) != 0) {
    ky::ParseURL(aliased, p2, u2, w2, h2, o2, aliased);
    Check(p2 == proto && u2 == user && w2 == password && h2 == host && o2 == port && aliased == path);
  }
  return 0;
}
