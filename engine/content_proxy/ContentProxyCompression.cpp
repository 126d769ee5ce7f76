// Content-proxy instance: which answers are compressed at which level and
// within which sizes, which extensions are never cached, the texts of its
// own error answers, and the keep-alive settings. The compression keys and
// their parsing are the reverse proxy's (CompressionTypes.h); the error
// answers and keep-alive are rows of the shared tables (SettingGroups.h).
#include <algorithm>

#include "common/Kystring.h"
#include "engine/content_proxy/ContentProxyPermissions.h"
#include "engine/core/CompressionTypes.h"
#include "platform/IniFile.h"

namespace ky {

bool ContentProxyPermissions::IsCacheException(std::string_view extension) const {
  const std::string wanted = QuickLowerCase(extension);
  return options_.Visit([&](const ContentProxyOptions& options) {
    return std::find(options.CacheExceptions.begin(), options.CacheExceptions.end(), wanted) !=
           options.CacheExceptions.end();
  });
}

std::string ContentProxyPermissions::GetCacheExceptions() const {
  return CacheExceptionsText(options_.Get()->CacheExceptions);
}

void ContentProxyPermissions::SetCacheExceptions(std::string_view text) {
  std::vector<std::string> extensions = ParseCacheExceptions(text);
  options_.Update([&](ContentProxyOptions& o) { o.CacheExceptions = std::move(extensions); });
}

void ContentProxyPermissions::SetKeepAlive(const KeepAliveSettings& keepAlive) {
  options_.Update([&](ContentProxyOptions& o) { static_cast<KeepAliveSettings&>(o) = keepAlive; });
}

void ContentProxyPermissions::LoadCompression() {
  LoadCompressionGroup(instanceName_, kCProxyServerDataSection, compression_);
}

void ContentProxyPermissions::SaveCompression() {
  SaveCompressionGroup(instanceName_, kCProxyServerDataSection, compression_);
}

void ContentProxyPermissions::LoadCacheExceptions() {
  if (const std::optional<std::string> text = ReadCacheExceptionsText(instanceName_, kCProxyServerDataSection)) {
    SetCacheExceptions(*text);
  }
}

void ContentProxyPermissions::SaveCacheExceptions() {
  WriteCacheExceptionsText(instanceName_, kCProxyServerDataSection, GetCacheExceptions());
}

void ContentProxyPermissions::LoadErrorPages() {
  const std::string section = ContentProxyErrorPageSection(instanceName_);
  ErrorPageSettings pages;
  if (WithInstanceFile(false, [&](TMemIniFile& ini) {
        ReadIniSettings<ErrorPageSettings>(ini, section, kContentProxyErrorPageFields, pages);
      })) {
    errorPages_.Set(std::move(pages));
  }
}

void ContentProxyPermissions::SaveErrorPages() {
  const std::shared_ptr<const ErrorPageSettings> pages = errorPages_.Get();
  const std::string section = ContentProxyErrorPageSection(instanceName_);
  WithInstanceFile(true, [&](TMemIniFile& ini) {
    WriteIniSettings<ErrorPageSettings>(ini, section, kContentProxyErrorPageFields, *pages);
  });
}

}  // namespace ky
