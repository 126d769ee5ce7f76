// Site configuration: which answers are gzip-compressed at which level and
// within which sizes, and which extensions are never cached (the keys and
// their parsing are shared with the content proxy: CompressionTypes.h).
// Connections read a published snapshot; the level of a MIME type is a map
// lookup prepared when the types change.
#include <algorithm>
#include <exception>

#include "common/Kystring.h"
#include "engine/core/CompressionTypes.h"
#include "engine/core/IniFileCache.h"
#include "engine/reverse_proxy/ReverseProxyPermissions.h"
#include "platform/IniFile.h"
#include "platform/SysUtils.h"

namespace ky {

void ReverseProxyPermissions::RebuildCompressionLevels(CompressionSettings& settings) {
  settings.LevelByType.clear();
  for (const std::string& line : settings.Types) AddCompressionLevels(line, settings.LevelByType);
}

void ReverseProxyPermissions::LoadCompressionSettings() {
  CompressionKeys keys;
  try {
    IniFileHandle ini(siteName_, "1");
    if (ini.get() == nullptr) return;
    keys = ReadCompressionKeys(*ini, kHTTPServerDataSection);
  } catch (const std::exception&) {
    return;
  }
  ChangeCompression([&](CompressionSettings& s) {
    s.Types.insert(s.Types.end(), keys.Types.begin(), keys.Types.end());
    s.MaxSize = keys.MaxSize;
    s.MinSize = keys.MinSize;
  });
}

void ReverseProxyPermissions::SaveCompressionSettings() {
  const std::shared_ptr<const CompressionSettings> settings = compression_.Load();
  try {
    IniFileHandle ini(siteName_, "1");
    if (ini.get() == nullptr) return;
    WriteCompressionKeys(*ini, kHTTPServerDataSection, settings->Types, settings->MinSize, settings->MaxSize);
    ini->UpdateFile();
  } catch (const std::exception&) {
  }
}

void ReverseProxyPermissions::LoadCacheExceptions() {
  std::string text;
  try {
    IniFileHandle ini(siteName_, "1");
    if (ini.get() == nullptr) return;
    text = ini->ReadString(kHTTPServerDataSection, kCacheExceptionsKey, "");
  } catch (const std::exception&) {
    return;
  }
  SetCacheExceptions(text);
}

void ReverseProxyPermissions::SaveCacheExceptions() {
  const std::string text = GetCacheExceptions();
  try {
    IniFileHandle ini(siteName_, "1");
    if (ini.get() == nullptr) return;
    ini->WriteString(kHTTPServerDataSection, kCacheExceptionsKey, text);
    ini->UpdateFile();
  } catch (const std::exception&) {
  }
}

std::string ReverseProxyPermissions::GetCompressionLevel(std::string_view mimeType) const {
  const std::shared_ptr<const CompressionSettings> settings = compression_.Load();
  if (settings->MaxSize == 0) return "0";
  auto it = settings->LevelByType.find(QuickLowerCase(mimeType));
  return it == settings->LevelByType.end() ? "0" : it->second;
}

void ReverseProxyPermissions::GetCompressionTypes(std::vector<std::string>& mimeTypes,
                                                  std::vector<std::string>& levels) const {
  mimeTypes.clear();
  levels.clear();
  for (const std::string& line : compression_.Load()->Types) {
    const size_t star = line.find('*');
    if (star == std::string::npos) continue;
    mimeTypes.push_back(line.substr(0, star));
    levels.push_back(line.substr(star + 1));
  }
}

void ReverseProxyPermissions::SetCompressionTypes(const std::vector<std::string>& mimeTypes,
                                                  const std::vector<std::string>& levels) {
  ChangeCompression([&](CompressionSettings& s) {
    s.Types.clear();
    const size_t count = std::min(mimeTypes.size(), levels.size());
    for (size_t i = 0; i < count; ++i) s.Types.push_back(mimeTypes[i] + "*" + levels[i]);
  });
}

int ReverseProxyPermissions::GetCompressionTypeCount() const {
  return static_cast<int>(compression_.Load()->Types.size());
}

std::string ReverseProxyPermissions::GetCompressionType(int index) const {
  const std::shared_ptr<const CompressionSettings> settings = compression_.Load();
  if (index < 0 || static_cast<size_t>(index) >= settings->Types.size()) return {};
  return settings->Types[static_cast<size_t>(index)];
}

void ReverseProxyPermissions::AddCompressionType(std::string_view line) {
  ChangeCompression([&](CompressionSettings& s) { s.Types.emplace_back(line); });
}

void ReverseProxyPermissions::GetCompressionSizes(int64_t& minSize, int64_t& maxSize) const {
  const std::shared_ptr<const CompressionSettings> settings = compression_.Load();
  minSize = settings->MinSize;
  maxSize = settings->MaxSize;
}

void ReverseProxyPermissions::SetCompressionMinSize(int64_t bytes) {
  ChangeCompression([&](CompressionSettings& s) { s.MinSize = bytes; });
}

void ReverseProxyPermissions::SetCompressionMaxSize(int64_t bytes) {
  ChangeCompression([&](CompressionSettings& s) { s.MaxSize = bytes; });
}

std::string ReverseProxyPermissions::GetCacheExceptions() const {
  return CacheExceptionsText(options_.Load()->CacheExceptions);
}

void ReverseProxyPermissions::SetCacheExceptions(std::string_view text) {
  std::vector<std::string> extensions = ParseCacheExceptions(text);
  ChangeOptions([&](SiteOptions& o) { o.CacheExceptions = std::move(extensions); });
}

bool ReverseProxyPermissions::IsCacheException(std::string_view extension) const {
  const std::string wanted = QuickLowerCase(extension);
  const std::shared_ptr<const SiteOptions> options = options_.Load();
  return std::find(options->CacheExceptions.begin(), options->CacheExceptions.end(), wanted) !=
         options->CacheExceptions.end();
}

}  // namespace ky
