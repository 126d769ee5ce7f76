// File-style masks as the class library's mask matcher reads them: "*" is
// any run of bytes (also none), "?" exactly one byte, every other byte
// itself without regard to ASCII case. "[" and "]" are ordinary bytes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ky {

class TMask {
 public:
  explicit TMask(std::string_view mask);

  // Runs in time bounded by the text length times the mask length, without
  // backtracking, however many "*" the mask holds.
  bool Matches(std::string_view text) const;

 private:
  // The mask cut at its "*"s, lower-cased; without a "*" the one segment
  // must cover the whole text.
  std::vector<std::string> segments_;
  bool hasStar_ = false;
};

bool MatchesFileMask(std::string_view mask, std::string_view text);

}  // namespace ky
