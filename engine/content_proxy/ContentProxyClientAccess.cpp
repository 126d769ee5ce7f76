// Content-proxy instance: which clients may use the proxy at all. The lists
// and their checks are the sites' client filters (ClientFilters.h); what is
// the content proxy's own is the default address list of an instance whose
// file stores none.
#include <iostream>

#include "engine/content_proxy/ContentProxyPermissions.h"
#include "engine/filters/CountryLookup.h"
#include "platform/IniFile.h"

namespace ky {

const std::array<std::string_view, 4> kDefaultClientAddressPatterns = {
    "127.xxx.xxx.xxx",
    "10.xxx.xxx.xxx",
    "172.016-031.xxx.xxx",
    "192.168.xxx.xxx",
};

namespace {

constexpr std::string_view kIPListModeKey = "IPListMode";
constexpr std::string_view kDefaultClientListLine =
    "! No client address list is stored: only loopback and private (RFC 1918) clients are admitted until one is set";

}  // namespace

ClientVerdict ContentProxyPermissions::CheckClientAccess(std::string_view address, std::string_view country,
                                                         std::optional<std::string_view> hostName) const {
  return clientFilters_.CheckClientAccess(address, country, hostName);
}

std::string ContentProxyPermissions::LookUpCountry(std::string_view address) const {
  return ::ky::LookUpCountry(address);
}

// Any change of the address list by the administrator ends the default.
void ContentProxyPermissions::SetIPListMode(int32_t mode) {
  defaultClientList_.store(false, std::memory_order_relaxed);
  clientFilters_.SetIPListMode(mode);
}

void ContentProxyPermissions::ClearIPList() {
  defaultClientList_.store(false, std::memory_order_relaxed);
  clientFilters_.ClearIPList();
}

bool ContentProxyPermissions::AddIPListEntry(std::string_view pattern) {
  defaultClientList_.store(false, std::memory_order_relaxed);
  return clientFilters_.AddIPListEntry(pattern);
}

bool ContentProxyPermissions::SetIPFilter(int32_t mode, const std::vector<std::string>& entries) {
  defaultClientList_.store(false, std::memory_order_relaxed);
  return clientFilters_.SetIPFilter(mode, entries);
}

void ContentProxyPermissions::LoadIPList() {
  bool stored = true;
  WithInstanceFile(false, [&](TMemIniFile& ini) {
    stored = ini.ValueExists(kCProxyServerDataSection, kIPListModeKey);
    clientFilters_.LoadIPList(ini, kCProxyServerDataSection);
  });
  if (stored) return;
  // A proxy open to every address it can be reached from is an open relay;
  // until the administrator decides, only the local networks may use it.
  clientFilters_.SetIPFilter(0, std::vector<std::string>(kDefaultClientAddressPatterns.begin(),
                                                         kDefaultClientAddressPatterns.end()));
  defaultClientList_.store(true, std::memory_order_relaxed);
}

void ContentProxyPermissions::ReportDefaultClientList() {
  Log(kDefaultClientListLine, instanceName_);
  std::cerr << "Content proxy \"" << instanceName_ << "\": " << kDefaultClientListLine.substr(2) << std::endl;
}

void ContentProxyPermissions::LoadCountryList() {
  WithInstanceFile(false, [&](TMemIniFile& ini) { clientFilters_.LoadCountryList(ini, kCProxyServerDataSection); });
}

void ContentProxyPermissions::LoadDomainList() {
  WithInstanceFile(false, [&](TMemIniFile& ini) { clientFilters_.LoadDomainList(ini, kCProxyServerDataSection); });
}

void ContentProxyPermissions::SaveIPList() {
  // The default list is not stored, so that it stays the default (and is
  // reported) until the administrator sets a list.
  if (UsesDefaultClientList()) return;
  WithInstanceFile(true, [&](TMemIniFile& ini) { clientFilters_.SaveIPList(ini, kCProxyServerDataSection); });
}

void ContentProxyPermissions::SaveCountryList() {
  WithInstanceFile(true, [&](TMemIniFile& ini) { clientFilters_.SaveCountryList(ini, kCProxyServerDataSection); });
}

void ContentProxyPermissions::SaveDomainList() {
  WithInstanceFile(true, [&](TMemIniFile& ini) { clientFilters_.SaveDomainList(ini, kCProxyServerDataSection); });
}

}  // namespace ky
