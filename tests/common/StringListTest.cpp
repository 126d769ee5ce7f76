/*
 * Checks a string list's comma-text form in both directions, then its sorted search, name=value
 * access and line-based text. Writing and reading have a table each. The round trip then feeds the
 * writer's output to the reader, which catches items the two would quote differently.
 */
#include "common/StringList.h"

#include <gtest/gtest.h>

namespace ky {
namespace {

using Items = std::vector<std::string>;

TEST(StringList, CommaTextWriting) {
  struct Case {
    Items items;
    std::string text;
  } cases[] = {
      {{}, ""},
      {{""}, "\"\""},
      {{"a", "b"}, "a,b"},
      {{"a b", "c"}, "\"a b\",c"},
      {{"x,y"}, "\"x,y\""},
      {{"say \"hi\""}, "\"say \"\"hi\"\"\""},
      {{"a", "", "b"}, "a,,b"},
      {{"tab\there"}, "\"tab\there\""},
      {{"\xe4\xf6"}, "\xe4\xf6"},
  };
  for (const auto& c : cases) EXPECT_EQ(ToCommaText(c.items), c.text);
}

// Reading is laxer than writing: an unclosed quote runs to the end, text right after a closing
// quote starts a new item, and a NUL ends the input, so the last case gives a and b without c.
TEST(StringList, CommaTextReading) {
  struct Case {
    std::string text;
    Items items;
  } cases[] = {
      {"", {}},
      {"a,b", {"a", "b"}},
      {"a b", {"a", "b"}},  // unquoted blanks separate items
      {"  a , b  ", {"a", "b"}},
      {"\"a b\",c", {"a b", "c"}},
      {"\"say \"\"hi\"\"\"", {"say \"hi\""}},
      {"a,", {"a", ""}},
      {"a,,b", {"a", "", "b"}},
      {"\"unterminated", {"unterminated"}},
      {"\"ab\"cd", {"ab", "cd"}},
      {"\"\"", {""}},
      {"a\r\nb", {"a", "b"}},
      {std::string("a,b\0c", 5), {"a", "b"}},
  };
  for (const auto& c : cases) EXPECT_EQ(FromCommaText(c.text), c.items) << c.text;
}

TEST(StringList, CommaTextRoundTrip) {
  Items samples[] = {
      {"plain", "with blank", "quote\"d", "comma,d", "", "last"},
      {"\x01\x02", " leading", "trailing ", "\"\"", ","},
      {"*://Default", "http://h:80/p*50*4097*128*0*0"},
  };
  for (const auto& items : samples) EXPECT_EQ(FromCommaText(ToCommaText(items)), items);
}

TEST(StringList, SortedFindAndNames) {
  TStringList list;
  list.SetSorted(true);
  list.Add("beta");
  list.Add("Alpha");
  list.Add("gamma");
  EXPECT_EQ(list.Add("ALPHA"), 0);  // duplicate ignored, case-insensitive
  EXPECT_EQ(list.Count(), 3);
  EXPECT_EQ(list[0], "Alpha");
  EXPECT_EQ(list.IndexOf("GAMMA"), 2);
  EXPECT_EQ(list.IndexOf("delta"), -1);

  TStringList values;
  // The three kinds of line end count alike, and the final \r adds no empty fourth line.
  values.SetText("a=1\r\nB=two\nc\r");
  EXPECT_EQ(values.Count(), 3);
  EXPECT_EQ(values.Values("b"), "two");
  // An empty value deletes the whole line, while a name not yet present is appended.
  values.SetValue("a", "");
  EXPECT_EQ(values.IndexOfName("a"), -1);
  values.SetValue("d", "4");
  EXPECT_EQ(values.Text(), "B=two\r\nc\r\nd=4\r\n");
}

}  // namespace
}  // namespace ky
