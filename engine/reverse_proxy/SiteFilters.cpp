// Site configuration: the client filter lists' storage steps. They live in
// the shared "HTTPServerData" section of the site's file, next to the
// compression keys.
#include <exception>

#include "engine/settings/IniFileCache.h"
#include "engine/reverse_proxy/ReverseProxyPermissions.h"
#include "platform/IniFile.h"

namespace ky {

void ReverseProxyPermissions::LoadClientFilters() {
  try {
    IniFileHandle ini(siteName_, "1");
    if (ini.get() == nullptr) return;
    clientFilters_.LoadIPList(*ini, kHTTPServerDataSection);
    clientFilters_.LoadCountryList(*ini, kHTTPServerDataSection);
    clientFilters_.LoadDomainList(*ini, kHTTPServerDataSection);
  } catch (const std::exception&) {
  }
}

void ReverseProxyPermissions::SaveClientFilters() {
  try {
    IniFileHandle ini(siteName_, "1");
    if (ini.get() == nullptr) return;
    clientFilters_.SaveIPList(*ini, kHTTPServerDataSection);
    clientFilters_.SaveCountryList(*ini, kHTTPServerDataSection);
    clientFilters_.SaveDomainList(*ini, kHTTPServerDataSection);
    SaveIniFile(*ini);
  } catch (const std::exception&) {
  }
}

}  // namespace ky
