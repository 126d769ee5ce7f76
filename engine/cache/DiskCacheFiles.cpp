/*
 * Keeps the disk cache's side files: an attributes text for each object, an index of the keys, and
 * the folder around them. The Format and Parse functions are pairs that turn values into INI text
 * and back, while ReadCacheFile and WriteCacheFileAtomically move such text from and to disk.
 * Names built on CacheFileName follow a fixed pattern that IsOwnCacheFileName recognises, and
 * ListUnlistedCacheFiles uses it to leave foreign files out of what RemoveCacheFiles may be given.
 * Unreadable input comes back as an empty optional, and failed writes and folder creation go to
 * one shared throttled log.
 */
#include "engine/cache/DiskCacheFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cmath>
#include <map>
#include <stdexcept>

#include "common/StringList.h"
#include "platform/AtomicFile.h"
#include "platform/HexText.h"
#include "platform/IniFile.h"
#include "platform/SysUtils.h"
#include "platform/ThrottledLog.h"

namespace ky {

namespace {

// Bounds the loop in ParseAttributes, where a damaged RangeCount could otherwise ask for billions
// of lookups.
constexpr size_t kMaxRanges = 4096;
// 256 MiB. ReadCacheFile allocates the whole size at once, so the limit is checked before that.
constexpr uint64_t kMaxCacheFileBytes = 256ull << 20;
constexpr std::string_view kTemporaryMark = ".tmp";

std::optional<uint64_t> ReadUnsigned(std::string_view text) {
  if (text.empty() || text.size() > 19 || text.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  // Nineteen digits can still exceed the int64 range. Digits alone never read as negative, so -1
  // can only be the default and stands for failure.
  const int64_t value = StrToInt64Def(text, -1);
  if (value < 0) return std::nullopt;
  return static_cast<uint64_t>(value);
}

std::optional<TDateTime> ReadTime(const TMemIniFile& ini, std::string_view key) {
  if (!ini.ValueExists(kCacheAttributesSection, key)) return std::nullopt;
  std::optional<double> value = TryStrToFloat(ini.ReadString(kCacheAttributesSection, key, ""));
  // NaN would pass the size comparison, hence the separate test for finite values. The limit of
  // three million days is about 8200 years either way.
  if (!value || !std::isfinite(*value) || std::fabs(*value) > 3.0e6) return std::nullopt;
  return *value;
}

// An INI value is one line, so the header lines are packed into one comma text. A closing CR LF
// adds no empty line, because nothing is left after it.
std::string HeaderAsCommaText(std::string_view header) {
  std::vector<std::string> lines;
  while (!header.empty()) {
    size_t end = header.find("\r\n");
    lines.emplace_back(header.substr(0, end));
    header = end == std::string_view::npos ? std::string_view() : header.substr(end + 2);
  }
  return ToCommaText(lines);
}

// Ends every line with CR LF, so a header stored without the last one comes back with it.
std::string HeaderFromCommaText(std::string_view text) {
  std::string header;
  for (const std::string& line : FromCommaText(text)) header += line + "\r\n";
  return header;
}

}  // namespace

// The name has the same length for any key and carries none of its characters, such as slashes.
// SHA-1 gives 20 bytes, hence 40 hex digits, and IsOwnCacheFileName counts on exactly that;
// another digest would make the files unrecognised.
std::string CacheFileName(std::string_view key) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(key.data(), key.size(), digest, &length, EVP_sha1(), nullptr) != 1) {
    throw std::runtime_error("SHA-1 is not available");
  }
  return HexText(digest, length);
}

// The handler covers the whole body: one value the INI text cannot hold gives nullopt for the
// object, where FormatIndex only leaves out the single key.
std::optional<std::string> FormatAttributes(const DiskObjectAttributes& attributes) try {
  TMemIniFile ini;
  const std::string_view section = kCacheAttributesSection;
  ini.WriteString(section, "Status", attributes.status);
  ini.WriteString(section, "Size", std::to_string(attributes.size));
  ini.WriteString(section, "WriteTime", FloatToStr(attributes.writeTime));
  ini.WriteString(section, "ModifiedTime", FloatToStr(attributes.modifiedTime));
  ini.WriteString(section, "ExpireTime", FloatToStr(attributes.expireTime));
  ini.WriteString(section, "Header", HeaderAsCommaText(attributes.header));
  ini.WriteString(section, "RelativePath", attributes.relativePath);
  ini.WriteString(section, "RangeCount", std::to_string(attributes.ranges.size()));
  // Written from the highest number down. ParseAttributes looks each range up by its number, so
  // the order in the file does not matter.
  for (size_t i = attributes.ranges.size(); i-- > 0;) {
    ini.WriteString(section, "Range-" + std::to_string(i),
                    std::to_string(attributes.ranges[i].first) + "-" + std::to_string(attributes.ranges[i].second));
  }
  return ini.ToText();
} catch (const std::invalid_argument&) {
  return std::nullopt;
}

