#include "engine/settings/IniFileCache.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "platform/ProgramFolder.h"
#include "tests/support/FolderTest.h"

namespace ky {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class IniFileCacheTest : public test::FolderTest {};

// Another thread that takes and leaves the ini lock; tells whether it got
// through within a bound while this thread holds (or does not hold) the lock.
class Contender {
 public:
  Contender()
      : thread_([this] {
          TMemIniFile* ini = GetIniFile("Default", "1");
          ReleaseIniFile(ini);
          done_.set_value();
        }),
        future_(done_.get_future()) {}
  ~Contender() { thread_.join(); }
  bool GotThrough(std::chrono::milliseconds wait) { return future_.wait_for(wait) == std::future_status::ready; }

 private:
  std::promise<void> done_;
  std::thread thread_;
  std::future<void> future_;
};

TEST_F(IniFileCacheTest, FileNameTable) {
  struct Case {
    const char* name;
    const char* part;
    const char* file;
  } cases[] = {
      {"Default", "1", "Ky.ini"},           {"default", "x", "Ky.ini"},
      {"DEFAULT", "1", "Ky.ini"},           {"Site", "default", "Ky - Site.ini"},
      {"Site", "DEFAULT", "Ky - Site.ini"}, {"Site", "a*b", "Ky - Site - a_b.ini"},
      {"S*te", "1", "Ky - S*te - 1.ini"},   {"Intranet Site", "1", "Ky - Intranet Site - 1.ini"},
      {"caf\xC3\xA9", "1", "Ky - caf\xC3\xA9 - 1.ini"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IniFileNameFor(c.name, c.part), c.file) << c.name << "/" << c.part;
    TMemIniFile* ini = GetIniFile(c.name, c.part);
    EXPECT_EQ(ini->FileName(), folder_ + c.file);
    ReleaseIniFile(ini);
  }
}

TEST_F(IniFileCacheTest, OneObjectPerFileWhateverTheCase) {
  TMemIniFile* a = GetIniFile("default", "x");
  TMemIniFile* b = GetIniFile("DEFAULT", "1");
  TMemIniFile* c = GetIniFile("Site", "1");
  TMemIniFile* d = GetIniFile("SITE", "1");
  EXPECT_EQ(a, b);
  EXPECT_EQ(c, d);
  EXPECT_NE(a, c);
  // The engine and the site named "Default" share Ky.ini: each sees the other's keys.
  a->WriteString("ServerData", "CacheSize", "64");
  EXPECT_EQ(b->ReadString("serverdata", "cachesize", ""), "64");
  for (TMemIniFile* ini : {d, c, b, a}) ReleaseIniFile(ini);
}

TEST_F(IniFileCacheTest, LockIsRecursiveAndHeldUntilTheLastRelease) {
  TMemIniFile* first = GetIniFile("Site", "1");
  TMemIniFile* second = GetIniFile("Other", "1");
  ReleaseIniFile(second);
  ReleaseIniFile(nullptr);  // leaves nothing
  Contender other;
  EXPECT_FALSE(other.GotThrough(150ms));
  ReleaseIniFile(first);
  EXPECT_TRUE(other.GotThrough(5s));
}

TEST_F(IniFileCacheTest, HandleReleasesAtScopeEnd) {
  {
    IniFileHandle ini("Site", "1");
    ini->WriteString("S", "k", "v");
    EXPECT_EQ(ini.get(), GetIniFile("site", "1"));
    ReleaseIniFile(ini.get());
  }
  Contender other;
  EXPECT_TRUE(other.GotThrough(5s));
}

TEST_F(IniFileCacheTest, RefusedNamesThrowAndLeaveTheLock) {
  const std::string names[] = {"a/b", "a\\b", "a\nb", std::string("a\0b", 3), ".", "..", "tab\there", "del\x7f",
                               "", " ", " a", "a "};
  for (const auto& name : names) {
    EXPECT_THROW(GetIniFile(name, "1"), std::invalid_argument) << name;
    EXPECT_THROW(GetIniFile("Site", name), std::invalid_argument) << name;
  }
  Contender other;  // every failure left the lock
  EXPECT_TRUE(other.GotThrough(5s));
}

TEST_F(IniFileCacheTest, UnreadableFilePassesTheErrorOnAndCachesNothing) {
  fs::create_directory(folder_ + "Ky - Broken - 1.ini");
  EXPECT_THROW(GetIniFile("Broken", "1"), EIniFileError);
  {
    Contender other;  // the lock was left once
    EXPECT_TRUE(other.GotThrough(5s));
  }
  // No empty object took the file's place: the next call fails again.
  EXPECT_THROW(GetIniFile("Broken", "1"), EIniFileError);
  fs::remove(folder_ + "Ky - Broken - 1.ini");
  TMemIniFile* ini = GetIniFile("Broken", "1");
  EXPECT_TRUE(ini->ReadSections().empty());
  ReleaseIniFile(ini);
}

TEST_F(IniFileCacheTest, UnsavedKeysLiveInMemoryOnlyUntilFreed) {
  TMemIniFile* ini = GetIniFile("Site", "1");
  ini->WriteString("S", "saved", "1");
  ini->UpdateFile();
  ini->WriteString("S", "unsaved", "2");
  ReleaseIniFile(ini);

  ini = GetIniFile("Site", "1");  // the next caller sees the unsaved key
  EXPECT_EQ(ini->ReadString("S", "unsaved", ""), "2");
  ReleaseIniFile(ini);
  EXPECT_EQ(ReadFile("Ky - Site - 1.ini"), "[S]\r\nsaved=1\r\n\r\n");

  FreeIniFiles();  // shutdown: nothing is written
  EXPECT_EQ(ReadFile("Ky - Site - 1.ini"), "[S]\r\nsaved=1\r\n\r\n");
  ini = GetIniFile("Site", "1");  // a new object reads the file again
  EXPECT_EQ(ini->ReadString("S", "saved", ""), "1");
  EXPECT_FALSE(ini->ValueExists("S", "unsaved"));
  ReleaseIniFile(ini);
}

TEST_F(IniFileCacheTest, EraseIniSectionWritesAtOnce) {
  TMemIniFile* ini = GetIniFile("Default", "1");
  ini->WriteString("Keep", "k", "1");
  ini->WriteString("Gone", "k", "2");
  EraseIniSection("gone", ini);
  EraseIniSection("Keep", nullptr);  // no object: nothing happens
  EXPECT_EQ(ReadFile("Ky.ini"), "[Keep]\r\nk=1\r\n\r\n");
  EXPECT_FALSE(ini->Modified());
  ReleaseIniFile(ini);
}

TEST_F(IniFileCacheTest, FailedSaveIsLoggedSeenAndTakesTheChangeBack) {
  TMemIniFile* ini = GetIniFile("Site", "1");
  ini->WriteString("S", "kept", "1");
  EXPECT_TRUE(SaveIniFile(*ini));
  IniSaveWatch watch;
  EXPECT_TRUE(SaveIniFile(*ini));  // nothing changed, nothing to write
  EXPECT_TRUE(watch.AllSaved());

  // A folder in the file's place: the rename fails as a full disk would.
  const std::string path = folder_ + "Ky - Site - 1.ini";
  fs::remove(path);
  fs::create_directories(path + "/inner");
  ini->WriteString("S", "refused", "2");
  ini->WriteString("S", "kept", "changed");
  testing::internal::CaptureStderr();
  EXPECT_FALSE(SaveIniFile(*ini));
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find(path), std::string::npos) << log;
  EXPECT_FALSE(watch.AllSaved());
  // Memory holds what the file held: a later save of another key cannot
  // store the refused change.
  EXPECT_FALSE(ini->ValueExists("S", "refused"));
  EXPECT_EQ(ini->ReadString("S", "kept", ""), "1");
  EXPECT_FALSE(ini->Modified());
  ReleaseIniFile(ini);

  IniSaveWatch later;
  EXPECT_TRUE(later.AllSaved());
  std::thread([&] { EXPECT_TRUE(IniSaveWatch().AllSaved()); }).join();
}

}  // namespace
}  // namespace ky
