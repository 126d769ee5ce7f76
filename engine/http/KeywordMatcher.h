// A keyword list compiled for one pass over a text (Aho-Corasick): the
// verdict of ContainsKeyword (HeaderRoutines.h) at a cost that does not
// grow with the number of keywords. The list is ";"-separated and ends at
// its first empty keyword; letters compare without regard to ASCII case,
// every other byte (UTF-8 included) as it stands.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace ky {

class KeywordMatcher {
 public:
  KeywordMatcher() = default;
  explicit KeywordMatcher(std::string_view keywordList);

  // No keyword: nothing matches.
  bool Empty() const { return transitions_.empty(); }
  // Some keyword occurs in `text`.
  bool Matches(std::string_view text) const;

 private:
  // Bytes that no keyword holds share class 0; letters share the class of
  // their lower case.
  std::array<uint8_t, 256> byteClass_{};
  uint32_t classCount_ = 1;
  size_t longestKeyword_ = 0;
  // State s's move on class c at [s + c] (states are multiples of
  // classCount_); a negative entry is a completed keyword.
  std::vector<int32_t> transitions_;
};

}  // namespace ky
