// Site configuration: which answers are gzip-compressed at which level and
// within which sizes, and which extensions are never cached (the group,
// its keys and their parsing are shared with the content proxy:
// CompressionTypes.h). Connections read a published snapshot; the level of
// a MIME type is a map lookup prepared when the types change.
#include <algorithm>

#include "common/Kystring.h"
#include "engine/core/CompressionTypes.h"
#include "engine/reverse_proxy/ReverseProxyPermissions.h"
#include "platform/IniFile.h"

namespace ky {

void ReverseProxyPermissions::LoadCompressionSettings() {
  WithSiteFile(false, [&](TMemIniFile& ini) {
    compression_.Update(
        [&](CompressionSettings& settings) { ReadCompressionKeys(ini, kHTTPServerDataSection, settings); });
  });
}

void ReverseProxyPermissions::SaveCompressionSettings() {
  const std::shared_ptr<const CompressionSettings> settings = compression_.Get();
  WithSiteFile(true, [&](TMemIniFile& ini) { WriteCompressionKeys(ini, kHTTPServerDataSection, *settings); });
}

void ReverseProxyPermissions::LoadCacheExceptions() {
  std::string text;
  if (WithSiteFile(false, [&](TMemIniFile& ini) { text = ini.ReadString(kHTTPServerDataSection, kCacheExceptionsKey, ""); })) {
    SetCacheExceptions(text);
  }
}

void ReverseProxyPermissions::SaveCacheExceptions() {
  const std::string text = GetCacheExceptions();
  WithSiteFile(true, [&](TMemIniFile& ini) { ini.WriteString(kHTTPServerDataSection, kCacheExceptionsKey, text); });
}

std::string ReverseProxyPermissions::GetCacheExceptions() const {
  return CacheExceptionsText(options_.Get()->CacheExceptions);
}

void ReverseProxyPermissions::SetCacheExceptions(std::string_view text) {
  std::vector<std::string> extensions = ParseCacheExceptions(text);
  options_.Update([&](SiteOptions& o) { o.CacheExceptions = std::move(extensions); });
}

bool ReverseProxyPermissions::IsCacheException(std::string_view extension) const {
  const std::string wanted = QuickLowerCase(extension);
  return options_.Visit([&](const SiteOptions& options) {
    return std::find(options.CacheExceptions.begin(), options.CacheExceptions.end(), wanted) !=
           options.CacheExceptions.end();
  });
}

}  // namespace ky
