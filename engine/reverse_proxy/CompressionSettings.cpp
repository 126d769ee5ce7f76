// Site configuration: which answers are gzip-compressed at which level and
// within which sizes, and which extensions are never cached. Connections
// read a published snapshot; the level of a MIME type is a map lookup
// prepared when the types change.
#include <algorithm>
#include <exception>

#include "common/Kystring.h"
#include "common/TextRoutines.h"
#include "engine/core/IniFileCache.h"
#include "engine/reverse_proxy/ReverseProxyPermissions.h"
#include "platform/IniFile.h"
#include "platform/SysUtils.h"

namespace ky {

namespace {

constexpr std::string_view kStandard2Key = "Compression Type Standard 2";
constexpr std::string_view kStandardExtendedKey = "Compression Type Standard Extended";  // written only
constexpr std::string_view kTypeCountKey = "Compression Type Count";
constexpr std::string_view kTypeKey = "Compression Type ";
constexpr std::string_view kMaxSizeKBKey = "Compression Max Size in kB";
constexpr std::string_view kMaxSizeMBKey = "Compression Max Size";  // read only, older files
constexpr std::string_view kMinSizeKBKey = "Compression Min Size in kB";
constexpr std::string_view kCacheExceptionsKey = "Cache Exception Exceptions";

const char* const kStandardTypes[] = {
    "text/html text/plain text/xml text/css application/x-javascript*8",
    "image/bmp image/x-icon application/x-java-vm application/msword application/msword "
    "application/vnd.ms-excel application/vnd.ms-powerpoint*6",
};

// The types a line names, walked as the administration program writes
// them: blank-separated words, the last one ending at "*"; the whole text
// before the "*" counts as well. The first line that names a type decides.
void AddLevels(const std::string& line, std::unordered_map<std::string, std::string>& levels) {
  const size_t star = line.find('*');
  if (star == std::string::npos) return;
  const std::string level = line.substr(star + 1);
  std::string_view rest = line;
  for (;;) {
    size_t cut = rest.find(' ');
    if (cut == std::string_view::npos) cut = rest.find('*');
    if (cut == std::string_view::npos) break;
    levels.emplace(QuickLowerCase(rest.substr(0, cut)), level);
    if (cut + 1 >= rest.size()) break;
    rest.remove_prefix(cut + 1);
  }
  levels.emplace(QuickLowerCase(std::string_view(line).substr(0, star)), level);
}

}  // namespace

void ReverseProxyPermissions::RebuildCompressionLevels(CompressionSettings& settings) {
  settings.LevelByType.clear();
  for (const std::string& line : settings.Types) AddLevels(line, settings.LevelByType);
}

void ReverseProxyPermissions::LoadCompressionSettings() {
  std::vector<std::string> types;
  int64_t maxSize = 0;
  int64_t minSize = 0;
  try {
    IniFileHandle ini(siteName_, "1");
    if (ini.get() == nullptr) return;
    const std::string_view section = kHTTPServerDataSection;
    if (ini->ReadInteger(section, kStandard2Key, 1) != 0) {
      types.assign(std::begin(kStandardTypes), std::end(kStandardTypes));
    } else {
      // A damaged count cannot ask for more lines than the section holds.
      const int64_t keys = static_cast<int64_t>(ini->ReadSection(section).size());
      const int64_t count = std::min<int64_t>(ini->ReadInteger(section, kTypeCountKey, 0), keys);
      for (int64_t i = 0; i < count; ++i) {
        types.push_back(ini->ReadString(section, std::string(kTypeKey) + IntToStr(i), ""));
      }
    }
    const int64_t maxKB = ini->ReadInteger(section, kMaxSizeKBKey, -1);
    maxSize = maxKB < 0 ? int64_t{ini->ReadInteger(section, kMaxSizeMBKey, 2)} * 1048576 : maxKB * 1024;
    minSize = int64_t{ini->ReadInteger(section, kMinSizeKBKey, 1)} * 1024;
  } catch (const std::exception&) {
    return;
  }
  ChangeCompression([&](CompressionSettings& s) {
    s.Types.insert(s.Types.end(), types.begin(), types.end());
    s.MaxSize = maxSize;
    s.MinSize = minSize;
  });
}

void ReverseProxyPermissions::SaveCompressionSettings() {
  const std::shared_ptr<const CompressionSettings> settings = compression_.Load();
  try {
    IniFileHandle ini(siteName_, "1");
    if (ini.get() == nullptr) return;
    const std::string_view section = kHTTPServerDataSection;
    ini->WriteString(section, kStandard2Key, "0");
    ini->WriteString(section, kStandardExtendedKey, "0");
    ini->WriteInteger(section, kTypeCountKey, static_cast<int32_t>(settings->Types.size()));
    for (size_t i = 0; i < settings->Types.size(); ++i) {
      ini->WriteString(section, std::string(kTypeKey) + IntToStr(static_cast<int64_t>(i)), settings->Types[i]);
    }
    ini->WriteInt64(section, kMinSizeKBKey, settings->MinSize / 1024);
    ini->WriteInt64(section, kMaxSizeKBKey, settings->MaxSize / 1024);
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
  std::string text;
  for (const std::string& extension : options_.Load()->CacheExceptions) {
    text += extension;
    text += ' ';
  }
  return text;
}

void ReverseProxyPermissions::SetCacheExceptions(std::string_view text) {
  std::vector<std::string> extensions;
  std::string rest(text);
  while (!rest.empty()) {
    std::string word = FetchToken(rest, " ", true);
    if (word.empty()) break;
    extensions.push_back(QuickLowerCase(word));
  }
  ChangeOptions([&](SiteOptions& o) { o.CacheExceptions = std::move(extensions); });
}

bool ReverseProxyPermissions::IsCacheException(std::string_view extension) const {
  const std::string wanted = QuickLowerCase(extension);
  const std::shared_ptr<const SiteOptions> options = options_.Load();
  return std::find(options->CacheExceptions.begin(), options->CacheExceptions.end(), wanted) !=
         options->CacheExceptions.end();
}

}  // namespace ky
