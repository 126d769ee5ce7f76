/*
 * Hands out one shared in-memory object per settings file and keeps the ini lock held while a
 * caller uses it. GetIniFile turns a listener name and part into a path, finds or creates the
 * cached object and returns with the lock held; ReleaseIniFile undoes that one lock. SaveIniFile
 * counts its failures per thread, and an IniSaveWatch compares that count with the one it began
 * with. SaveIniFile and EraseIniSection take no lock, so their callers must already hold it.
 */
#include "engine/settings/IniFileCache.h"

#include <cstdio>
#include <exception>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "common/FileRoutines.h"
#include "common/TextRoutines.h"
#include "platform/ProgramFolder.h"
#include "platform/SysUtils.h"

namespace ky {

namespace {

std::recursive_mutex& IniFileLock() {
  static std::recursive_mutex lock;
  return lock;
}

// Creation order is kept; objects live until FreeIniFiles.
std::vector<std::unique_ptr<TMemIniFile>>& IniFileCache() {
  // Pointers rather than values, so an object handed out by GetIniFile keeps its address while the
  // vector grows.
  static std::vector<std::unique_ptr<TMemIniFile>> cache;
  return cache;
}

uint64_t& SaveFailuresOfThread() {
  thread_local uint64_t failures = 0;
  return failures;
}

// A listener name ends up in a file name in the data folder.
void CheckFileNamePart(std::string_view text) {
  if (text == "." || text == "..") throw std::invalid_argument("Name \"" + std::string(text) + "\" is refused");
  // Ky.ini lists the names with its values trimmed: one that is empty or
  // has a blank at either end would not come back as it was written.
  if (text.empty() || text.front() == ' ' || text.back() == ' ')
    throw std::invalid_argument("Name is empty or begins or ends with a blank");
  // Compared as unsigned: where char is signed, a UTF-8 byte such as 0xC3 would be -61 and be
  // refused as a control byte.
  for (char c : text) {
    unsigned char b = static_cast<unsigned char>(c);
    if (c == '/' || c == '\\' || b < 0x20 || b == 0x7F) {
      throw std::invalid_argument("Name holds \"/\", \"\\\" or a control byte");
    }
  }
}

}  // namespace

std::string IniFileNameFor(std::string_view name, std::string_view part) {
  if (SameText(name, "Default")) return "Ky.ini";
  CheckFileNamePart(name);
  if (SameText(part, "Default")) return "Ky - " + std::string(name) + ".ini";
  CheckFileNamePart(part);
  // Name "Site" with part "*" gives "Ky - Site - _.ini".
  std::string fileName = "Ky - " + std::string(name) + " - " + ReplaceChar(part, '*', '_') + ".ini";
  // Longer names cannot be created (NAME_MAX): the settings could never be saved.
  if (fileName.size() > 255) throw std::invalid_argument("Name makes a file name longer than 255 bytes");
  return fileName;
}

TMemIniFile* GetIniFile(std::string_view name, std::string_view part) {
  IniFileLock().lock();
  try {
    const std::string path = JoinFilePath(GetProgramFolder(), IniFileNameFor(name, part));
    auto& cache = IniFileCache();
    for (const auto& ini : cache) {
      if (SameText(ini->FileName(), path)) return ini.get();
    }
    auto ini = std::make_unique<TMemIniFile>(path);
    cache.push_back(std::move(ini));
    return cache.back().get();
  } catch (...) {
    IniFileLock().unlock();
    throw;
  }
}

void ReleaseIniFile(TMemIniFile* ini) {
  if (ini != nullptr) IniFileLock().unlock();
}

bool EraseIniSection(std::string_view section, TMemIniFile* ini) {
  if (ini == nullptr) return false;
  ini->EraseSection(section);
  return SaveIniFile(*ini);
}

bool SaveIniFile(TMemIniFile& ini) {
  if (!ini.Modified()) return true;
  try {
    ini.UpdateFile();
    return true;
  } catch (const EIniFileError& error) {
    // Without this the object would stay modified, and the next save of the shared file would
    // write a change already reported as failed.
    ini.Revert();
    ++SaveFailuresOfThread();
    std::fprintf(stderr, "KyEngine: settings not saved: %s\n", error.what());
    return false;
  }
}

IniSaveWatch::IniSaveWatch() : failuresAtStart_(SaveFailuresOfThread()) {}

// Comparing counts instead of clearing them lets watches nest: one begun at 2 and one begun at 3
// both notice the failure that makes it 4.
bool IniSaveWatch::AllSaved() const { return SaveFailuresOfThread() == failuresAtStart_; }

bool WithListenerIniFile(std::string_view name, bool write, const std::function<void(TMemIniFile&)>& f) {
  try {
    IniFileHandle ini(name, "1");
    if (ini.get() == nullptr) return false;
    f(*ini);
    return !write || SaveIniFile(*ini);
  } catch (const std::exception&) {
    return false;
  }
}

void FreeIniFiles() {
  std::lock_guard<std::recursive_mutex> guard(IniFileLock());
  // Pointers from GetIniFile dangle after this, so nobody may still be using one.
  auto& cache = IniFileCache();
  while (!cache.empty()) cache.pop_back();
}

}  // namespace ky
