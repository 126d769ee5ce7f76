// A fresh data folder per test, set as the program folder, with the ini
// cache emptied before and after; files in it written and read whole.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "engine/settings/IniFileCache.h"
#include "platform/ProgramFolder.h"

namespace ky::test {

class FolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/ky_data_XXXXXX";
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

  void WriteFile(const std::string& name, const std::string& text) const {
    std::ofstream out(folder_ + name, std::ios::binary);
    out << text;
  }
  std::string ReadFile(const std::string& name) const {
    std::ifstream in(folder_ + name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  std::string folder_;
};

}  // namespace ky::test
