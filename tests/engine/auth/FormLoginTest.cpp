// The HTML-form login's pieces: its path, the posted fields, the return
// path, the cookie line and the token store.
#include "engine/auth/FormLogin.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace ky {
namespace {

// Types 5 and 6 have a login form. The name is matched with case, and what follows its first
// occurrence decides: in "/HTMLAuthLogin.do/HTMLAuthLogin.do" more text follows, so the answer is
// false although the path ends in the name.
TEST(FormLogin, LoginPathOnlyForFormTypesAndOnlyAtTheEnd) {
  const std::tuple<int, const char*, bool> cases[] = {
      {5, "/HTMLAuthLogin.do", true},
      {6, "/private/HTMLAuthLogin.do", true},
      {5, "/HTMLAuthLogin.do/", false},
      {5, "/HTMLAuthLogin.dox", false},
      {5, "/HTMLAuthLogin.do/HTMLAuthLogin.do", false},  // the first one counts
      {5, "/htmlauthlogin.do", false},
      {4, "/HTMLAuthLogin.do", false},
      {0, "/HTMLAuthLogin.do", false},
      {6, "", false},
  };
  for (const auto& [type, path, login] : cases) EXPECT_EQ(IsLoginFormPath(type, path), login) << type << path;
}

TEST(FormLogin, FieldsAreUrlDecoded) {
  // Field names match in any case, the first of two equal names wins, and a missing field or one
  // without "=" reads as empty. A "%" without two hex digits after it stays as it is. The literal
  // after \xa9 is split because "ce" would otherwise be read as part of the hex escape.
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"Username=alice&Password=secret", "alice", "secret"},
      {"Password=p%26w%3D1+2&Username=al%C3%A9ce", "al\xc3\xa9" "ce", "p&w=1 2"},
      {"username=a&password=b", "a", "b"},
      {"Username=first&Username=second&Password=", "first", ""},
      {"Username=a%2", "a%2", ""},
      {"Username=a%zz&Password=%", "a%zz", "%"},
      {"Other=1", "", ""},
      {"", "", ""},
      {"Username&Password=x", "", "x"},
  };
  for (const auto& [body, user, password] : cases) {
    const LoginFormFields fields = ParseLoginForm(body);
    EXPECT_EQ(fields.user, user) << body;
    EXPECT_EQ(fields.password, password) << body;
  }
}

TEST(FormLogin, ReturnPathStaysLocal) {
  // The checks must see the decoded text, or "%2F%2F" would pass as a local path. Browsers read
  // "//" and "/\" as the start of another host, and a decoded CR LF would end the header line
  // early. What is refused becomes "/".
  const std::pair<const char*, const char*> cases[] = {
      {"/private/", "/private/"},
      {"/a/b?c=d", "/a/b?c=d"},
      {"%2Fprivate%2Fx", "/private/x"},
      {"//evil.test/", "/"},
      {"%2F%2Fevil.test", "/"},
      {"/\\evil.test", "/"},
      {"https://evil.test/", "/"},
      {"", "/"},
      {"private", "/"},
      {"/a%0d%0aSet-Cookie:x", "/"},
      // a path's own "+" stays; blanks and bytes above 0x7E go out encoded
      {"/c++/a%20b", "/c++/a%20b"},
      {"/a b/caf%C3%A9", "/a%20b/caf%C3%A9"},
  };
  for (const auto& [query, path] : cases) EXPECT_EQ(LoginReturnPath(query), path) << query;
}

TEST(FormLogin, CookieLineIsHttpOnlyLaxAndSecureOnHttps) {
  EXPECT_EQ(LoginCookieLine("abc", "/private/", false),
            "Set-Cookie: KyRPAuthLogin=abc; Path=/private/; Max-Age=3600; HttpOnly; SameSite=Lax\r\n");
  EXPECT_EQ(LoginCookieLine("abc", "", true),
            "Set-Cookie: KyRPAuthLogin=abc; Path=/; Max-Age=3600; HttpOnly; SameSite=Lax; Secure\r\n");
}

TEST(FormLogin, TokensAreRandomBoundToTheirRuleExpireAfterAnHourAndAreBounded) {
  constexpr std::string_view kRule = "5 http://www.example.test/private/";
  FormLoginTokens tokens(3);
  std::set<std::string> seen;
  for (int i = 0; i < 3; ++i) seen.insert(tokens.Issue("user" + std::to_string(i), kRule, 100));
  // The set drops duplicates, so three entries mean three different tokens.
  EXPECT_EQ(seen.size(), 3u);
  for (const std::string& token : seen) {
    EXPECT_EQ(token.size(), 64u);
    EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
  }
  // A fourth token in a store for three pushes one out, so the size stays 3.
  const std::string first = tokens.Issue("alice", kRule, 100);
  EXPECT_EQ(tokens.Size(), 3u);
  EXPECT_EQ(tokens.Find(first, kRule, 100 + kLoginTokenLifetime - 1), "alice");
  // Another rule, or the same rule asking the host's accounts, does not take it.
  EXPECT_FALSE(tokens.Find(first, "5 http://www.example.test/admin/", 100));
  // The rule text starts with its type, so 5 and 6 differ even for the same URL.
  EXPECT_FALSE(tokens.Find(first, "6 http://www.example.test/private/", 100));
  // The last valid second is lifetime - 1. At the lifetime itself the lookup fails and also
  // removes the token, which takes the size from 3 to 2.
  EXPECT_FALSE(tokens.Find(first, kRule, 100 + kLoginTokenLifetime));
  EXPECT_EQ(tokens.Size(), 2u);  // the expired token is gone
  EXPECT_FALSE(tokens.Find("", kRule, 100));
  // The oldest token left when the store was full.
  size_t known = 0;
  // The set is sorted by token text, not by order of issue, so the test counts the survivors
  // instead of naming the lost one.
  for (const std::string& token : seen) known += tokens.Find(token, kRule, 100).has_value();
  EXPECT_EQ(known, 2u);
}

}  // namespace
}  // namespace ky
