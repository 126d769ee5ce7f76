// Content-proxy instance: the DNS result caches its connections share. A
// failed lookup is cached as "-" like any answer, so it is not repeated
// before the next clearing.
#include "engine/content_proxy/ContentProxyPermissions.h"

namespace ky {

void ContentProxyPermissions::StoreHostAddress(std::string_view hostName, std::string_view address) {
  hostAddresses_.Store(hostName, address);
}

std::string ContentProxyPermissions::FindHostAddress(std::string_view hostName) const {
  return hostAddresses_.Find(hostName);
}

void ContentProxyPermissions::StoreHostName(std::string_view address, std::string_view hostName) {
  hostNames_.Store(address, hostName);
}

std::string ContentProxyPermissions::FindHostName(std::string_view address) const { return hostNames_.Find(address); }

void ContentProxyPermissions::ClearDnsCaches() {
  hostAddresses_.Clear();
  hostNames_.Clear();
}

}  // namespace ky
