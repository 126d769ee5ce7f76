/*
 * Keeps one process-wide folder path behind a mutex, normalised when set and handed out as a copy.
 */
#include "platform/ProgramFolder.h"

#include <filesystem>
#include <mutex>

namespace ky {

namespace {
std::mutex folderLock;
std::string folderPath;
}  // namespace

void SetProgramFolder(std::string_view folder) {
  std::error_code ec;
  std::filesystem::path p = std::filesystem::absolute(std::filesystem::path(std::string(folder)), ec);
  // "/srv/./ky/../data" becomes "/srv/data", and the next line adds the slash. If no absolute path
  // can be made, the text is kept as given.
  std::string text = ec ? std::string(folder) : p.lexically_normal().string();
  if (text.empty() || text.back() != '/') text += '/';
  std::lock_guard<std::mutex> guard(folderLock);
  folderPath = text;
}

std::string GetProgramFolder() {
  {
    std::lock_guard<std::mutex> guard(folderLock);
    if (!folderPath.empty()) return folderPath;
  }
  std::error_code ec;
  std::string cwd = std::filesystem::current_path(ec).string();
  if (cwd.empty() || cwd.back() != '/') cwd += '/';
  return cwd;
}

}  // namespace ky
