// Rule lines: parsing, group matching and "$n" substitution.
#include "engine/reverse_proxy/RuleLineRegex.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ky {
namespace {

// Covers the path from a rule line to a rewritten address. ParseRuleLine() splits the text into
// pattern, replacement and flags, MatchAllGroups() collects what the pattern's groups caught, and
// FillTemplate() puts those texts in place of the "$n" references. SubstituteGroups() does the
// match and the filling in one call. The tests also fix what happens to the output arguments when
// a step fails, since callers may rely on their old content.
TEST(RuleLineRegexTest, ParseRuleLine) {
  struct Case {
    std::string line;
    bool parses;
    std::string pattern;
    std::string replacement;
    std::vector<std::string> flags;
  };
  // Flags are split at commas without trimming, so "[R, NC]" gives "R" and " NC", and empty ones
  // are dropped. They count only directly after the replacement. A quoted replacement loses the
  // backslash before an inner quote, while a quoted pattern keeps it.
  const Case cases[] = {
      {"^/old/(.*)$ /new/$1 [R, NC]", true, "^/old/(.*)$", "/new/$1", {"R", " NC"}},
      {"\"a b\" \"c\\\"d\"", true, "a b", "c\"d", {}},
      // The quoted pattern keeps its backslash-quote pairs.
      {"\"x\\\"y\" z", true, "x\\\"y", "z", {}},
      {" \t\n a \t b", true, "a", "b", {}},
      {"a b [NC]", true, "a", "b", {"NC"}},
      {"a b [NC] trailing text", true, "a", "b", {"NC"}},
      {"a b [x,,y]", true, "a", "b", {"x", "y"}},
      {"a b [a] [b]", true, "a", "b", {"a] [b"}},  // up to the last "]"
      {"a b []", true, "a", "b", {}},
      {"a b not-flags [NC]", true, "a", "b", {}},
      {"a b\r", true, "a", "b\r", {}},  // CR is no separator
      {"onlyone", false, "", "", {}},
      {"", false, "", "", {}},
      {"   ", false, "", "", {}},
      {"\"never closed b", false, "", "", {}},
      {"a \"never closed", false, "", "", {}},
  };
  for (const Case& c : cases) {
    std::string pattern = "unset", replacement = "unset";
    // The entry already present shows that parsed flags are appended, so a caller reusing a vector
    // must clear it first.
    std::vector<std::string> flags{"kept"};
    const bool parsed = ParseRuleLine(c.line, pattern, replacement, flags);
    EXPECT_EQ(parsed, c.parses) << c.line;
    if (!c.parses) {
      EXPECT_EQ(pattern, "unset") << c.line;
      continue;
    }
    EXPECT_EQ(pattern, c.pattern) << c.line;
    EXPECT_EQ(replacement, c.replacement) << c.line;
    std::vector<std::string> expected{"kept"};
    expected.insert(expected.end(), c.flags.begin(), c.flags.end());
    EXPECT_EQ(flags, expected) << c.line;
  }
}

TEST(RuleLineRegexTest, MatchAllGroupsSearchesAnywhere) {
  std::vector<std::string> groups{"old"};
  ASSERT_TRUE(MatchAllGroups(RE("b(x)"), "abxd", groups));
  // Only the captured groups are returned, not the whole match "bx", and they replace the old
  // content.
  EXPECT_EQ(groups, std::vector<std::string>{"x"});
  EXPECT_FALSE(MatchAllGroups(RE("b(x)"), "abxd", groups, RE::Anchor::Both));
  EXPECT_EQ(groups, std::vector<std::string>{""});  // resized even without a match

  std::vector<std::string> untouched{"keep"};
  // The pattern does not compile, and the call returns before it resizes the vector, unlike a
  // valid pattern that finds nothing.
  EXPECT_FALSE(MatchAllGroups(RE("(broken"), "(broken", untouched));
  EXPECT_EQ(untouched, std::vector<std::string>{"keep"});
}

TEST(RuleLineRegexTest, AtMostThirtyGroups) {
  std::string pattern, subject;
  for (int i = 1; i <= 40; ++i) {
    pattern += "(.)";
    subject += static_cast<char>('A' + (i % 26));
  }
  std::vector<std::string> groups;
  ASSERT_TRUE(MatchAllGroups(RE(pattern), subject, groups));
  ASSERT_EQ(groups.size(), 30u);
  EXPECT_EQ(groups[29], std::string(1, subject[29]));
  std::string result;
  // Group 30 caught the 30th character, 'A' + 30 % 26 = 'E'. Group 35 matched as well but lies
  // past the cap, so it yields an empty text: "[E][]".
  ASSERT_TRUE(SubstituteGroups(subject, RE(pattern), "[$30][$35]", result));
  EXPECT_EQ(result, "[" + std::string(1, subject[29]) + "][]");
}

TEST(RuleLineRegexTest, FillTemplate) {
  struct Case {
    std::string templ;
    std::vector<std::string> groups;
    std::string result;
  };
  // A number without a group, 0 included, gives an empty text. 2147483647 still fits an int and is
  // replaced that way, while 99999999999 does not: filling stops there and the rest stays as
  // written, even a valid "$1".
  const Case cases[] = {
      {"x$2y", {"a"}, "xy"},
      {"$1$1", {"ab"}, "abab"},
      {"$0|$1|$01", {"g"}, "|g|g"},
      {"cost $ and $$1", {"5"}, "cost $ and $5"},
      {"$12", {"a", "b"}, ""},  // digits taken as long as they go
      // Inserted text is literal: a group holding "$1" is not expanded again.
      {"$1", {"$1"}, "$1"},
      {"<$1>", {"$2\\n"}, "<$2\\n>"},
      {"$1 then $99999999999 and $1", {"g"}, "g then $99999999999 and $1"},
      {"$2147483647.$1", {"g"}, ".g"},
      {"", {"g"}, ""},
      {"plain", {}, "plain"},
  };
  for (const Case& c : cases) EXPECT_EQ(FillTemplate(c.templ, c.groups), c.result) << c.templ;

  std::string many;
  // 32 references against a cap of 30 leave the last two unexpanded.
  for (int i = 0; i < 32; ++i) many += "$1";
  const std::string filled = FillTemplate(many, {"z"});
  EXPECT_EQ(filled, std::string(30, 'z') + "$1$1");  // at most 30 references
}

TEST(RuleLineRegexTest, SubstituteGroupsLeavesResultWithoutMatch) {
  std::string result = "before";
  EXPECT_FALSE(SubstituteGroups("/other", RE("^/old/(.*)$"), "/new/$1", result));
  EXPECT_EQ(result, "before");
  ASSERT_TRUE(SubstituteGroups("/old/a?x=1", RE("^/old/(.*)$"), "/new/$1", result));
  EXPECT_EQ(result, "/new/a?x=1");
}

}  // namespace
}  // namespace ky
