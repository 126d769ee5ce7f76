/*
 * Makes the data folder ready and keeps it to one engine at a time. PrepareDataFolder comes first,
 * because Acquire creates the lock file but not its folder; RemoveIniSaveLeftovers comes last,
 * under the lock. Failures come back as results with an error text, except in the clean-up, which
 * just skips what it cannot open or delete.
 */
#include "engine/service/DataFolder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/HexText.h"

namespace ky {

namespace {

std::string ErrnoText(const char* what, const std::string& path) {
  return std::string(what) + " " + path + ": " + std::strerror(errno);
}

}  // namespace

bool PrepareDataFolder(const std::string& folder, std::string& error) {
  if (folder.empty()) {
    error = "no data folder given";
    return false;
  }
  // Each missing component in turn, parents first.
  for (size_t pos = 1; pos <= folder.size(); ++pos) {
    // Cuts at each slash and at the end: "/var/ky" gives "/var", then "/var/ky". Starting at 1
    // keeps a leading slash from giving an empty part.
    if (pos != folder.size() && folder[pos] != '/') continue;
    std::string part = folder.substr(0, pos);
    struct stat st{};
    if (::stat(part.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) {
        // stat succeeded and set no errno, so ErrnoText needs one put there.
        errno = ENOTDIR;
        error = ErrnoText("cannot use", part);
        return false;
      }
      continue;
    }
    // EEXIST means the component appeared between stat and mkdir, which is no failure.
    if (errno != ENOENT || (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)) {
      error = ErrnoText("cannot create", part);
      return false;
    }
  }
  return true;
}

bool IsIniSaveLeftover(std::string_view name) {
  constexpr std::string_view kTemporary = ".tmp";
  constexpr size_t kHexDigits = 8;
  if (name.size() < kTemporary.size() + kHexDigits) return false;
  if (!IsLowerHexText(name.substr(name.size() - kHexDigits))) return false;
  std::string_view ini = name.substr(0, name.size() - kHexDigits);
  if (!ini.ends_with(kTemporary)) return false;
  ini.remove_suffix(kTemporary.size());
  // "Ky - " and ".ini" make 9 characters, so a longer name has a non-empty middle.
  return ini == "Ky.ini" || (ini.starts_with("Ky - ") && ini.ends_with(".ini") && ini.size() > 9);
}

std::vector<std::string> RemoveIniSaveLeftovers(const std::string& folder) {
  std::vector<std::string> removed;
  int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) return removed;
  // On success dir owns dirFd: it stays usable below, and closedir closes it.
  DIR* dir = ::fdopendir(dirFd);
  if (dir == nullptr) {
    ::close(dirFd);
    return removed;
  }
  while (const dirent* entry = ::readdir(dir)) {
    if (!IsIniSaveLeftover(entry->d_name)) continue;
    struct stat st{};
    if (::fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    if (::unlinkat(dirFd, entry->d_name, 0) == 0) removed.emplace_back(entry->d_name);
  }
  ::closedir(dir);
  return removed;
}

DataFolderLock::~DataFolderLock() {
  if (fd_ >= 0) ::close(fd_);
}

DataFolderLock::Result DataFolderLock::Acquire(const std::string& folder, std::string& error) {
  std::string path = folder;
  if (path.empty() || path.back() != '/') path += '/';
  path += kLockFileName;
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    error = ErrnoText("cannot open", path);
    return Result::Failed;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // Read before the calls below can change errno.
    bool busy = errno == EWOULDBLOCK;
    error = ErrnoText("cannot lock", path);
    ::close(fd);
    return busy ? Result::Busy : Result::Failed;
  }
  // The earlier lock goes only once the new one is held, so a failed Acquire keeps it. Closing the
  // descriptor releases its lock.
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
  return Result::Locked;
}

}  // namespace ky
