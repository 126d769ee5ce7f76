/*
 * Checks the small text helpers with tables of inputs and expected results: token splitting,
 * prefix and character tests, slash handling and the composition of URL paths. Some helpers return
 * a new string and others change their argument, so the loops for the latter work on a copy of the
 * table entry. Empty input appears in nearly all the tables, because the helpers must accept it.
 */
#include "common/TextRoutines.h"

#include <gtest/gtest.h>

namespace ky {
namespace {

TEST(TextRoutines, FetchToken) {
  struct Case {
    std::string source, separator;
    // Matters when the separator is missing or empty: the whole text is the token either way, and
    // the flag decides whether the source is emptied or left as it was.
    bool emptyIfMissing;
    std::string token, rest;
  } cases[] = {
      {"a*b*c", "*", false, "a", "b*c"},
      {"*b", "*", false, "", "b"},
      {"a*", "*", false, "a", ""},
      {"abc", "*", false, "abc", "abc"},
      {"abc", "*", true, "abc", ""},
      {"abc", "", false, "abc", "abc"},
      {"abc", "", true, "abc", ""},
      {"", "*", false, "", ""},
      // only the first byte of a longer separator is removed
      {"x::y", "::", false, "x", ":y"},
  };
  for (const auto& c : cases) {
    // FetchToken cuts the token and one separator byte off its argument, so both the result and
    // what remains are compared.
    std::string source = c.source;
    EXPECT_EQ(FetchToken(source, c.separator, c.emptyIfMissing), c.token) << c.source;
    EXPECT_EQ(source, c.rest) << c.source;
  }
}

TEST(TextRoutines, SmallTextHelpers) {
  EXPECT_EQ(ReplaceChar("a/b/c", '/', '-'), "a-b-c");
  EXPECT_EQ(ReplaceChar("", '/', '-'), "");
  // The explicit length keeps the bytes after the NUL, which a plain literal would lose.
  EXPECT_EQ(CopyText(std::string("a\0b", 3)), std::string("a\0b", 3));

  // Case is ignored for ASCII letters, but the byte 0xe4 does not match 0xc4.
  struct Case {
    std::string text, prefix;
    bool result;
  } cases[] = {
      {"ABCdef", "abc", true}, {"abc", "ABC", true}, {"ab", "abc", false}, {"xabc", "abc", false},
      {"anything", "", true},  {"", "", true},       {"\xe4x", "\xc4", false},
  };
  for (const auto& c : cases) EXPECT_EQ(StartsWithText(c.text, c.prefix), c.result) << c.text << " / " << c.prefix;
}

TEST(TextRoutines, HasOnlyAllowedChars) {
  struct Case {
    std::string text;
    // Selects the permitted set. Kinds 1 and 2 also accept a backspace, kind 1 a small x but no
    // capital one, and kind 3 a hyphen but no underscore. Kind 5 and the unknown kind 99 accept
    // everything tried here.
    unsigned kind;
    bool result;
  } cases[] = {
      {"", 0, true},
      {"abcXYZ019", 0, true},
      {"ab-c", 0, false},
      {"\xe9", 0, false},
      {"10.0.0.x", 1, true},
      {"10.0.0.X", 1, false},
      {"10\b", 1, true},
      {"1-2", 1, false},
      {"8080\b", 2, true},
      {"80.", 2, false},
      {"my-host1", 3, true},
      {"my_host", 3, false},
      {"8080", 4, true},
      {"a", 4, false},
      {std::string("any\0\xff*", 6), 5, true},
      {"?", 99, true},
  };
  for (const auto& c : cases) EXPECT_EQ(HasOnlyAllowedChars(c.text, c.kind), c.result) << c.text << " kind " << c.kind;
}

TEST(TextRoutines, SlashesInPlace) {
  using Op = void (*)(std::string&);
  // A function pointer per row lets the four helpers share one loop. Each adds or removes at most
  // one slash, so "//a" becomes "/a".
  struct Case {
    Op op;
    std::string in, out;
  } cases[] = {
      {EnsureLeadingSlash, "", "/"},     {EnsureLeadingSlash, "a", "/a"},   {EnsureLeadingSlash, "/a", "/a"},
      {RemoveLeadingSlash, "//a", "/a"}, {RemoveLeadingSlash, "a", "a"},    {RemoveLeadingSlash, "", ""},
      {EnsureTrailingSlash, "", "/"},    {EnsureTrailingSlash, "a", "a/"},  {EnsureTrailingSlash, "a/", "a/"},
      {RemoveTrailingSlash, "a//", "a/"}, {RemoveTrailingSlash, "/", ""},   {RemoveTrailingSlash, "", ""},
  };
  for (const auto& c : cases) {
    std::string text = c.in;
    c.op(text);
    EXPECT_EQ(text, c.out) << c.in;
  }
}

TEST(TextRoutines, UrlPathComposition) {
  // One slash joins the parts: "a/" and "//x" lose one of their three and give "a//x". An empty
  // path still leaves the base with a slash at its end.
  struct Join {
    std::string base, path, result;
  } joins[] = {
      {"80", "/x", "80/x"}, {"", "/x", "/x"}, {"a/", "//x", "a//x"}, {"a", "", "a/"}, {"a/", "x", "a/x"},
  };
  for (const auto& c : joins) EXPECT_EQ(JoinUrlPath(c.base, c.path), c.result) << c.base << " + " << c.path;

  struct Single {
    // A trailing slash is dropped before the last part is cut, so "/a/b/" and "/a/b" have the same
    // parent. Text without a slash comes back whole.
    std::string in, out;
  } parents[] = {{"/a/b/", "/a"}, {"/a/b", "/a"}, {"/a", ""}, {"abc", "abc"}, {"/", ""}, {"", ""}};
  for (const auto& c : parents) EXPECT_EQ(ParentPath(c.in), c.out) << c.in;

  // The last dot counts even when a slash follows it, hence ".b/c".
  Single extensions[] = {{"/a.b/c", ".b/c"}, {"abc", ""}, {"f.tar.gz", ".gz"}, {"x.", "."}, {"", ""}};
  for (const auto& c : extensions) EXPECT_EQ(ExtractExtension(c.in), c.out) << c.in;

  Single schemes[] = {
      {"h/x", "*://h/x"},
      {"HTTP://h/x", "HTTP://h/x"},
      {"Ssl://h/", "Ssl://h/"},
      {"*://h", "*://h"},
      {"a/http://b", "a/http://b"},  // anywhere in the text
      {"https://h", "*://https://h"},
      {"", "*://"},
  };
  for (const auto& c : schemes) EXPECT_EQ(NormalizeUrlScheme(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace ky
