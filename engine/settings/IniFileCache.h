// One cache of in-memory ini files for the whole engine, behind one
// recursive lock. Every site, instance, the server container, the dynamic-DNS
// updater and the administration server reach their settings through it, so
// two writers of one file ("Default" and the engine both use Ky.ini) share one
// object and never save a stale copy over each other's keys.
//
// Use: GetIniFile; read or write keys; SaveIniFile when something changed;
// ReleaseIniFile with the same object, also after a failure.
//
// A save that fails is never silent: it is logged with the file and the
// error, the object in memory goes back to what the file holds, and an
// IniSaveWatch on the saving thread sees it, so that the command behind the
// change can answer that it failed and undo it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/IniFile.h"

namespace ky {

// The file name (without folder) for a listener name and part:
// "Default" -> "Ky.ini"; part "Default" -> "Ky - <name>.ini"; otherwise
// "Ky - <name> - <part>.ini" with every "*" of the part made "_".
// Throws std::invalid_argument for a name or part that cannot be part of a
// file name ("/", "\", NUL or control bytes, "." and "..") or that Ky.ini
// cannot list as it is (empty, or a blank at either end).
std::string IniFileNameFor(std::string_view name, std::string_view part);

// Enters the ini lock and returns the cached object of the file in the
// program folder, reading the file on first use. The lock stays held; on any
// failure (a refused name, an unreadable file) the lock is left and the
// exception passes on with the cache unchanged.
TMemIniFile* GetIniFile(std::string_view name, std::string_view part);
// Leaves the ini lock once; given nullptr, does nothing.
void ReleaseIniFile(TMemIniFile* ini);
// EraseSection and SaveIniFile at once; takes no lock of its own.
bool EraseIniSection(std::string_view section, TMemIniFile* ini);
// Writes the file when its content differs from what it holds (UpdateFile).
// False after a failed write, which is logged with the file and the error
// and counted for the thread's IniSaveWatch; the content in memory is then
// back to what the file holds.
bool SaveIniFile(TMemIniFile& ini);

// Sees the saves that fail on this thread while it lives (a command and
// everything it saves run on one thread).
class IniSaveWatch {
 public:
  IniSaveWatch();
  IniSaveWatch(const IniSaveWatch&) = delete;
  IniSaveWatch& operator=(const IniSaveWatch&) = delete;
  // True when no save failed since the watch began.
  bool AllSaved() const;

 private:
  uint64_t failuresAtStart_;
};
// Destroys every cached object, last first, without writing any to disk.
void FreeIniFiles();

// One load or save step of a listener's settings ("Ky - <name> - 1.ini"):
// runs f on the file under the ini lock and, with `write`, saves the file
// after it (SaveIniFile). Any failure (a refused name, an unreadable file, a
// value the file cannot hold, a failed write) ends the step, the file on
// disk as it was. True when f ran to its end and the file was saved.
bool WithListenerIniFile(std::string_view name, bool write, const std::function<void(TMemIniFile&)>& f);

// Holds one GetIniFile/ReleaseIniFile pair for a scope.
class IniFileHandle {
 public:
  IniFileHandle(std::string_view name, std::string_view part) : ini_(GetIniFile(name, part)) {}
  ~IniFileHandle() { ReleaseIniFile(ini_); }
  IniFileHandle(const IniFileHandle&) = delete;
  IniFileHandle& operator=(const IniFileHandle&) = delete;

  TMemIniFile* operator->() const { return ini_; }
  TMemIniFile& operator*() const { return *ini_; }
  TMemIniFile* get() const { return ini_; }

 private:
  TMemIniFile* ini_;
};

}  // namespace ky
