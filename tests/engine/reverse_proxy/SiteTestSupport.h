// A fresh data folder per test, set as the program folder, with the ini
// cache emptied before and after; optionally the Windows-written fixture
// site "Shop" copied in.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "engine/core/IniFileCache.h"
#include "platform/ProgramFolder.h"

namespace ky::test {

inline const char* kFixtureFile = "Ky - Shop - 1.ini";

class SiteFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/ky_site_XXXXXX";
    folder_ = ::mkdtemp(pattern);
    folder_ += "/";
    SetProgramFolder(folder_);
    FreeIniFiles();
  }
  void TearDown() override {
    FreeIniFiles();
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }

  static std::string FixturePath() {
    return std::string(KY_SOURCE_DIR) + "/tests/engine/reverse_proxy/fixtures/" + kFixtureFile;
  }
  void CopyFixture() {
    std::filesystem::copy_file(FixturePath(), folder_ + kFixtureFile);
  }
  void WriteFile(const std::string& name, const std::string& text) {
    std::ofstream out(folder_ + name, std::ios::binary);
    out << text;
  }
  std::string ReadFile(const std::string& name) const {
    std::ifstream in(folder_ + name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Drops the cached ini objects, so the next load reads the disk.
  static void ForgetCachedFiles() { FreeIniFiles(); }

  std::string folder_;
};

}  // namespace ky::test
