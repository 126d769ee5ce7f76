#include "engine/http/OwnFiles.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace ky {

namespace {

struct FileId {
  dev_t device;
  ino_t inode;
  bool operator==(const FileId&) const = default;
};

FileId IdOf(const struct stat& info) { return FileId{info.st_dev, info.st_ino}; }

std::optional<FileId> IdOfPath(const std::string& path) {
  struct stat info {};
  if (path.empty() || ::stat(path.c_str(), &info) != 0) return std::nullopt;
  return IdOf(info);
}

bool Contains(const std::vector<FileId>& ids, const FileId& id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// The folder that holds `path` (a real, absolute path): "/" for the root's
// own entries.
std::string ParentFolder(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == 0 || slash == std::string::npos ? std::string("/") : path.substr(0, slash);
}

struct Published {
  OwnFileList list;
  // The data folder and every folder that leads to it, up to the root.
  std::vector<FileId> dataFolderChain;
};

std::mutex& PublishedLock() {
  static std::mutex lock;
  return lock;
}

std::shared_ptr<const Published>& PublishedList() {
  static std::shared_ptr<const Published> list = std::make_shared<const Published>();
  return list;
}

std::shared_ptr<const Published> CurrentList() {
  std::lock_guard guard(PublishedLock());
  return PublishedList();
}

// The path the kernel holds for the open file: links resolved, and the
// same whatever name it was opened by.
std::string RealPathOf(int fd) {
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  char path[PATH_MAX];
  const ssize_t length = ::readlink(link.c_str(), path, sizeof path);
  if (length <= 0 || static_cast<size_t>(length) >= sizeof path) return {};
  return std::string(path, static_cast<size_t>(length));
}

}  // namespace

void PublishOwnFiles(OwnFileList list) {
  auto next = std::make_shared<Published>();
  if (char* real = list.dataFolder.empty() ? nullptr : ::realpath(list.dataFolder.c_str(), nullptr)) {
    std::string folder = real;
    std::free(real);
    while (true) {
      if (std::optional<FileId> id = IdOfPath(folder)) next->dataFolderChain.push_back(*id);
      if (folder == "/") break;
      folder = ParentFolder(folder);
    }
  }
  next->list = std::move(list);
  std::shared_ptr<const Published> old = std::move(next);
  {
    std::lock_guard guard(PublishedLock());
    PublishedList().swap(old);
  }
}

bool IsPublicFile(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0 || (info.st_mode & S_IROTH) == 0) return false;
  const std::string path = RealPathOf(fd);
  if (path.empty() || path.front() != '/') return false;
  const std::shared_ptr<const Published> published = CurrentList();
  for (const std::string& own : published->list.files) {
    if (IdOfPath(own) == IdOf(info)) return false;
  }
  std::vector<FileId> ownFolders;
  for (const std::string& own : published->list.folders) {
    if (std::optional<FileId> id = IdOfPath(own)) ownFolders.push_back(*id);
  }
  // Every folder from the file's own up to the root: a folder that keeps
  // others out keeps its files private, whatever their own mode says.
  std::string folder = path;
  do {
    folder = ParentFolder(folder);
    struct stat folderInfo {};
    if (::stat(folder.c_str(), &folderInfo) != 0) return false;
    const FileId id = IdOf(folderInfo);
    if (Contains(ownFolders, id)) return false;
    if ((folderInfo.st_mode & S_IXOTH) == 0 && !Contains(published->dataFolderChain, id)) return false;
  } while (folder != "/");
  return true;
}

}  // namespace ky
