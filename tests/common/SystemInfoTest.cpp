/*
 * Checks the system name against the running kernel, the parsing of os-release text from fixed
 * samples, and the error message captured from stderr.
 */
#include "common/SystemInfo.h"

#include <gtest/gtest.h>

#include <sys/utsname.h>

namespace ky {
namespace {

TEST(SystemInfo, VersionNameNamesTheKernel) {
  const std::string name = GetSystemVersionName();
  struct utsname uts {};
  ASSERT_EQ(::uname(&uts), 0);
  EXPECT_NE(name.find(std::string(uts.sysname) + " " + uts.release), std::string::npos) << name;
}

// The key has to start its line, so a commented-out line and XPRETTY_NAME give no name. Quotes of
// either kind are stripped, and backslash escapes inside double quotes are undone.
TEST(SystemInfo, OsReleasePrettyName) {
  struct Case {
    std::string text;
    std::string name;
  } cases[] = {
      {"NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nID=debian\n",
       "Debian GNU/Linux 12 (bookworm)"},
      {"PRETTY_NAME=Plain\r\n", "Plain"},
      {"PRETTY_NAME='Single \"q\"'", "Single \"q\""},
      {"PRETTY_NAME=\"Say \\\"hi\\\" \\\\ \\$x\"", "Say \"hi\" \\ $x"},
      {"#PRETTY_NAME=\"no\"\nXPRETTY_NAME=no\n", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(OsReleasePrettyName(c.text), c.name) << c.text;
}

TEST(SystemInfo, ErrorBoxIsOneLineOnStderr) {
  testing::internal::CaptureStderr();
  // \r and \n each become one blank, hence the two blanks in the expected line.
  ShowErrorBox("Cannot listen on port 8080\r\nsecond line");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Brantlow Ky Proxy Server 3.0 Error: Cannot listen on port 8080  second line\n");
}

}  // namespace
}  // namespace ky
