#include "platform/FileMask.h"

namespace ky {

namespace {

inline char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? char(c + 32) : c; }

// `segment` is stored lower-cased; "?" matches any byte.
bool SegmentMatchesAt(std::string_view segment, std::string_view text, std::size_t at) {
  for (std::size_t i = 0; i < segment.size(); ++i) {
    char m = segment[i];
    if (m != '?' && m != AsciiLower(text[at + i])) return false;
  }
  return true;
}

}  // namespace

TMask::TMask(std::string_view mask) {
  std::string current;
  for (char c : mask) {
    if (c == '*') {
      hasStar_ = true;
      segments_.push_back(std::move(current));
      current.clear();
    } else {
      current += AsciiLower(c);
    }
  }
  segments_.push_back(std::move(current));
}

bool TMask::Matches(std::string_view text) const {
  if (!hasStar_) {
    const std::string& only = segments_.front();
    return only.size() == text.size() && SegmentMatchesAt(only, text, 0);
  }
  // With fixed-length segments between the stars, taking each middle
  // segment at its leftmost place leaves the most room for the rest, so one
  // forward scan decides the match.
  const std::string& first = segments_.front();
  const std::string& last = segments_.back();
  if (first.size() + last.size() > text.size()) return false;
  if (!SegmentMatchesAt(first, text, 0)) return false;
  const std::size_t tailStart = text.size() - last.size();
  if (!SegmentMatchesAt(last, text, tailStart)) return false;

  std::size_t pos = first.size();
  for (std::size_t i = 1; i + 1 < segments_.size(); ++i) {
    const std::string& segment = segments_[i];
    if (segment.empty()) continue;
    bool found = false;
    while (pos + segment.size() <= tailStart) {
      if (SegmentMatchesAt(segment, text, pos)) {
        found = true;
        break;
      }
      ++pos;
    }
    if (!found) return false;
    pos += segment.size();
  }
  return true;
}

bool MatchesFileMask(std::string_view mask, std::string_view text) { return TMask(mask).Matches(text); }

}  // namespace ky
