// The settings groups that a site and a content-proxy instance keep with
// the same meaning and the same keys: compression, cache exceptions and
// the error answers (whose table differs: each proxy replaces its own
// answers). Each group is replaced whole; connections read the published
// value without a lock. Both configuration objects derive from this and
// add what only they keep.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/SettingGroups.h"
#include "engine/pipeline/CompressionTypes.h"
#include "engine/settings/SettingsGroup.h"

namespace ky {

class ProxySettingGroups {
 public:
  SettingsGroup<CompressionSettings>& Compression() { return compression_; }
  const SettingsGroup<CompressionSettings>& Compression() const { return compression_; }
  SettingsGroup<ErrorPageSettings>& ErrorPages() { return errorPages_; }
  const SettingsGroup<ErrorPageSettings>& ErrorPages() const { return errorPages_; }

  bool IsCacheException(std::string_view extension) const;
  std::string GetCacheExceptions() const;  // each entry followed by one blank
  void SetCacheExceptions(std::string_view text);

 protected:
  // Load and save steps on the listener's file ("Ky - <name> - 1.ini"); a
  // failed step changes nothing. The compression load appends the
  // section's type lines to the group's.
  void LoadCompressionStep(std::string_view listenerName, std::string_view section);
  void SaveCompressionStep(std::string_view listenerName, std::string_view section) const;
  void LoadCacheExceptionsStep(std::string_view listenerName, std::string_view section);
  void SaveCacheExceptionsStep(std::string_view listenerName, std::string_view section) const;
  void LoadErrorPagesStep(std::string_view listenerName, std::string_view section,
                          std::span<const IniSetting<ErrorPageSettings>> table);
  void SaveErrorPagesStep(std::string_view listenerName, std::string_view section,
                          std::span<const IniSetting<ErrorPageSettings>> table) const;

 private:
  SettingsGroup<CompressionSettings> compression_;
  SettingsGroup<std::vector<std::string>> cacheExceptions_;  // extensions, lower case, no dot
  SettingsGroup<ErrorPageSettings> errorPages_;
};

}  // namespace ky
