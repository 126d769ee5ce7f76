#include "engine/http/KeywordMatcher.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "engine/http/HeaderRoutines.h"

namespace ky {
namespace {

// Both keyword tests, the one-pass matcher and ContainsKeyword, on one table.
TEST(KeywordMatcher, ReadsTheListAsContainsKeywordDoes) {
  struct Case {
    std::string text, list;
    bool result;
  } cases[] = {
      {"Some Text", "xx;some", true},
      {"Some Text", "xx;;text", false},  // an empty keyword ends the list
      {"Some Text", ";text", false},
      {"Some Text", "xx;", false},
      {"Some Text", "TEXT;", true},
      {"Some Text", "", false},
      {"Some Text", "ome t", true},  // blanks are part of a keyword
      {"", "a", false},
      {"ushers", "she;he;his;hers", true},  // overlapping keywords
      {"ahishers", "hers;z", true},
      {"shhe", "she;hers", false},
      {"aab", "aaab;ab", true},  // found through a failure move
      {"CAFÉ au lait", "café", false},  // only ASCII letters fold
      {"café au lait", "CAFé", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(KeywordMatcher(c.list).Matches(c.text), c.result) << c.text << " / " << c.list;
    EXPECT_EQ(ContainsKeyword(c.text, c.list), c.result) << c.text << " / " << c.list;
  }
  const std::string withNul("a\0z", 3);
  EXPECT_TRUE(KeywordMatcher(std::string("\0z", 2)).Matches(withNul));
  EXPECT_TRUE(KeywordMatcher("").Empty());
  EXPECT_TRUE(KeywordMatcher(";abc").Empty());
}

// Texts and lists over a small alphabet make overlaps and partial matches
// common, where a wrong failure move shows.
TEST(KeywordMatcher, AgreesWithContainsKeywordOnRandomTexts) {
  std::mt19937 random(18);
  const std::string alphabet = "abAB;c";
  auto draw = [&](size_t length) {
    std::string text;
    for (size_t i = 0; i < length; ++i) text.push_back(alphabet[random() % alphabet.size()]);
    return text;
  };
  for (int round = 0; round < 20000; ++round) {
    const std::string list = draw(1 + random() % 12);
    // Long texts too: they are walked in four parts side by side.
    const std::string text = draw(round % 4 == 0 ? 256 + random() % 1200 : random() % 40);
    ASSERT_EQ(KeywordMatcher(list).Matches(text), ContainsKeyword(text, list)) << text << " / " << list;
  }
}

// A long text is walked in parts: a keyword is found wherever it stands,
// across every border between parts included.
TEST(KeywordMatcher, FindsAKeywordAtEveryPlaceOfALongText) {
  const KeywordMatcher matcher("zz;Needle");
  for (size_t size : {256u, 1000u, 1027u}) {
    const std::string filler(size, 'n');
    EXPECT_FALSE(matcher.Matches(filler)) << size;
    for (size_t at = 0; at + 6 <= size; ++at) {
      std::string text = filler;
      text.replace(at, 6, "NEEDLE");
      ASSERT_TRUE(matcher.Matches(text)) << size << " at " << at;
      text.replace(at, 6, "needlx");
      ASSERT_FALSE(matcher.Matches(text)) << size << " at " << at;
    }
  }
}

}  // namespace
}  // namespace ky
