/*
 * Checks file masks, where '*' takes a run of characters, even none, and '?' takes exactly one. A
 * table covers single results through MatchesFileMask, and TMask then answers for several texts
 * from one stored mask. A last test bounds the time on a large input.
 */
#include "platform/FileMask.h"

#include <gtest/gtest.h>

#include <chrono>

namespace ky {
namespace {

TEST(FileMask, Matching) {
  struct Case {
    std::string mask, text;
    bool result;
  } cases[] = {
      {"", "", true},
      {"", "a", false},
      {"*", "", true},
      {"*", "anything", true},
      {"abc", "ABC", true},
      {"abc", "abcd", false},
      {"?", "", false},
      {"?", "x", true},
      {"a?c", "abc", true},
      {"a?c", "ac", false},
      {"*.gif", "a.GIF", true},
      {"*.gif", "a.gif.txt", false},
      {"a*b*c", "abc", true},
      {"a*b*c", "aXbYc", true},
      {"a*b*c", "acb", false},
      {"a*bc*bc", "abcbc", true},
      {"a*bc*bc", "abc", false},  // segments may not overlap
      {"*a*", "bab", true},
      {"**", "x", true},
      {"*?*?*", "x", false},
      {"*?*?*", "xy", true},
      {"[ab]", "[AB]", true},  // sets are not special
      {"[ab]", "a", false},
      {"\xe4*", "\xc4x", false},  // only ASCII letters fold
      {std::string("a\0*", 3), std::string("a\0b", 3), true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MatchesFileMask(c.mask, c.text), c.result) << c.mask << " vs " << c.text;
  }
  TMask mask("*.HTM?");
  EXPECT_TRUE(mask.Matches("index.html"));
  EXPECT_TRUE(mask.Matches("x.htmx"));
  EXPECT_FALSE(mask.Matches("index.htm"));
}

// The 200 "*a" parts all fit a text of about a million 'a's, and only the final "*b" fails. A
// matcher that went back to try other splits for the earlier stars would practically never finish.
TEST(FileMask, ManyStarsOnLongTextStayFast) {
  std::string mask;
  for (int i = 0; i < 200; ++i) mask += "*a";
  mask += "*b";
  const std::string text(1 << 20, 'a');
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(MatchesFileMask(mask, text));
  EXPECT_TRUE(MatchesFileMask(mask, text + "b"));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

}  // namespace
}  // namespace ky
