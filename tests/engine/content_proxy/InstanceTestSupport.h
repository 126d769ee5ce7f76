// A fresh data folder per test, set as the program folder, with the ini
// cache emptied before and after; optionally the Windows-written fixture
// instance "Office" copied in.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "engine/content_proxy/ContentProxyPermissions.h"
#include "engine/core/IniFileCache.h"
#include "platform/ProgramFolder.h"

namespace ky::test {

inline const char* kOfficeFile = "Ky - Office - 1.ini";

class InstanceFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/ky_cproxy_XXXXXX";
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
    return std::string(KY_SOURCE_DIR) + "/tests/engine/content_proxy/fixtures/" + kOfficeFile;
  }
  void CopyFixture() { std::filesystem::copy_file(FixturePath(), folder_ + kOfficeFile); }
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
  // A new instance object loaded from the disk (the cached files dropped).
  static std::unique_ptr<ContentProxyPermissions> LoadInstance(const std::string& name) {
    FreeIniFiles();
    auto instance = std::make_unique<ContentProxyPermissions>(name);
    instance->LoadAll();
    return instance;
  }
  // Runs a Python script with the given file as its argument; answers its
  // standard output.
  static std::string RunPython(const std::string& script, const std::string& argument) {
    const std::string command = "python3 -c '" + script + "' '" + argument + "' 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return "popen failed";
    std::string output;
    char buffer[512];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    ::pclose(pipe);
    return output;
  }

  std::string folder_;
};

}  // namespace ky::test
