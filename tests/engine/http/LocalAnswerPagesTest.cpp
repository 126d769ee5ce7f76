#include "engine/http/LocalAnswerPages.h"

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace ky {
namespace {

// What may be served as a page: a regular file (also through a link) of
// at most kMaxPageFileSize bytes, never a folder, a pipe (whose read would
// wait), a device or a file of the kernel's own file systems. What may be
// set as one: a page, or a path that names no file yet (the built-in page
// goes out until it is made). A pipe or a device is never opened to find
// out, not even through a link: opening one acts on it. The kernel reports
// every open of the pipe and of a device node made here (inotify).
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
  ASSERT_EQ(::mkfifo((dir + "/pipe.htm").c_str(), 0644), 0);
  std::filesystem::create_symlink(dir + "/pipe.htm", dir + "/to-pipe.htm");
  std::filesystem::create_symlink("/dev/null", dir + "/to-null.htm");
  std::filesystem::create_symlink(dir, dir + "/to-folder.htm");
  // A device of our own (as root): /dev/null is opened by everyone.
  const bool device = ::mknod((dir + "/null.htm").c_str(), S_IFCHR | 0644, ::makedev(1, 3)) == 0;
  std::filesystem::create_symlink(dir + "/null.htm", dir + "/to-device.htm");
  const int opens = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(opens, 0);
  ASSERT_GE(::inotify_add_watch(opens, (dir + "/pipe.htm").c_str(), IN_OPEN | IN_CLOSE), 0);
  if (device) {
    ASSERT_GE(::inotify_add_watch(opens, (dir + "/null.htm").c_str(), IN_OPEN | IN_CLOSE), 0);
  }
  struct Case {
    std::string path;
    bool page, settable;
  } cases[] = {
      {dir + "/page.htm", true, true},
      {dir + "/link.htm", true, true},
      {dir, false, false},
      {dir + "/to-folder.htm", false, false},
      {dir + "/pipe.htm", false, false},
      {dir + "/to-pipe.htm", false, false},
      {"/dev/null", false, false},
      {dir + "/to-null.htm", false, false},
      {"/proc/self/environ", false, false},
      {"/proc/self/status", false, false},
      {"/sys/kernel/mm/transparent_hugepage/enabled", false, false},
      {"", false, true},
      {dir + "/missing.htm", false, true},
      {dir + "/missing/page.htm", false, true},
      {dir + "/page.htm/page.htm", false, true},
      {dir + "/dangling.htm", false, true},
  };
  std::vector<Case> table(std::begin(cases), std::end(cases));
  if (device) {
    table.push_back({dir + "/null.htm", false, false});
    table.push_back({dir + "/to-device.htm", false, false});
  }
  for (const Case& c : table) {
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
  char events[4096];
  EXPECT_EQ(::read(opens, events, sizeof events), -1) << "the pipe or the device was opened";
  ::close(opens);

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
