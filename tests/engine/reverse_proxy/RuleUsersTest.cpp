// A rule's users: look-ups, administration, import and export texts.
#include <gtest/gtest.h>

#include "engine/reverse_proxy/ReverseProxyURLPermissions.h"

namespace ky::test {
namespace {

TEST(RuleUsersTest, FirstEntryOfANameDecidesAndPasswordsCompareExactly) {
  ReverseProxyURLPermissions rule("Site", "http://a.test/");
  std::string message;
  ASSERT_TRUE(rule.ImportUsers("Ann first\r\nANN second\r\n", message));
  EXPECT_TRUE(rule.CheckUser("ann", "first"));
  EXPECT_FALSE(rule.CheckUser("ANN", "second"));
  EXPECT_FALSE(rule.CheckUser("ann", "FIRST"));
  EXPECT_FALSE(rule.CheckUser("ann", "firs"));
  EXPECT_FALSE(rule.CheckUser("ann", "first "));
  EXPECT_FALSE(rule.CheckUser("nobody", ""));
  EXPECT_EQ(rule.GetUserPassword("aNN"), "first");
  EXPECT_EQ(rule.GetUserPassword("nobody"), "");
  EXPECT_TRUE(rule.AuthUserExists("ann"));
  EXPECT_EQ(rule.GetAuthUserList(), "Ann,ANN");
}

TEST(RuleUsersTest, AdministrationOperations) {
  ReverseProxyURLPermissions rule("Site", "http://a.test/");
  EXPECT_TRUE(rule.AddAuthUser("Bob", "pw"));
  EXPECT_FALSE(rule.AddAuthUser("BOB", "other"));
  EXPECT_FALSE(rule.AddAuthUser("", "pw"));
  EXPECT_FALSE(rule.AddAuthUser("a*b", "pw"));
  EXPECT_TRUE(rule.CheckUser("bob", "pw"));

  EXPECT_TRUE(rule.SetAuthUserPassword("BOB", "new"));
  EXPECT_EQ(rule.GetAuthUserList(), "BOB");  // the entry takes the name as given
  EXPECT_TRUE(rule.CheckUser("bob", "new"));
  EXPECT_FALSE(rule.SetAuthUserPassword("nobody", "x"));
  EXPECT_FALSE(rule.SetAuthUserPassword("", "x"));

  EXPECT_TRUE(rule.RemoveAuthUser("bob"));
  EXPECT_FALSE(rule.RemoveAuthUser("bob"));
  EXPECT_FALSE(rule.CheckUser("", ""));
}

TEST(RuleUsersTest, ImportLines) {
  ReverseProxyURLPermissions rule("Site", "http://a.test/");
  std::string message;
  // Blank inside the password kept; no blank: password = name; empty lines
  // skipped; CR, LF and CR LF all end lines.
  ASSERT_TRUE(rule.ImportUsers("carl pass word\rdora\n\r\n\nemil x\r\n", message));
  EXPECT_EQ(message, "");
  EXPECT_EQ(rule.ExportUsers(), "carl pass word\r\ndora dora\r\nemil x\r\n");
}

TEST(RuleUsersTest, ImportRefusesBadNamesAndChangesNothing) {
  const struct {
    const char* text;
    const char* line;
  } cases[] = {
      {"a 1\r\nb 2\r\nc.d 3\r\n", "3"},
      {"a-b 1\r\n", "1"},
      {"ok 1\r\n\r\nx/y 2\r\n", "3"},  // skipped lines still count
      {"a*b 1\r\n", "1"},
      {" password-only\r\n", "1"},  // empty name
  };
  for (const auto& c : cases) {
    ReverseProxyURLPermissions rule("Site", "http://a.test/");
    ASSERT_TRUE(rule.AddAuthUser("kept", "pw"));
    std::string message;
    EXPECT_FALSE(rule.ImportUsers(c.text, message)) << c.text;
    EXPECT_EQ(message, std::string("Username cannot include \"-*/. (space)\". Error in line: ") + c.line);
    EXPECT_EQ(rule.ExportUsers(), "kept pw\r\n");
  }
}

TEST(RuleUsersTest, StoredFormScramblesPasswordsAndReadsBack) {
  ReverseProxyURLPermissions rule("Site", "http://a.test/");
  EXPECT_EQ(rule.ExportUsers(), "");
  EXPECT_EQ(rule.GetAuthUserData(), "");
  rule.AddAuthUser("ann", "ab");
  rule.AddAuthUser("bo b", "x,y");
  const std::string data = rule.GetAuthUserData();
  EXPECT_EQ(data, "ann*\x9e\x9d,\"bo b*\x87\xd3\x86\"");
  ReverseProxyURLPermissions copy("Site", "http://a.test/");
  copy.SetAuthUserData(data);
  EXPECT_EQ(*copy.AuthUsersSnapshot(), *rule.AuthUsersSnapshot());
  // Entries a client could never log in with are not loaded.
  copy.SetAuthUserData(std::string("*\x9e,ok*\x9e"));
  EXPECT_EQ(copy.GetAuthUserList(), "ok");
}

TEST(RuleUsersTest, LargeImport) {
  ReverseProxyURLPermissions rule("Site", "http://a.test/");
  std::string text;
  for (int i = 0; i < 100000; ++i) text += "user" + std::to_string(i) + " pw" + std::to_string(i) + "\n";
  std::string message;
  ASSERT_TRUE(rule.ImportUsers(text, message));
  EXPECT_TRUE(rule.CheckUser("USER99999", "pw99999"));
}

}  // namespace
}  // namespace ky::test
