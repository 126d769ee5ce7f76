/*
 * Checks mask matching from the start of a text and binary search in sorted strings. The search
 * runs on a plain vector and on a TStringList, with the same bounds convention: low and high are
 * both inclusive, and -1 means not found.
 */
#include "common/TextMatching.h"

#include <gtest/gtest.h>

namespace ky {
namespace {

TEST(TextMatching, MatchesMaskIsAPrefixMask) {
  struct Case {
    std::string mask, text;
    bool result;
  } cases[] = {
      {"/images/", "/images/a.gif", true},
      {"/IMAGES/", "/images/a.gif", true},
      {"/img/", "/images/a.gif", false},
      {"/*.gif", "/a/b.gif?x", true},
      {"/?/", "/a/b", true},
      {"/?/", "//b", false},
      {"", "anything", true},
      {"[a]", "[a]x", true},  // brackets are literal
      {"[a]", "a", false},
  };
  for (const auto& c : cases) EXPECT_EQ(MatchesMask(c.mask, c.text), c.result) << c.mask << " vs " << c.text;
}

TEST(TextMatching, FindInSortedStrings) {
  // Byte order, capitals before small letters; a list sorted without regard to case would mislead
  // the search.
  const std::vector<std::string> list = {"Alpha", "Beta", "alpha", "beta", "delta", "gamma", "omega"};
  const int high = int(list.size()) - 1;
  for (int i = 0; i <= high; ++i) EXPECT_EQ(FindInSortedStrings(list, list[size_t(i)], 0, high), i) << list[size_t(i)];
  for (const char* missing : {"", "ALPHA", "alphb", "zeta", "AAA", "epsilon"}) {
    EXPECT_EQ(FindInSortedStrings(list, missing, 0, high), -1) << missing;
  }
  // a sub-range only sees its own part of the list
  EXPECT_EQ(FindInSortedStrings(list, "Alpha", 2, high), -1);
  EXPECT_EQ(FindInSortedStrings(list, "gamma", 3, 3), -1);
  EXPECT_EQ(FindInSortedStrings(list, "beta", 3, 3), 3);

  const std::vector<std::string> empty;
  EXPECT_EQ(FindInSortedStrings(empty, "a", 0, -1), -1);
  // out-of-range indexes are clamped rather than read
  EXPECT_EQ(FindInSortedStrings(list, "omega", 0, 100), high);
  EXPECT_EQ(FindInSortedStrings(list, "Alpha", -5, high), 0);
  EXPECT_EQ(FindInSortedStrings(list, "Alpha", 100, 200), -1);

  TStringList sorted;
  sorted.SetCaseSensitive(true);
  // The items go in already sorted, as the list itself is not told to sort.
  for (const auto& item : list) sorted.Add(item);
  EXPECT_EQ(FindInSortedStrings(sorted, "delta", 0, sorted.Count() - 1), 4);
  EXPECT_EQ(FindInSortedStrings(sorted, "Delta", 0, sorted.Count() - 1), -1);
}

}  // namespace
}  // namespace ky
