// The PCRE2 wrapper: compile failures, options, groups, limits and the scanner.
#include "platform/RE.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace ky {
namespace {

TEST(RETest, PatternThatDoesNotCompileNeverMatches) {
  const RE broken("(unclosed");
  EXPECT_FALSE(broken.Ok());
  EXPECT_FALSE(broken.Error().empty());
  EXPECT_EQ(broken.NumberOfCapturingGroups(), -1);
  EXPECT_FALSE(broken.PartialMatch("(unclosed"));
  // A default-built RE does not match even the empty text, which an empty pattern would.
  EXPECT_FALSE(RE().PartialMatch(""));
}

TEST(RETest, OptionsAndAnchors) {
  struct Case {
    const char* pattern;
    // Two flags in order: the first ignores letter case, the second lets a dot match a newline.
    RE::Options options;
    // Start ties the match to where the search begins, Both to the end of the subject too: "ab"
    // leaves the "c" of "abc" over and fails, "ab." covers it.
    RE::Anchor anchor;
    std::string subject;
    bool matches;
  };
  const Case cases[] = {
      {"b", {}, RE::Anchor::None, "abc", true},
      {"b", {}, RE::Anchor::Start, "abc", false},
      {"ab", {}, RE::Anchor::Both, "abc", false},
      {"ab.", {}, RE::Anchor::Both, "abc", true},
      {"ABC", {}, RE::Anchor::None, "abc", false},
      {"ABC", {true, false}, RE::Anchor::None, "abc", true},
      {"a.c", {}, RE::Anchor::None, "a\nc", false},
      {"a.c", {false, true}, RE::Anchor::None, "a\nc", true},
      {"a$", {}, RE::Anchor::None, "a\n", true},     // LF is the newline
      {"a$", {}, RE::Anchor::None, "a\r", false},    // CR is not
      {"b\\x00c", {}, RE::Anchor::None, std::string("ab\0cd", 5), true},
      {"\\xE9", {}, RE::Anchor::None, "caf\xE9", true},  // bytes, no UTF
  };
  for (const Case& c : cases) {
    const RE re(c.pattern, c.options);
    ASSERT_TRUE(re.Ok()) << c.pattern;
    EXPECT_EQ(re.Match(c.subject, 0, c.anchor, nullptr, 0), c.matches) << c.pattern << " / " << c.subject;
  }
}

TEST(RETest, GroupsAreViewsAndUnsetGroupsAreEmpty) {
  // On "zb" the search passes the "z", the second alternative takes "b" and the optional "c" finds
  // nothing, so the match ends at 2. The views start with the first capturing group, not with the
  // whole match.
  const RE re("(a)|(b)(c)?");
  ASSERT_EQ(re.NumberOfCapturingGroups(), 3);
  // Filled beforehand, so that a view Match left untouched would show as "x".
  std::string_view groups[4] = {"x", "x", "x", "x"};
  size_t end = 0;
  ASSERT_TRUE(re.Match("zb", 0, RE::Anchor::None, groups, 4, &end));
  EXPECT_EQ(groups[0], "");
  EXPECT_EQ(groups[1], "b");
  EXPECT_EQ(groups[2], "");
  EXPECT_EQ(groups[3], "");  // beyond the pattern's groups
  EXPECT_EQ(end, 2u);
}

TEST(RETest, ManyGroupsStillMatch) {
  std::string pattern;
  for (int i = 0; i < 80; ++i) pattern += "(.)";
  const RE re(pattern);
  const std::string subject(80, 'q');
  std::string_view groups[70];
  ASSERT_TRUE(re.Match(subject, 0, RE::Anchor::None, groups, 70));
  // Index 63 is the 64th group, the last one reported; later views come back empty although their
  // groups took part in the match.
  EXPECT_EQ(groups[63], "q");
  EXPECT_EQ(groups[64], "");  // more than the match reports
}

TEST(RETest, CatastrophicBacktrackingHitsTheLimitQuickly) {
  const RE re("(a+)+$");
  // The final "b" keeps "$" from matching, and 40 letters can be split between the nested repeats
  // in 2^39 ways from the first byte alone. The limit ends that search as a plain false.
  const std::string subject = std::string(40, 'a') + "b";
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(re.PartialMatch(subject));
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_LT(elapsed, std::chrono::seconds(2));
  // The same pattern still matches where it can.
  EXPECT_TRUE(re.PartialMatch("aaa"));
}

TEST(RETest, DeepRecursionFailsAsNoMatch) {
  const RE re("(a|b)*c");
  // This subject does fit the pattern, so false can also mean that the match was given up.
  EXPECT_FALSE(re.PartialMatch(std::string(200000, 'a') + "c"));  // beyond the depth limit
  EXPECT_TRUE(re.PartialMatch("ababc"));
}

TEST(RETest, ScannerConsumesAndSkips) {
  Scanner scanner("  one\t two,three");
  // Skipping happens as soon as the expression is set and again after a successful Consume, so the
  // remaining input starts at the next word.
  scanner.SetSkipExpression("[ \t]+");
  EXPECT_EQ(scanner.RemainingInput(), "one\t two,three");
  const RE word("([a-z]+)");
  std::string taken;
  ASSERT_TRUE(scanner.Consume(word, &taken));
  EXPECT_EQ(taken, "one");
  EXPECT_EQ(scanner.RemainingInput(), "two,three");
  EXPECT_FALSE(scanner.Consume(RE(","), &taken));  // no group to fill
  // A comma does come later, after "two", but LookingAt asks only about the current position.
  EXPECT_FALSE(scanner.LookingAt(RE(",")));
  ASSERT_TRUE(scanner.Consume(word, &taken));
  EXPECT_TRUE(scanner.LookingAt(RE(",")));
  ASSERT_TRUE(scanner.Consume(RE(",")));
  ASSERT_TRUE(scanner.Consume(word, &taken));
  EXPECT_EQ(taken, "three");
  // At the end of the input the word finds no letter; a failed Consume leaves the string as it
  // was.
  EXPECT_FALSE(scanner.Consume(word, &taken));
  EXPECT_EQ(taken, "three");
}

TEST(RETest, SkipThatMatchesNothingDoesNotHang) {
  Scanner scanner("abc");
  // "x*" matches the empty text before "a" without moving on, so skipping has to stop at an empty
  // match or it would repeat forever.
  scanner.SetSkipExpression("x*");
  std::string taken;
  ASSERT_TRUE(scanner.Consume(RE("(a)"), &taken));
  EXPECT_EQ(scanner.RemainingInput(), "bc");
}

}  // namespace
}  // namespace ky
