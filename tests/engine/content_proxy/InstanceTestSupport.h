// A fresh data folder per test (FolderTest); optionally the fixture instance "Office" copied in.
#pragma once

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "engine/content_proxy/ContentProxyPermissions.h"
#include "engine/settings/IniFileCache.h"
#include "tests/support/FolderTest.h"

namespace ky::test {

inline const char* kOfficeFile = "Ky - Office - 1.ini";

class InstanceFolderTest : public FolderTest {
 protected:
  static std::string FixturePath() {
    return std::string(KY_SOURCE_DIR) + "/tests/engine/content_proxy/fixtures/" + kOfficeFile;
  }
  void CopyFixture() { std::filesystem::copy_file(FixturePath(), folder_ + kOfficeFile); }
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

};

}  // namespace ky::test
