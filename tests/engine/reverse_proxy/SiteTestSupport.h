// A fresh data folder per test (FolderTest); optionally the fixture site "Shop" copied in.
#pragma once

#include <filesystem>
#include <string>

#include "engine/settings/IniFileCache.h"
#include "tests/support/FolderTest.h"

namespace ky::test {

inline const char* kFixtureFile = "Ky - Shop - 1.ini";

class SiteFolderTest : public FolderTest {
 protected:
  static std::string FixturePath() {
    return std::string(KY_SOURCE_DIR) + "/tests/engine/reverse_proxy/fixtures/" + kFixtureFile;
  }
  void CopyFixture() {
    std::filesystem::copy_file(FixturePath(), folder_ + kFixtureFile);
  }
  // Drops the cached ini objects, so the next load reads the disk.
  static void ForgetCachedFiles() { FreeIniFiles(); }
};

}  // namespace ky::test
