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
  LoadCompressionGroup(siteName_, kHTTPServerDataSection, compression_);
}

void ReverseProxyPermissions::SaveCompressionSettings() {
  SaveCompressionGroup(siteName_, kHTTPServerDataSection, compression_);
}

void ReverseProxyPermissions::LoadCacheExceptions() {
  if (const std::optional<std::string> text = ReadCacheExceptionsText(siteName_, kHTTPServerDataSection)) {
    SetCacheExceptions(*text);
  }
}

void ReverseProxyPermissions::SaveCacheExceptions() {
  WriteCacheExceptionsText(siteName_, kHTTPServerDataSection, GetCacheExceptions());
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
