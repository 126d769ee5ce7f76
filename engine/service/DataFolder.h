// The engine's data folder: made on first use (0700, it holds passwords and
// keys) and locked for the life of the process, so two engines never share
// one folder's settings files.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ky {

// Creates the folder (and missing parents) with mode 0700 when missing.
// False with `error` set when it cannot, or when the path is not a folder.
bool PrepareDataFolder(const std::string& folder, std::string& error);

// True for the name of a temporary file that saving one of the engine's own
// ini files ("Ky.ini", "Ky - <name>[ - <part>].ini") makes beside it:
// "<ini name>.tmp" and eight lower-case hex digits.
bool IsIniSaveLeftover(std::string_view name);

// Removes such files from the folder itself (no sub-folders; links and
// anything but a regular file are left alone): a save interrupted by a
// crash leaves them behind, each holding a copy of the settings. Call it
// only while holding the folder's lock, so no save is under way. Answers
// the names removed.
std::vector<std::string> RemoveIniSaveLeftovers(const std::string& folder);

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
