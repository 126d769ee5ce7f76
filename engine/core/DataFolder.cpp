/*
 * Creates a folder path one component at a time, then holds a file lock inside it. The folder has
 * to exist before Acquire runs, since Acquire creates the lock file but no folder. A failure comes
 * back as text in error, built from errno where a system call was involved.
 */
#include "engine/core/DataFolder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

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
    // For "/a/b" the parts are "/a" and "/a/b"; starting at 1 skips the leading slash.
    if (pos != folder.size() && folder[pos] != '/') continue;
    std::string part = folder.substr(0, pos);
    struct stat st{};
    if (::stat(part.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) {
        // The stat succeeded, so errno is set by hand for ErrnoText to name a reason.
        errno = ENOTDIR;
        error = ErrnoText("cannot use", part);
        return false;
      }
      continue;
    }
    // EEXIST passes because another process may create the folder after the stat.
    if (errno != ENOENT || (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)) {
      error = ErrnoText("cannot create", part);
      return false;
    }
  }
  return true;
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
    // Taken before close, which may overwrite errno.
    bool busy = errno == EWOULDBLOCK;
    error = ErrnoText("cannot lock", path);
    ::close(fd);
    return busy ? Result::Busy : Result::Failed;
  }
  // The former lock is dropped only once the new one is held, so a failed call keeps it.
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
  return Result::Locked;
}

}  // namespace ky
