/*
 * Moves three settings groups between memory and a listener's ini file, and answers lookups in the
 * list of cache exceptions. Each load reads one section inside a WithListenerIniFile callback and
 * then publishes a whole new group value; each save takes the published value first and writes
 * that. The error page steps get their key table from the caller, because the keys differ between
 * the proxies.
 */
#include "engine/pipeline/ProxySettingGroups.h"

#include <algorithm>
#include <memory>

#include "common/Kystring.h"
#include "engine/settings/IniFileCache.h"
#include "platform/IniFile.h"
#include "platform/SysUtils.h"

namespace ky {

bool ProxySettingGroups::IsCacheException(std::string_view extension) const {
  // The list is kept in lower case.
  return cacheExceptions_.Visit([&](const std::vector<std::string>& extensions) {
    return std::any_of(extensions.begin(), extensions.end(),
                       [&](const std::string& kept) { return SameText(kept, extension); });
  });
}

std::string ProxySettingGroups::GetCacheExceptions() const { return CacheExceptionsText(*cacheExceptions_.Get()); }

void ProxySettingGroups::SetCacheExceptions(std::string_view text) { cacheExceptions_.Set(ParseCacheExceptions(text)); }

void ProxySettingGroups::LoadCompressionStep(std::string_view listenerName, std::string_view section) {
  WithListenerIniFile(listenerName, false, [&](TMemIniFile& ini) {
    // Update edits a copy of the current group, so settings that the read leaves alone keep their
    // present values.
    compression_.Update([&](CompressionSettings& settings) { ReadCompressionKeys(ini, section, settings); });
  });
}

void ProxySettingGroups::SaveCompressionStep(std::string_view listenerName, std::string_view section) const {
  // The shared pointer keeps this one value alive through the write, even if another thread
  // replaces the group meanwhile.
  const std::shared_ptr<const CompressionSettings> settings = compression_.Get();
  WithListenerIniFile(listenerName, true, [&](TMemIniFile& ini) { WriteCompressionKeys(ini, section, *settings); });
}

void ProxySettingGroups::LoadCacheExceptionsStep(std::string_view listenerName, std::string_view section) {
  std::string text;
  // Set only on success: after a failure text is still empty and would replace the current list. A
  // missing key also reads as empty, but does replace it.
  if (WithListenerIniFile(listenerName, false,
                          [&](TMemIniFile& ini) { text = ini.ReadString(section, kCacheExceptionsKey, ""); })) {
    SetCacheExceptions(text);
  }
}

void ProxySettingGroups::SaveCacheExceptionsStep(std::string_view listenerName, std::string_view section) const {
  const std::string text = GetCacheExceptions();
  WithListenerIniFile(listenerName, true, [&](TMemIniFile& ini) { ini.WriteString(section, kCacheExceptionsKey, text); });
}

void ProxySettingGroups::LoadErrorPagesStep(std::string_view listenerName, std::string_view section,
                                            std::span<const IniSetting<ErrorPageSettings>> table) {
  // Starts from defaults, not from the current pages, so nothing of the old group carries over.
  ErrorPageSettings pages;
  if (WithListenerIniFile(listenerName, false,
                          [&](TMemIniFile& ini) { ReadIniSettings<ErrorPageSettings>(ini, section, table, pages); })) {
    errorPages_.Set(std::move(pages));
  }
}

void ProxySettingGroups::SaveErrorPagesStep(std::string_view listenerName, std::string_view section,
                                            std::span<const IniSetting<ErrorPageSettings>> table) const {
  const std::shared_ptr<const ErrorPageSettings> pages = errorPages_.Get();
  WithListenerIniFile(listenerName, true,
                      [&](TMemIniFile& ini) { WriteIniSettings<ErrorPageSettings>(ini, section, table, *pages); });
}

}  // namespace ky
