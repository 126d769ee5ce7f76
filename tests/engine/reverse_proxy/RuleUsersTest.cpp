// A rule's users: look-ups, administration, import and export texts.
#include <gtest/gtest.h>

#include "engine/reverse_proxy/ReverseProxyURLPermissions.h"

namespace ky::test {
namespace {

// Works on a rule's Users(), an ordered list of names and passwords filled by Add(), by Import()
// from text lines or by SetStored() from the saved form. Names are looked up without regard to
// case and the first hit decides, while passwords must match exactly. Export() writes plain lines
// that follow the import layout, and Stored() writes the scrambled form that SetStored() reads
// back.
TEST(RuleUsersTest, FirstEntryOfANameDecidesAndPasswordsCompareExactly) {
  ReverseProxyURLPermissions rule("Site", "http://a.test/");
  std::string message;
  // Import accepts names that differ only in case, which Add() refuses, so the second entry is
  // listed but can never log in.
  ASSERT_TRUE(rule.Users().Import("Ann first\r\nANN second\r\n", message));
  EXPECT_TRUE(rule.Users().Check("ann", "first"));
  EXPECT_FALSE(rule.Users().Check("ANN", "second"));
  EXPECT_FALSE(rule.Users().Check("ann", "FIRST"));
  EXPECT_FALSE(rule.Users().Check("ann", "firs"));
  EXPECT_FALSE(rule.Users().Check("ann", "first "));
  // The look-up of an unknown name yields an empty password, which must not pass as a match for an
  // empty one.
  EXPECT_FALSE(rule.Users().Check("nobody", ""));
  EXPECT_EQ(rule.Users().Password("aNN"), "first");
  EXPECT_EQ(rule.Users().Password("nobody"), "");
  EXPECT_TRUE(rule.Users().Exists("ann"));
  EXPECT_EQ(rule.Users().Names(), "Ann,ANN");
}

TEST(RuleUsersTest, AdministrationOperations) {
  ReverseProxyURLPermissions rule("Site", "http://a.test/");
  EXPECT_TRUE(rule.Users().Add("Bob", "pw"));
  EXPECT_FALSE(rule.Users().Add("BOB", "other"));
  EXPECT_FALSE(rule.Users().Add("", "pw"));
  // A star separates name from password in the stored form, so a name holding one could not be
  // read back.
  EXPECT_FALSE(rule.Users().Add("a*b", "pw"));
  EXPECT_TRUE(rule.Users().Check("bob", "pw"));

  EXPECT_TRUE(rule.Users().SetPassword("BOB", "new"));
  EXPECT_EQ(rule.Users().Names(), "BOB");  // the entry takes the name as given
  EXPECT_TRUE(rule.Users().Check("bob", "new"));
  EXPECT_FALSE(rule.Users().SetPassword("nobody", "x"));
  EXPECT_FALSE(rule.Users().SetPassword("", "x"));

  EXPECT_TRUE(rule.Users().Remove("bob"));
  EXPECT_FALSE(rule.Users().Remove("bob"));
  EXPECT_FALSE(rule.Users().Check("", ""));
}

TEST(RuleUsersTest, ImportLines) {
  ReverseProxyURLPermissions rule("Site", "http://a.test/");
  std::string message;
  // Blank inside the password kept; no blank: password = name; empty lines
  // skipped; CR, LF and CR LF all end lines.
  ASSERT_TRUE(rule.Users().Import("carl pass word\rdora\n\r\n\nemil x\r\n", message));
  EXPECT_EQ(message, "");
  EXPECT_EQ(rule.Users().Export(), "carl pass word\r\ndora dora\r\nemil x\r\n");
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
    ASSERT_TRUE(rule.Users().Add("kept", "pw"));
    std::string message;
    EXPECT_FALSE(rule.Users().Import(c.text, message)) << c.text;
    EXPECT_EQ(message, std::string("Username cannot include \"-*/. (space)\". Error in line: ") + c.line);
    EXPECT_EQ(rule.Users().Export(), "kept pw\r\n");
  }
}

TEST(RuleUsersTest, StoredFormScramblesPasswordsAndReadsBack) {
  ReverseProxyURLPermissions rule("Site", "http://a.test/");
  EXPECT_EQ(rule.Users().Export(), "");
  EXPECT_EQ(rule.Users().Stored(), "");
  rule.Users().Add("ann", "ab");
  rule.Users().Add("bo b", "x,y");
  const std::string data = rule.Users().Stored();
  // Each password byte is inverted: 'a' 0x61 becomes 0x9e. The comma in "x,y" turns into 0xd3 and
  // so cannot split the list, and the entry with a blank in its name is quoted.
  EXPECT_EQ(data, "ann*\x9e\x9d,\"bo b*\x87\xd3\x86\"");
  ReverseProxyURLPermissions copy("Site", "http://a.test/");
  copy.Users().SetStored(data);
  EXPECT_EQ(*copy.Users().Get(), *rule.Users().Get());
  // Entries a client could never log in with are not loaded.
  copy.Users().SetStored(std::string("*\x9e,ok*\x9e"));
  // Loading replaces the whole list, so the users read in before are gone too.
  EXPECT_EQ(copy.Users().Names(), "ok");
}

TEST(RuleUsersTest, LargeImport) {
  ReverseProxyURLPermissions rule("Site", "http://a.test/");
  std::string text;
  for (int i = 0; i < 100000; ++i) text += "user" + std::to_string(i) + " pw" + std::to_string(i) + "\n";
  std::string message;
  ASSERT_TRUE(rule.Users().Import(text, message));
  // The last line was imported as "user99999", so this finds it at the far end of the list and
  // across a change of case.
  EXPECT_TRUE(rule.Users().Check("USER99999", "pw99999"));
}

}  // namespace
}  // namespace ky::test
