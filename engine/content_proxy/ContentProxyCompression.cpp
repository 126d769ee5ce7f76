// Content-proxy instance: which answers are compressed at which level and
// within which sizes, which extensions are never cached, the texts of its
// own error answers, and the keep-alive settings. The compression keys and
// their parsing are the reverse proxy's (CompressionTypes.h); the level of
// a type is a table lookup prepared whenever the type lines change.
#include <algorithm>

#include "common/Kystring.h"
#include "engine/content_proxy/ContentProxyPermissions.h"
#include "engine/core/CompressionTypes.h"
#include "platform/IniFile.h"

namespace ky {

namespace {

constexpr std::string_view kError401Key = "WebServerError401Answer";
constexpr std::string_view kError403Key = "WebServerError403Answer";
constexpr std::string_view kError404Key = "WebServerError404Answer";
constexpr std::string_view kError407Key = "WebServerError407Answer";

template <class Change>
void ChangeCompression(std::mutex& lock, PublishedSnapshot<ContentProxyCompression>& cell, Change change) {
  std::lock_guard<std::mutex> guard(lock);
  ContentProxyCompression settings = *cell.Load();
  change(settings);
  settings.LevelByType.clear();
  for (const std::string& line : settings.Types) AddCompressionLevels(line, settings.LevelByType);
  cell.Publish(std::move(settings));
}

template <class Change>
void ChangeOptions(std::mutex& lock, PublishedSnapshot<ContentProxyOptions>& cell, Change change) {
  std::lock_guard<std::mutex> guard(lock);
  ContentProxyOptions options = *cell.Load();
  change(options);
  cell.Publish(std::move(options));
}

}  // namespace

std::string ContentProxyPermissions::GetCompressionLevel(std::string_view mimeType) const {
  return compression_.Visit([&](const ContentProxyCompression& settings) -> std::string {
    if (settings.MaxSize == 0) return "0";
    auto it = settings.LevelByType.find(QuickLowerCase(mimeType));
    return it == settings.LevelByType.end() ? "0" : it->second;
  });
}

void ContentProxyPermissions::GetCompressionTypes(TStringList& mimeTypes, TStringList& levels) const {
  for (const std::string& line : compression_.Load()->Types) {
    const size_t star = line.find('*');
    if (star == std::string::npos) continue;
    mimeTypes.Add(line.substr(0, star));
    levels.Add(line.substr(star + 1));
  }
}

void ContentProxyPermissions::SetCompressionTypes(const TStringList& mimeTypes, const TStringList& levels) {
  ChangeCompression(compressionLock_, compression_, [&](ContentProxyCompression& s) {
    s.Types.clear();
    const int count = std::min(mimeTypes.Count(), levels.Count());
    for (int i = 0; i < count; ++i) s.Types.push_back(mimeTypes[i] + "*" + levels[i]);
  });
}

void ContentProxyPermissions::SetCompressionMinSize(int64_t bytes) {
  ChangeCompression(compressionLock_, compression_, [&](ContentProxyCompression& s) { s.MinSize = bytes; });
}

void ContentProxyPermissions::SetCompressionMaxSize(int64_t bytes) {
  ChangeCompression(compressionLock_, compression_, [&](ContentProxyCompression& s) { s.MaxSize = bytes; });
}

void ContentProxyPermissions::GetCompressionSizes(int64_t& minSize, int64_t& maxSize) const {
  const std::shared_ptr<const ContentProxyCompression> settings = compression_.Load();
  minSize = settings->MinSize;
  maxSize = settings->MaxSize;
}

int ContentProxyPermissions::GetCompressionTypeLineCount() const {
  return static_cast<int>(compression_.Load()->Types.size());
}

std::string ContentProxyPermissions::GetCompressionTypeLine(int index) const {
  const std::shared_ptr<const ContentProxyCompression> settings = compression_.Load();
  if (index < 0 || static_cast<size_t>(index) >= settings->Types.size()) return {};
  return settings->Types[static_cast<size_t>(index)];
}

void ContentProxyPermissions::AddCompressionTypeLine(std::string_view line) {
  ChangeCompression(compressionLock_, compression_,
                    [&](ContentProxyCompression& s) { s.Types.emplace_back(line); });
}

bool ContentProxyPermissions::IsCacheException(std::string_view extension) const {
  const std::string wanted = QuickLowerCase(extension);
  return options_.Visit([&](const ContentProxyOptions& options) {
    return std::find(options.CacheExceptions.begin(), options.CacheExceptions.end(), wanted) !=
           options.CacheExceptions.end();
  });
}

std::string ContentProxyPermissions::GetCacheExceptions() const {
  return CacheExceptionsText(options_.Load()->CacheExceptions);
}

void ContentProxyPermissions::SetCacheExceptions(std::string_view text) {
  std::vector<std::string> extensions = ParseCacheExceptions(text);
  ChangeOptions(optionsLock_, options_, [&](ContentProxyOptions& o) { o.CacheExceptions = std::move(extensions); });
}

std::string ContentProxyPermissions::GetError401Page() const {
  std::lock_guard<std::mutex> guard(errorPageLock_);
  return errorPages_.Error401;
}
std::string ContentProxyPermissions::GetError403Page() const {
  std::lock_guard<std::mutex> guard(errorPageLock_);
  return errorPages_.Error403;
}
std::string ContentProxyPermissions::GetError404Page() const {
  std::lock_guard<std::mutex> guard(errorPageLock_);
  return errorPages_.Error404;
}
std::string ContentProxyPermissions::GetError407Page() const {
  std::lock_guard<std::mutex> guard(errorPageLock_);
  return errorPages_.Error407;
}
void ContentProxyPermissions::SetError401Page(std::string text) {
  std::lock_guard<std::mutex> guard(errorPageLock_);
  errorPages_.Error401 = std::move(text);
}
void ContentProxyPermissions::SetError403Page(std::string text) {
  std::lock_guard<std::mutex> guard(errorPageLock_);
  errorPages_.Error403 = std::move(text);
}
void ContentProxyPermissions::SetError404Page(std::string text) {
  std::lock_guard<std::mutex> guard(errorPageLock_);
  errorPages_.Error404 = std::move(text);
}
void ContentProxyPermissions::SetError407Page(std::string text) {
  std::lock_guard<std::mutex> guard(errorPageLock_);
  errorPages_.Error407 = std::move(text);
}

void ContentProxyPermissions::GetKeepAliveSettings(bool& enabled, int32_t& keepAliveTimeout,
                                                   int32_t& requestTimeout) const {
  const std::shared_ptr<const ContentProxyOptions> options = options_.Load();
  enabled = options->KeepAliveEnabled;
  keepAliveTimeout = options->KeepAliveTimeout;
  requestTimeout = options->RequestTimeout;
}

void ContentProxyPermissions::SetKeepAliveSettings(bool enabled, int32_t keepAliveTimeout, int32_t requestTimeout) {
  ChangeOptions(optionsLock_, options_, [&](ContentProxyOptions& o) {
    o.KeepAliveEnabled = enabled;
    o.KeepAliveTimeout = keepAliveTimeout;
    o.RequestTimeout = requestTimeout;
  });
}

void ContentProxyPermissions::LoadCompression() {
  WithInstanceFile(false, [&](TMemIniFile& ini) {
    CompressionKeys keys = ReadCompressionKeys(ini, kCProxyServerDataSection);
    ChangeCompression(compressionLock_, compression_, [&](ContentProxyCompression& s) {
      s.Types.insert(s.Types.end(), keys.Types.begin(), keys.Types.end());
      s.MinSize = keys.MinSize;
      s.MaxSize = keys.MaxSize;
    });
  });
}

void ContentProxyPermissions::SaveCompression() {
  const std::shared_ptr<const ContentProxyCompression> settings = compression_.Load();
  WithInstanceFile(true, [&](TMemIniFile& ini) {
    WriteCompressionKeys(ini, kCProxyServerDataSection, settings->Types, settings->MinSize, settings->MaxSize);
  });
}

void ContentProxyPermissions::LoadCacheExceptions() {
  WithInstanceFile(false, [&](TMemIniFile& ini) {
    SetCacheExceptions(ini.ReadString(kCProxyServerDataSection, kCacheExceptionsKey, ""));
  });
}

void ContentProxyPermissions::SaveCacheExceptions() {
  const std::string text = GetCacheExceptions();
  WithInstanceFile(true, [&](TMemIniFile& ini) { ini.WriteString(kCProxyServerDataSection, kCacheExceptionsKey, text); });
}

void ContentProxyPermissions::LoadErrorPages() {
  const std::string section = ContentProxyErrorPageSection(instanceName_);
  WithInstanceFile(false, [&](TMemIniFile& ini) {
    ContentProxyErrorPages pages{ini.ReadString(section, kError401Key, ""), ini.ReadString(section, kError403Key, ""),
                                 ini.ReadString(section, kError404Key, ""), ini.ReadString(section, kError407Key, "")};
    std::lock_guard<std::mutex> guard(errorPageLock_);
    errorPages_ = std::move(pages);
  });
}

void ContentProxyPermissions::SaveErrorPages() {
  ContentProxyErrorPages pages;
  {
    std::lock_guard<std::mutex> guard(errorPageLock_);
    pages = errorPages_;
  }
  const std::string section = ContentProxyErrorPageSection(instanceName_);
  WithInstanceFile(true, [&](TMemIniFile& ini) {
    ini.WriteString(section, kError401Key, pages.Error401);
    ini.WriteString(section, kError403Key, pages.Error403);
    ini.WriteString(section, kError404Key, pages.Error404);
    ini.WriteString(section, kError407Key, pages.Error407);
  });
}

}  // namespace ky