// Status, Size, WriteTime and ModifiedTime must be there and readable. One bad field refuses the
// whole object, so no half-filled attributes reach the caller.
std::optional<DiskObjectAttributes> ParseAttributes(std::string_view text) {
  TMemIniFile ini;
  ini.LoadFromText(text);
  const std::string_view section = kCacheAttributesSection;
  if (!ini.SectionExists(section)) return std::nullopt;
  DiskObjectAttributes attributes;
  attributes.status = ini.ReadString(section, "Status", "");
  std::optional<uint64_t> size = ReadUnsigned(ini.ReadString(section, "Size", ""));
  std::optional<TDateTime> written = ReadTime(ini, "WriteTime");
  std::optional<TDateTime> modified = ReadTime(ini, "ModifiedTime");
  if (attributes.status.empty() || !size || !written || !modified) return std::nullopt;
  attributes.size = *size;
  attributes.writeTime = *written;
  attributes.modifiedTime = *modified;
  // A missing ExpireTime leaves the default in place; one that is present but unreadable is an
  // error.
  if (ini.ValueExists(section, "ExpireTime")) {
    std::optional<TDateTime> expiry = ReadTime(ini, "ExpireTime");
    if (!expiry) return std::nullopt;
    attributes.expireTime = *expiry;
  }
  attributes.header = HeaderFromCommaText(ini.ReadString(section, "Header", ""));
  attributes.relativePath = ini.ReadString(section, "RelativePath", "");
  std::optional<uint64_t> count = ReadUnsigned(ini.ReadString(section, "RangeCount", "0"));
  if (!count || *count > kMaxRanges) return std::nullopt;
  for (uint64_t i = 0; i < *count; ++i) {
    const std::string value = ini.ReadString(section, "Range-" + std::to_string(i), "");
    // A missing number is passed over, so the list can be shorter than RangeCount.
    if (value.empty()) continue;
    const size_t dash = value.find('-');
    std::optional<uint64_t> first = ReadUnsigned(value.substr(0, dash));
    // A value without a dash is a single byte: "7" reads as 7 to 7.
    std::optional<uint64_t> last = dash == std::string::npos ? first : ReadUnsigned(value.substr(dash + 1));
    if (!first || !last || *first > *last) return std::nullopt;
    // Ends are inclusive, so a size of 1000 allows 999 at most. With a size of 0 there is no bound
    // to check against.
    if (attributes.size > 0 && *last >= attributes.size) return std::nullopt;
    attributes.ranges.emplace_back(*first, *last);
  }
  return attributes;
}

std::string FormatIndex(const std::vector<std::string>& keys) {
  TMemIniFile ini;
  // Counts skipped keys too, so it is the upper bound of the numbers and not the number of
  // entries. The keys a, empty, c give a count of 3 with numbers 0 and 2, which ParseIndex reads
  // back as a, c.
  ini.WriteString(kCacheIndexSection, "ObjectsCount", std::to_string(keys.size()));
  for (size_t i = 0; i < keys.size(); ++i) {
    if (keys[i].empty()) continue;
    try {
      ini.WriteString(kCacheIndexSection, "ObjectURI-" + std::to_string(i), keys[i]);
    } catch (const std::invalid_argument&) {
      // A key the file cannot hold leaves its number unused.
    }
  }
  return ini.ToText();
}

std::vector<std::string> ParseIndex(std::string_view text) {
  TMemIniFile ini;
  ini.LoadFromText(text);
  const int64_t count = ini.ReadInt64(kCacheIndexSection, "ObjectsCount", 0);
  // Sorted by number, so 2 comes before 10, which text order would reverse.
  std::map<uint64_t, std::string> numbered;
  constexpr std::string_view kPrefix = "ObjectURI-";
  // Walks the names that are present instead of counting up to ObjectsCount, so a huge count in a
  // damaged file costs nothing.
  for (const std::string& key : ini.ReadSection(kCacheIndexSection)) {
    if (key.size() <= kPrefix.size() || !SameText(std::string_view(key).substr(0, kPrefix.size()), kPrefix)) continue;
    std::optional<uint64_t> number = ReadUnsigned(std::string_view(key).substr(kPrefix.size()));
    // The sign is tested before the cast, since a negative count would turn into a huge unsigned
    // one.
    if (!number || count <= 0 || *number >= static_cast<uint64_t>(count)) continue;
    std::string value = ini.ReadString(kCacheIndexSection, key, "");
    if (value.empty()) continue;
    // "ObjectURI-7" and "ObjectURI-07" are the same number; emplace keeps the first one.
    numbered.emplace(*number, std::move(value));
  }
  std::vector<std::string> keys;
  keys.reserve(numbered.size());
  for (auto& [number, key] : numbered) keys.push_back(std::move(key));
  return keys;
}

