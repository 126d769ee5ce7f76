/*
 * Joins slash-separated paths, lists one folder level and reads lines from a buffer in memory.
 * Listed entries are built with the same join, and the caller carries the read position from one
 * line read to the next.
 */
#include "common/FileRoutines.h"

#include <filesystem>
#include <limits>
#include <system_error>

namespace ky {

void EnsureTrailingPathDelimiter(std::string& path) {
  if (path.empty() || path.back() != '/') path += '/';
}

std::string JoinFilePath(std::string_view folder, std::string_view name) {
  std::string out(folder);
  EnsureTrailingPathDelimiter(out);
  if (!name.empty() && name.front() == '/') name.remove_prefix(1);
  out += name;
  return out;
}

void ListFolder(std::string_view folder, TStringList& subFolders, TStringList& files, bool withFiles,
                bool& ok) {
  namespace fs = std::filesystem;
  ok = true;
  std::error_code error;
  fs::directory_iterator it(fs::path(JoinFilePath(folder, "")), error);
  if (error) {
    ok = false;
    return;
  }
  for (; it != fs::directory_iterator(); it.increment(error)) {
    if (error) break;
    std::string name = it->path().filename().string();
    std::error_code statusError;
    // is_directory follows links, so the second test keeps a link to a folder out of `subFolders`.
    bool isFolder = it->is_directory(statusError) && !it->is_symlink(statusError);
    if (isFolder) {
      subFolders.Add(JoinFilePath(folder, name));
    } else if (withFiles) {
      files.Add(JoinFilePath(folder, name));
    }
  }
}

std::string ReadStreamLine(std::string_view stream, std::size_t& position) {
  if (position >= stream.size()) {
    // The cap keeps the position from wrapping to 0, which would start the stream again.
    if (position != std::numeric_limits<std::size_t>::max()) ++position;
    return {};
  }
  const std::size_t start = position;
  std::size_t lf = stream.find('\n', start);
  std::size_t end = lf == std::string_view::npos ? stream.size() : lf;
  // A last line without LF leaves the position one past the size: ab CR LF cd (6 bytes) gives ab
  // with position 4, then cd with 7.
  position = end + 1;
  // Only a CR before the LF or at the very end of the stream is dropped.
  if (end > start && stream[end - 1] == '\r') --end;
  return std::string(stream.substr(start, end - start));
}

std::string ReadStreamText(std::string_view stream) { return std::string(stream); }

}  // namespace ky
