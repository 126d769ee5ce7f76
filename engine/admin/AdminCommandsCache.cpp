// The response-cache commands: clearing and listing the engine's cache, and
// its settings (sizes, disk folder, verification frequencies), which the
// server container keeps with Ky.ini and hands to the cache.
#include "common/SettingGroups.h"
#include "common/StringList.h"
#include "engine/admin/AdminCommands.h"
#include "engine/admin/AdminServer.h"
#include "engine/service/ServerContainer.h"
#include "platform/SysUtils.h"

namespace ky {

namespace {

std::string MiBText(uint64_t bytes) { return std::to_string(bytes / serverContainer::kMiB); }

// A MiB count of a row's field as bytes; a count outside the row's range
// (negative, or more bytes than a 64-bit count holds), or text that is no
// number, gives the command's default.
uint64_t MiBField(const ZtData& request, int64_t CacheSettings::*member) {
  const IniSetting<CacheSettings>& row = SettingOf(kCacheFields, member);
  const int64_t fallback = AdminDefaultOf(row);
  int64_t mib = StrToInt64Def(request.GetValue(row.adminField), fallback);
  if (!SettingAccepts(row, mib)) mib = fallback;
  return static_cast<uint64_t>(mib) * serverContainer::kMiB;
}

void ClearCache(AdminServer& server, const ZtData&, ZtData& answer) {
  // Objects being read stay with their readers until they let go.
  ContainerOf(server).GetCache().Clear(0);
  answer.SetValue(zt::result, zt::kTrue);
}

void GetCacheData(AdminServer& server, const ZtData&, ZtData& answer) {
  TStringList rows;
  std::string hitRate, totalSize;
  ContainerOf(server).GetCache().GetDisplayList(rows, hitRate, totalSize);
  answer.SetValue(zt::cacheData, rows.CommaText());
  answer.SetValue(zt::totalCacheHitRate, hitRate);
  answer.SetValue(zt::totalCacheSize, totalSize);
}

void GetCacheOptions(AdminServer& server, const ZtData&, ZtData& answer) {
  serverContainer& container = ContainerOf(server);
  uint64_t memory = 0, disk = 0, maxMemory = 0, maxDisk = 0;
  container.GetCacheSizes(memory, disk);
  container.GetMaxObjectSizes(maxMemory, maxDisk);
  bool overrideFrequency = false;
  TStringList extensions, levels;
  container.GetFrequencySettings(overrideFrequency, extensions, levels);
  answer.SetValue(zt::cacheMaxObjectSize, MiBText(maxMemory));
  answer.SetValue(zt::cacheSize, MiBText(memory));
  answer.SetValue(zt::diskCacheMaxObjectSize, MiBText(maxDisk));
  answer.SetValue(zt::diskCacheSize, MiBText(disk));
  answer.SetValue(zt::diskCacheFolder, container.GetDiskCacheFolder());
  answer.SetValue(zt::overrideServerFrequency, BoolText(overrideFrequency));
  answer.SetValue(zt::verifyFrequencyExtensions, extensions.CommaText());
  answer.SetValue(zt::frequencyLevels, levels.CommaText());
}

void SetCacheOptions(AdminServer& server, const ZtData& request, ZtData& answer) {
  serverContainer& container = ContainerOf(server);
  const uint64_t memory = MiBField(request, &CacheSettings::CacheSize);
  const uint64_t disk = MiBField(request, &CacheSettings::DiskCacheSize);
  const uint64_t maxMemory = MiBField(request, &CacheSettings::CacheMaxFileSize);
  const uint64_t maxDisk = MiBField(request, &CacheSettings::DiskCacheMaxFileSize);
  const std::string folder = request.GetValue(zt::diskCacheFolder);
  const bool overrideFrequency = TextToBool(request.GetValue(zt::overrideServerFrequency));
  TStringList extensions, levels;
  extensions.SetCommaText(request.GetValue(zt::verifyFrequencyExtensions));
  levels.SetCommaText(request.GetValue(zt::frequencyLevels));
  // What Ky.ini cannot hold is refused before anything changes.
  TStringList entries;
  for (int i = 0; i < extensions.Count() && i < levels.Count(); ++i) entries.Add(extensions[i] + "*" + levels[i]);
  if (!IsStorableText(folder) || !IsStorableText(entries.CommaText())) {
    answer.SetValue(zt::result, zt::kFalse);
    return;
  }
  container.SetCacheSizes(memory, disk);
  container.SetMaxObjectSizes(maxMemory, maxDisk);
  container.SetDiskCacheFolder(folder);
  container.SetFrequencySettings(overrideFrequency, extensions, levels);
  answer.SetValue(zt::result, BoolText(container.SaveSettings()));
}

constexpr AdminCommand kCacheAdminCommands[] = {
    {zt::CLEAR_CACHE, ClearCache, OwnFiles::kKept},
    {zt::GET_CACHE_DATA, GetCacheData, OwnFiles::kKept},
    {zt::GET_CACHE_OPTIONS, GetCacheOptions, OwnFiles::kKept},
    {zt::SET_CACHE_OPTIONS, SetCacheOptions, OwnFiles::kChanged},
};

}  // namespace

std::span<const AdminCommand> CacheAdminCommands() { return kCacheAdminCommands; }

}  // namespace ky
