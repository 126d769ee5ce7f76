// The files of the disk tier, as text and as names: "index.ini" listing the
// keys, and per object "<sha1>.kycache" (the body) and "<sha1>.ini" (its
// attributes). The readers here take any bytes: what they cannot read
// whole is refused, never half taken.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/DateTime.h"

namespace ky {

inline constexpr std::string_view kCacheIndexFileName = "index.ini";
inline constexpr std::string_view kCacheIndexSection = "DiskCacheObjects";
inline constexpr std::string_view kCacheAttributesSection = "Attributes";

// 40 lower-case hexadecimal digits of the SHA-1 of the key's bytes.
std::string CacheFileName(std::string_view key);

struct DiskObjectAttributes {
  std::string status;
  uint64_t size = 0;
  TDateTime writeTime = 0;
  TDateTime modifiedTime = 0;
  TDateTime expireTime = 0;
  std::string header;  // lines ended by CR LF
  std::string relativePath;
  std::vector<std::pair<uint64_t, uint64_t>> ranges;  // inclusive, oldest first
};

// None when a text holds what the file cannot (a line break inside a line).
std::optional<std::string> FormatAttributes(const DiskObjectAttributes& attributes);
// None for text that is not a whole attributes file: no section, a time,
// size or range that is no number, a range past the size, or more ranges
// than it can hold.
std::optional<DiskObjectAttributes> ParseAttributes(std::string_view text);

std::string FormatIndex(const std::vector<std::string>& keys);
// The keys of ObjectURI-0 .. ObjectURI-<ObjectsCount - 1> in number order;
// missing and empty ones skipped, as are keys no object can have (line
// breaks).
std::vector<std::string> ParseIndex(std::string_view text);

// Whether a file name is one the tier writes: a body, an attributes file,
// the index, or a temporary file of an atomic write of one of them.
bool IsOwnCacheFileName(std::string_view name);

// Creates the folder and missing parents, mode 0700. False on failure.
bool EnsureCacheFolder(const std::string& folder);
// The whole content of a regular file (links not followed), or none.
std::optional<std::string> ReadCacheFile(const std::string& path);
// Writes the text through a temporary file, synced, then renamed (0600);
// a failure is reported (ReportCacheWriteFailure).
bool WriteCacheFileAtomically(const std::string& path, std::string_view text);
// Logs a write of the disk tier that failed (a full disk), at most one line
// a second: "KyEngine: disk cache: <what>".
void ReportCacheWriteFailure(std::string_view what);
// Length of a regular file (links not followed), or none.
std::optional<uint64_t> CacheFileLength(const std::string& path);
// The names of the folder's own entries (no sub-folder's) that are our
// own and not in `keep`.
std::vector<std::string> ListUnlistedCacheFiles(const std::string& folder, const std::set<std::string>& keep);
// Deletes those of `names` that are regular files of the folder itself (no
// link is followed). Returns how many went.
int RemoveCacheFiles(const std::string& folder, const std::vector<std::string>& names);

}  // namespace ky
