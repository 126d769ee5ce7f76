// Which answers are gzip-compressed at which level, and which extensions
// are never cached: the settings both proxies keep in the same ini keys
// ("Compression Type ..." and "Cache Exception Exceptions") with the same
// meaning. Each proxy keeps them in its own snapshot; the parsing, the
// level table and the file keys live here once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace ky {

class TMemIniFile;

// The two type lines used while "Compression Type Standard 2" is not 0.
extern const char* const kStandardCompressionTypeLines[2];

// Adds the types of one "type type ...*level" line to the lower-cased
// type -> level table: every blank-separated word (the last ending at the
// "*") and the whole text before the "*". A type already in the table
// keeps its level, so the earliest line naming a type wins. A line
// without "*" adds nothing.
void AddCompressionLevels(const std::string& line, std::unordered_map<std::string, std::string>& levels);

// The zlib level (-1 for zlib's default, 0 to 9) of a compression level
// setting, or none when the setting does not compress. A site's settings
// are zlib levels 1 to 9. A content proxy's run 1 to 13: 1 is zlib's 1,
// 2 its default, 3 its 9, 4 to 13 are 0 to 9 (so the standard lines' 8 is
// 4); a larger setting is the best level.
std::optional<int> SiteZlibLevel(int64_t setting);
std::optional<int> ContentProxyZlibLevel(int64_t setting);

// The compression group of a site or an instance (SettingsGroup.h), with
// the level table that Prepare derives from the type lines for readers.
// Administration fields: compressionExtensions and compressionLevels (the
// lines split at their "*"), compressionMinSize and compressionMaxSize (kB).
struct CompressionSettings {
  int64_t MinSize = 0;  // bytes
  int64_t MaxSize = 0;  // bytes; 0 switches compression off
  // "type type ...*level" lines, in order.
  std::vector<std::string> Types;
  // Lower-cased MIME type -> level text, derived from Types.
  std::unordered_map<std::string, std::string> LevelByType;

  void Prepare();
  // The level text for a MIME type; "0": do not compress.
  std::string LevelOf(std::string_view mimeType) const;
  // The text before and after the "*" of each line that has one.
  void SplitTypes(std::vector<std::string>& mimeTypes, std::vector<std::string>& levels) const;
  // Lines "type*level" from entries of equal index, as many as the shorter
  // list holds.
  void JoinTypes(const std::vector<std::string>& mimeTypes, const std::vector<std::string>& levels);
};

// Appends the section's type lines (the built-in lines while the standard
// switch is on) and sets both sizes. Throws what the ini object throws.
void ReadCompressionKeys(const TMemIniFile& ini, std::string_view section, CompressionSettings& settings);
// Writes the lines (the standard switches 0 from then on) and both sizes in
// whole kB; does not write the file.
void WriteCompressionKeys(TMemIniFile& ini, std::string_view section, const CompressionSettings& settings);

inline constexpr std::string_view kCacheExceptionsKey = "Cache Exception Exceptions";
// Blank-separated extensions, lower-cased; the first empty word (a leading
// blank, two blanks in a row) ends the list.
std::vector<std::string> ParseCacheExceptions(std::string_view text);
// Every extension followed by one blank.
std::string CacheExceptionsText(const std::vector<std::string>& extensions);

}  // namespace ky