bool IsOwnCacheFileName(std::string_view name) {
  const size_t mark = name.find(kTemporaryMark);
  if (mark != std::string_view::npos) {
    // "<own name>.tmp<8 hex>", left behind by an interrupted atomic write.
    const std::string_view suffix = name.substr(mark + kTemporaryMark.size());
    if (suffix.size() != 8 || !IsLowerHexText(suffix)) return false;
    // What remains must itself be an own name, so the checks below serve both finished and
    // temporary files.
    name = name.substr(0, mark);
  }
  if (name == kCacheIndexFileName) return true;
  for (std::string_view extension : {std::string_view(".kycache"), std::string_view(".ini")}) {
    // The length is compared first, because substr(40) throws on a name shorter than 40
    // characters.
    if (name.size() == 40 + extension.size() && name.substr(40) == extension && IsLowerHexText(name.substr(0, 40))) {
      return true;
    }
  }
  return false;
}

bool EnsureCacheFolder(const std::string& folder) {
  if (folder.empty()) return false;
  size_t position = 0;
  while (position != std::string::npos) {
    // Makes the parents first: "/var/cache/ky" gives "/var", "/var/cache" and, once find returns
    // npos, the whole path.
    position = folder.find('/', position + 1);
    const std::string part = folder.substr(0, position);
    if (part.empty() || part == "/") continue;
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
      ReportCacheWriteFailure("cannot create the folder " + part + ": " + std::strerror(errno));
      return false;
    }
  }
  struct stat status {};
  // mkdir also reports EEXIST when a plain file has the name, so the result is checked once more.
  return ::stat(folder.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

std::optional<std::string> ReadCacheFile(const std::string& path) {
  // O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat status {};
  std::optional<std::string> content;
  // Asks the open descriptor and not the path, so the file checked is the file read.
  if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && static_cast<uint64_t>(status.st_size) <= kMaxCacheFileBytes) {
    std::string text(static_cast<size_t>(status.st_size), '\0');
    size_t done = 0;
    while (done < text.size()) {
      const ssize_t got = ::read(fd, text.data() + done, text.size() - done);
      if (got < 0 && errno == EINTR) continue;
      // The file can shrink after fstat; the text is then cut to what was read. An empty file
      // gives an empty string, not nullopt.
      if (got <= 0) break;
      done += static_cast<size_t>(got);
    }
    text.resize(done);
    content = std::move(text);
  }
  ::close(fd);
  return content;
}

bool WriteCacheFileAtomically(const std::string& path, std::string_view text) {
  try {
    WriteFileAtomically(path, text);
    return true;
  } catch (const EIniFileError& error) {
    ReportCacheWriteFailure(error.what());
    return false;
  }
}

void ReportCacheWriteFailure(std::string_view what) {
  // One object for all callers, created on the first call. The throttling needs this shared state,
  // as a new object for each call would remember nothing.
  static ThrottledLog failures;
  failures.Write("KyEngine: disk cache: " + std::string(what));
}

std::optional<uint64_t> CacheFileLength(const std::string& path) {
  struct stat status {};
  // lstat does not follow links, so a symbolic link is not a regular file here and gives nullopt.
  // A length of 0 therefore means an existing, empty file.
  if (::lstat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
  return static_cast<uint64_t>(status.st_size);
}

std::vector<std::string> ListUnlistedCacheFiles(const std::string& folder, const std::set<std::string>& keep) {
  std::vector<std::string> names;
  const int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dirFd < 0) return names;
  // On success the listing owns the descriptor and closedir closes it; only after a failure must
  // it be closed by hand.
  DIR* listing = ::fdopendir(dirFd);
  if (listing == nullptr) {
    ::close(dirFd);
    return names;
  }
  while (dirent* entry = ::readdir(listing)) {
    const std::string name = entry->d_name;
    // The index file has an own name too, so it is listed unless `keep` contains it.
    if (IsOwnCacheFileName(name) && keep.count(name) == 0) names.push_back(name);
  }
  ::closedir(listing);
  return names;
}

// Both calls work on names relative to the opened folder, so renaming the folder meanwhile does
// not lead them elsewhere. Names are not matched against the own pattern here; the caller has
// chosen them. A file that is gone, is not regular or cannot be removed is passed over and not
// counted.
int RemoveCacheFiles(const std::string& folder, const std::vector<std::string>& names) {
  const int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dirFd < 0) return 0;
  int removed = 0;
  for (const std::string& name : names) {
    struct stat status {};
    if (::fstatat(dirFd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(status.st_mode)) continue;
    if (::unlinkat(dirFd, name.c_str(), 0) == 0) ++removed;
  }
  ::close(dirFd);
  return removed;
}

}  // namespace ky
