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

// What may be served as a page: a regular file (also through a link) of
// at most kMaxPageFileSize bytes, never a folder, a pipe (whose read would
// wait), a device or a file of the kernel's own file systems. What may be
// set as one: a page, or a path that names no file yet (the built-in page
// goes out until it is made).
TEST(LocalAnswerPages, OnlyRegularFilesArePages) {
  char folder[] = "/tmp/ky_pages_XXXXXX";
  ASSERT_NE(::mkdtemp(folder), nullptr);
  const std::string dir = folder;
  // A page anyone may read (OwnFilesTest tells the modes apart).
  ASSERT_EQ(::chmod(folder, 0755), 0);
  std::ofstream(dir + "/page.htm") << "<p>own</p>";
  ASSERT_EQ(::chmod((dir + "/page.htm").c_str(), 0644), 0);
  std::filesystem::create_symlink(dir + "/page.htm", dir + "/link.htm");
  std::filesystem::create_symlink(dir + "/gone.htm", dir + "/dangling.htm");
  ASSERT_EQ(::mkfifo((dir + "/pipe.htm").c_str(), 0600), 0);
  struct Case {
    std::string path;
    bool page, settable;
  } cases[] = {
      {dir + "/page.htm", true, true},
      {dir + "/link.htm", true, true},
      {dir, false, false},
      {dir + "/pipe.htm", false, false},
      {"/dev/null", false, false},
      {"/proc/self/environ", false, false},
      {"/proc/self/status", false, false},
      {"/sys/kernel/mm/transparent_hugepage/enabled", false, false},
      {"", false, true},
      {dir + "/missing.htm", false, true},
      {dir + "/missing/page.htm", false, true},
      {dir + "/page.htm/page.htm", false, true},
      {dir + "/dangling.htm", false, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsPageFile(c.path), c.page) << c.path;
    EXPECT_EQ(IsSettablePagePath(c.path), c.settable) << c.path;
    std::string page = "untouched", type;
    EXPECT_EQ(ReadPageFile(c.path, page, type), c.page) << c.path;
    if (c.page) {
      EXPECT_EQ(page, "<p>own</p>");
      EXPECT_EQ(type, "text/html");
    } else {
      EXPECT_EQ(page, "untouched") << c.path;
    }
  }

  // Each answer reads its page whole: a larger file is no page.
  const std::string big = dir + "/big.htm";
  std::ofstream(big) << "";
  ASSERT_EQ(::chmod(big.c_str(), 0644), 0);
  for (const int64_t size : {kMaxPageFileSize, kMaxPageFileSize + 1}) {
    ASSERT_EQ(::truncate(big.c_str(), size), 0);
    const bool fits = size <= kMaxPageFileSize;
    EXPECT_EQ(IsPageFile(big), fits) << size;
    EXPECT_EQ(IsSettablePagePath(big), fits) << size;
    std::string page, type;
    EXPECT_EQ(ReadPageFile(big, page, type), fits) << size;
    EXPECT_EQ(page.size(), fits ? static_cast<size_t>(size) : 0u) << size;
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace ky
