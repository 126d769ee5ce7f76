// Site configuration: the files that replace the built-in 401, 403, 404 and
// 501 answers (kSiteErrorPageFields). Paths are kept as given; a connection
// falls back to its built-in page when the path is empty or names no file.
#include "common/SettingGroups.h"
#include "engine/reverse_proxy/ReverseProxyPermissions.h"

namespace ky {

void ReverseProxyPermissions::LoadErrorPages() {
  ErrorPageSettings pages;
  if (WithSiteFile(false, [&](TMemIniFile& ini) {
        ReadIniSettings<ErrorPageSettings>(ini, SiteSectionName(), kSiteErrorPageFields, pages);
      })) {
    errorPages_.Set(std::move(pages));
  }
}

void ReverseProxyPermissions::SaveErrorPages() {
  const std::shared_ptr<const ErrorPageSettings> pages = errorPages_.Get();
  WithSiteFile(true, [&](TMemIniFile& ini) {
    WriteIniSettings<ErrorPageSettings>(ini, SiteSectionName(), kSiteErrorPageFields, *pages);
  });
}

}  // namespace ky
