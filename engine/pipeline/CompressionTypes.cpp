/*
 * Turns lines such as "text/html text/css*8" into a lookup from MIME type to compression level,
 * and moves those lines, the size limits and the cache-exception list between ini text and memory.
 * Reading an ini section fills the lines and sizes but not the lookup table, which has to be
 * derived again after the lines change, or lookups go on using the old levels. Levels stay text
 * until one of two scales, a site's or a content proxy's, turns them into zlib numbers.
 */
#include "engine/pipeline/CompressionTypes.h"

#include <zlib.h>

#include <algorithm>

#include "common/Kystring.h"
#include "common/TextRoutines.h"
#include "platform/IniFile.h"
#include "platform/SysUtils.h"

namespace ky {

namespace {

constexpr std::string_view kStandard2Key = "Compression Type Standard 2";
constexpr std::string_view kStandardExtendedKey = "Compression Type Standard Extended";  // written only
constexpr std::string_view kTypeCountKey = "Compression Type Count";
constexpr std::string_view kTypeKey = "Compression Type ";
constexpr std::string_view kMaxSizeKBKey = "Compression Max Size in kB";
constexpr std::string_view kMaxSizeMBKey = "Compression Max Size";  // read only, in MiB
constexpr std::string_view kMinSizeKBKey = "Compression Min Size in kB";

}  // namespace

// The level table keeps a type's first entry, so the repeated application/msword changes nothing.
// The second line's 6 is zlib's 6 for a site but 6 - 4 = 2 for a content proxy.
const char* const kStandardCompressionTypeLines[2] = {
    "text/html text/plain text/xml text/css application/x-javascript*8",
    "image/bmp image/x-icon application/x-java-vm application/msword application/msword "
    "application/vnd.ms-excel application/vnd.ms-powerpoint*6",
};

std::optional<int> SiteZlibLevel(int64_t setting) {
  if (setting < 1 || setting > 9) return std::nullopt;
  return static_cast<int>(setting);
}

std::optional<int> ContentProxyZlibLevel(int64_t setting) {
  if (setting < 1) return std::nullopt;
  switch (setting) {
    case 1: return 1;
    case 2: return Z_DEFAULT_COMPRESSION;
    case 3: return Z_BEST_COMPRESSION;
    // The minimum is taken in 64 bits before the cast, so a huge setting cannot wrap: 12 gives 8,
    // 13 gives 9, and 500 gives 9 too.
    default: return static_cast<int>(std::min<int64_t>(setting - 4, Z_BEST_COMPRESSION));
  }
}

void AddCompressionLevels(const std::string& line, std::unordered_map<std::string, std::string>& levels) {
  const size_t star = line.find('*');
  if (star == std::string::npos) return;
  const std::string level = line.substr(star + 1);
  std::string_view rest = line;
  for (;;) {
    size_t cut = rest.find(' ');
    // For "a b*8" the words are a and b; the "8" that remains has neither blank nor star, so the
    // loop ends.
    if (cut == std::string_view::npos) cut = rest.find('*');
    if (cut == std::string_view::npos) break;
    levels.emplace(QuickLowerCase(rest.substr(0, cut)), level);
    if (cut + 1 >= rest.size()) break;
    rest.remove_prefix(cut + 1);
  }
  levels.emplace(QuickLowerCase(std::string_view(line).substr(0, star)), level);
}

// Rebuilds from nothing: emplace does not replace an entry, so an old level would otherwise
// survive a changed line.
void CompressionSettings::Prepare() {
  LevelByType.clear();
  for (const std::string& line : Types) AddCompressionLevels(line, LevelByType);
}

std::string CompressionSettings::LevelOf(std::string_view mimeType) const {
  if (MaxSize == 0) return "0";
  auto it = LevelByType.find(QuickLowerCase(mimeType));
  return it == LevelByType.end() ? "0" : it->second;
}

void CompressionSettings::SplitTypes(std::vector<std::string>& mimeTypes, std::vector<std::string>& levels) const {
  for (const std::string& line : Types) {
    const size_t star = line.find('*');
    if (star == std::string::npos) continue;
    mimeTypes.push_back(line.substr(0, star));
    levels.push_back(line.substr(star + 1));
  }
}

void CompressionSettings::JoinTypes(const std::vector<std::string>& mimeTypes, const std::vector<std::string>& levels) {
  Types.clear();
  const size_t count = std::min(mimeTypes.size(), levels.size());
  for (size_t i = 0; i < count; ++i) Types.push_back(mimeTypes[i] + "*" + levels[i]);
}

void ReadCompressionKeys(const TMemIniFile& ini, std::string_view section, CompressionSettings& keys) {
  if (ini.ReadInteger(section, kStandard2Key, 1) != 0) {
    keys.Types.insert(keys.Types.end(), std::begin(kStandardCompressionTypeLines),
                      std::end(kStandardCompressionTypeLines));
  } else {
    // A damaged count cannot ask for more lines than the section holds.
    const int64_t present = static_cast<int64_t>(ini.ReadSection(section).size());
    const int64_t count = std::min<int64_t>(ini.ReadInteger(section, kTypeCountKey, 0), present);
    for (int64_t i = 0; i < count; ++i) {
      keys.Types.push_back(ini.ReadString(section, std::string(kTypeKey) + IntToStr(i), ""));
    }
  }
  const int64_t maxKB = ini.ReadInt64(section, kMaxSizeKBKey, -1);
  // Sizes beyond what 64 bits hold in bytes are clamped, not wrapped.
  constexpr int64_t kMaxKB = INT64_MAX / 1024;
  constexpr int64_t kMaxMB = INT64_MAX / 1048576;
  // A missing or negative kB value leaves the choice to the MiB key; with neither key present the
  // maximum is 2 * 1048576 = 2097152 bytes. A stored 0 kB stays 0 and switches compression off.
  if (maxKB < 0) {
    keys.MaxSize = std::min(ini.ReadInt64(section, kMaxSizeMBKey, 2), kMaxMB) * 1048576;
  } else {
    keys.MaxSize = std::min(maxKB, kMaxKB) * 1024;
  }
  keys.MinSize = std::min(ini.ReadInt64(section, kMinSizeKBKey, 1), kMaxKB) * 1024;
}

void WriteCompressionKeys(TMemIniFile& ini, std::string_view section, const CompressionSettings& settings) {
  const std::vector<std::string>& types = settings.Types;
  const int64_t minSize = settings.MinSize;
  const int64_t maxSize = settings.MaxSize;
  // The reader takes a missing switch as 1 and would then ignore the numbered lines, so the 0 has
  // to be written with them.
  ini.WriteString(section, kStandard2Key, "0");
  ini.WriteString(section, kStandardExtendedKey, "0");
  ini.WriteInteger(section, kTypeCountKey, static_cast<int32_t>(types.size()));
  for (size_t i = 0; i < types.size(); ++i) {
    ini.WriteString(section, std::string(kTypeKey) + IntToStr(static_cast<int64_t>(i)), types[i]);
  }
  // The division drops what is below one kB: 1536 bytes are written as 1 and read back as 1024.
  ini.WriteInt64(section, kMinSizeKBKey, minSize / 1024);
  ini.WriteInt64(section, kMaxSizeKBKey, maxSize / 1024);
}

std::vector<std::string> ParseCacheExceptions(std::string_view text) {
  std::vector<std::string> extensions;
  std::string rest(text);
  while (!rest.empty()) {
    std::string word = FetchToken(rest, " ", true);
    if (word.empty()) break;
    extensions.push_back(QuickLowerCase(word));
  }
  return extensions;
}

// The blank after the last extension does no harm on reading: "gif jpg " gives gif and jpg, then
// the rest is empty.
std::string CacheExceptionsText(const std::vector<std::string>& extensions) {
  std::string text;
  for (const std::string& extension : extensions) {
    text += extension;
    text += ' ';
  }
  return text;
}

}  // namespace ky
