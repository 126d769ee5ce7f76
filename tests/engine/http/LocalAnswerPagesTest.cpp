#include "engine/http/LocalAnswerPages.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace ky {
namespace {

// What may be served as a page: a regular file (also through a link),
// never a folder, a pipe (whose read would wait), a device or a file of
// the kernel's own file systems.
TEST(LocalAnswerPages, OnlyRegularFilesArePages) {
  char folder[] = "/tmp/ky_pages_XXXXXX";
  ASSERT_NE(::mkdtemp(folder), nullptr);
  const std::string dir = folder;
  // A page anyone may read (OwnFilesTest tells the modes apart).
  ASSERT_EQ(::chmod(folder, 0755), 0);
  std::ofstream(dir + "/page.htm") << "<p>own</p>";
  ASSERT_EQ(::chmod((dir + "/page.htm").c_str(), 0644), 0);
  std::filesystem::create_symlink(dir + "/page.htm", dir + "/link.htm");
  ASSERT_EQ(::mkfifo((dir + "/pipe.htm").c_str(), 0600), 0);
  struct Case {
    std::string path;
    bool page;
  } cases[] = {
      {dir + "/page.htm", true},        {dir + "/link.htm", true},
      {dir, false},                     {dir + "/pipe.htm", false},
      {dir + "/missing.htm", false},    {"", false},
      {"/dev/null", false},             {"/proc/self/environ", false},
      {"/proc/self/status", false},     {"/sys/kernel/mm/transparent_hugepage/enabled", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsPageFile(c.path), c.page) << c.path;
    std::string page = "untouched", type;
    EXPECT_EQ(ReadPageFile(c.path, page, type), c.page) << c.path;
    if (c.page) {
      EXPECT_EQ(page, "<p>own</p>");
      EXPECT_EQ(type, "text/html");
    } else {
      EXPECT_EQ(page, "untouched") << c.path;
    }
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace ky
