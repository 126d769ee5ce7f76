#include "common/Kystring.h"

#include <gtest/gtest.h>

namespace ky {
namespace {

TEST(Kystring, CaseMappingIsAsciiOnly) {
  const std::string mixed = std::string("aZ9") + "\xe4\xc4\xff" + "-";
  EXPECT_EQ(QuickUpperCase(mixed), std::string("AZ9") + "\xe4\xc4\xff" + "-");
  EXPECT_EQ(QuickLowerCase(mixed), std::string("az9") + "\xe4\xc4\xff" + "-");
  EXPECT_EQ(QuickUpperCase(""), "");
  const std::string withNul("a\0b", 3);
  EXPECT_EQ(QuickUpperCase(withNul), std::string("A\0B", 3));
  EXPECT_EQ(QuickLength(withNul), 3u);
  EXPECT_EQ(QuickLength(""), 0u);
}

TEST(Kystring, QuickPos) {
  struct Case {
    std::string text, sub;
    std::size_t pos;
  } cases[] = {
      {"abcabc", "ca", 3},
      {"abcabc", "a", 1},
      {"abcabc", "abc", 1},
      {"abcabc", "bc", 2},
      {"xyzab", "ab", 4},
      {"aXb", "x", 0},
      {"abc", "", 0},
      {"", "a", 0},
      {"ab", "abc", 0},
      {"aab", "ab", 2},
      {std::string("a\0b", 3), std::string("\0b", 2), 2},
  };
  for (const auto& c : cases) EXPECT_EQ(QuickPos(c.text, c.sub), c.pos) << c.text << " / " << c.sub;
}

TEST(Kystring, ContainsNoCase) {
  struct Case {
    std::string text, lowerSub;
    bool found;
  } cases[] = {
      {"deflate, GZIP", "gzip", true}, {"gzip", "gzip", true},     {"x-gzi", "gzip", false},
      {"gzi", "gzip", false},          {"", "", true},             {"GZ\xc4IP", "gzip", false},
      {"br;q=1, gZip;q=0.5", "gzip", true},
  };
  for (const auto& c : cases) EXPECT_EQ(ContainsNoCase(c.text, c.lowerSub), c.found) << c.text << " / " << c.lowerSub;
}

struct UrlCase {
  std::string url, currentPath;
  std::string proto, user, password, host, port, path;
};

void ExpectSplit(const UrlCase& c) {
  std::string proto = "x", user = "x", password = "x", host = "x", port = "x", path = c.currentPath;
  ParseURL(c.url, proto, user, password, host, port, path);
  SCOPED_TRACE("url: " + c.url + "  current: " + c.currentPath);
  EXPECT_EQ(proto, c.proto);
  EXPECT_EQ(user, c.user);
  EXPECT_EQ(password, c.password);
  EXPECT_EQ(host, c.host);
  EXPECT_EQ(port, c.port);
  EXPECT_EQ(path, c.path);
}

TEST(Kystring, ParseUrlSplitsAbsoluteUrls) {
  const UrlCase cases[] = {
      {"HTTP://us:pw@Host:8080/a/b?q=1", "", "http", "us", "pw", "Host", "8080", "/a/b?q=1"},
      {"https://h", "", "https", "", "", "h", "", ""},
      {"ssl://h:443/", "", "ssl", "", "", "h", "443", "/"},
      {"svn+ssh://h/p", "", "svn+ssh", "", "", "h", "", "/p"},
      // the last "@" ends the user part, the first ":" of it ends the user
      {"http://a@b:c:d@h:1/p", "", "http", "a@b", "c:d", "h", "1", "/p"},
      {"http://u@h/p", "", "http", "u", "", "h", "", "/p"},
      {"http://u:p@h", "", "http", "u", "p", "h", "", ""},
      // a "?" before the first "/" starts the path
      {"h?x=/y", "", "", "", "", "h", "", "?x=/y"},
      {"http://h?q", "", "http", "", "", "h", "", "?q"},
      {"H:81", "", "", "", "", "H", "81", ""},
      {"?a=b", "", "", "", "", "", "", "?a=b"},
      {"example.com", "/cur", "", "", "", "example.com", "", ""},
      // [::1] keeps its colons in the host only up to the last one
      {"http://[::1]:80/", "", "http", "", "", "[::1]", "80", "/"},
  };
  for (const auto& c : cases) ExpectSplit(c);
}

TEST(Kystring, ParseUrlSchemeRules) {
  const UrlCase cases[] = {
      // a blank is not allowed in a scheme: the whole text is host and path
      {"we b://host/p", "", "http", "", "", "we b", "", "//host/p"},
      {"a_b://h/p", "", "http", "", "", "a_b", "", "//h/p"},
      {"/x/y", "", "http", "", "", "", "", "/x/y"},
      {"/", "", "http", "", "", "", "", ""},
      {"//h/p", "", "http", "", "", "", "", "/h/p"},
      {"http:/x", "", "http", "", "", "", "", "/x"},
      {"HTTP:/x", "", "http", "", "", "", "", "/x"},
      {"mailto:a@b.c", "", "mailto", "a", "", "b.c", "", ""},
      {"MailTo:u:p@h", "", "mailto", "u", "p", "h", "", ""},
      {"://h", "", "", "", "", "h", "", ""},
  };
  for (const auto& c : cases) ExpectSplit(c);
}

TEST(Kystring, ParseUrlResolvesRelativePaths) {
  const UrlCase cases[] = {
      {"../x.html", "/a/b/c.html", "", "", "", "", "", "/a/x.html"},
      {"./y", "/a/b/c.html", "", "", "", "", "", "/a/b/y"},
      {"./", "/a/b", "", "", "", "", "", "/a/"},
      {"./y", "", "", "", "", "", "", "/y"},
      {"../../z", "/a/b/c", "", "", "", "", "", "/z"},
      {"../x", "", "", "", "", "", "", "/x"},
      {"../../../../x", "/a/b", "", "", "", "", "", "/x"},
      {"../", "/a/b/c/", "", "", "", "", "", "/a/b/"},
  };
  for (const auto& c : cases) ExpectSplit(c);
}

TEST(Kystring, ParseUrlEmptyClearsEverything) {
  ExpectSplit({"", "/current/path", "", "", "", "", "", ""});
}

TEST(Kystring, ParseUrlOutputsMayAliasTheUrl) {
  std::string proto, user, password, host, port;
  std::string path = "http://u:p@h:81/x";
  ParseURL(path, proto, user, password, host, port, path);
  EXPECT_EQ(proto, "http");
  EXPECT_EQ(host, "h");
  EXPECT_EQ(port, "81");
  EXPECT_EQ(path, "/x");

  std::string url = "http://h/p";
  ParseURL(url, url, user, password, host, port, path);
  EXPECT_EQ(url, "http");
  EXPECT_EQ(host, "h");
  EXPECT_EQ(path, "/p");
}

}  // namespace
}  // namespace ky
