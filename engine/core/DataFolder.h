// The engine's data folder: made on first use (0700, it holds passwords and
// keys) and locked for the life of the process, so two engines never share
// one folder's settings files.
#pragma once

#include <string>

namespace ky {

// Creates the folder (and missing parents) with mode 0700 when missing.
// False with `error` set when it cannot, or when the path is not a folder.
bool PrepareDataFolder(const std::string& folder, std::string& error);

class DataFolderLock {
 public:
  static constexpr const char* kLockFileName = "KyEngine.lock";

  enum class Result { Locked, Busy, Failed };

  DataFolderLock() = default;
  ~DataFolderLock();
  DataFolderLock(const DataFolderLock&) = delete;
  DataFolderLock& operator=(const DataFolderLock&) = delete;

  // Takes an exclusive lock on the folder's lock file (creating it 0600 when
  // missing; an existing file is opened without being changed). Busy when
  // another process holds it.
  Result Acquire(const std::string& folder, std::string& error);

 private:
  int fd_ = -1;
};

}  // namespace ky
