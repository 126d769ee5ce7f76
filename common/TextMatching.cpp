#include "common/TextMatching.h"

#include "platform/FileMask.h"

namespace ky {

namespace {

inline char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? char(c + 32) : c; }

bool SameTextAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

// Hands out the dot-separated labels of a text from the right; once the
// text is used up every further label is empty.
class LabelsFromRight {
 public:
  explicit LabelsFromRight(std::string_view text) : text_(text), end_(text.size()) {}

  std::string_view Next() {
    if (done_) return {};
    std::string_view rest = text_.substr(0, end_);
    std::size_t dot = rest.rfind('.');
    if (dot == std::string_view::npos) {
      done_ = true;
      return rest;
    }
    end_ = dot;
    return rest.substr(dot + 1);
  }

 private:
  std::string_view text_;
  std::size_t end_;
  bool done_ = false;
};

// One mask label holding "*": the first piece is compared with the start of
// the host label and every later piece with its end (not with the text
// after the previous piece).
bool WildLabelMatches(std::string_view hostLabel, std::string_view maskLabel) {
  std::size_t lastStar = maskLabel.rfind('*');
  std::string_view remaining = maskLabel;
  while (lastStar != std::string_view::npos) {
    std::string_view piece = remaining.substr(lastStar + 1);
    if (piece.size() > hostLabel.size()) return false;
    if (!SameTextAscii(piece, hostLabel.substr(hostLabel.size() - piece.size()))) return false;
    remaining = remaining.substr(0, lastStar);
    lastStar = remaining.rfind('*');
  }
  if (remaining.size() > hostLabel.size()) return false;
  return SameTextAscii(remaining, hostLabel.substr(0, remaining.size()));
}

template <typename List>
int FindSorted(const List& list, int count, std::string_view key, int low, int high) {
  if (low < 0) low = 0;
  if (high > count - 1) high = count - 1;
  for (;;) {
    if (low >= count) return -1;
    if (low >= high) return std::string_view(list[low]) == key ? low : -1;
    if (std::string_view(list[high]) == key) return high;
    int mid = low + (high - low) / 2;
    std::string_view middle(list[mid]);
    if (middle == key) return mid;
    if (middle < key) {
      low = mid + 1;
    } else {
      high = mid - 1;
    }
  }
}

}  // namespace

bool MatchDomainMask(std::string_view host, std::string_view mask) {
  LabelsFromRight hostLabels(host);
  LabelsFromRight maskLabels(mask);
  for (;;) {
    std::string_view hostLabel = hostLabels.Next();
    std::string_view maskLabel = maskLabels.Next();
    if (maskLabel.empty()) return true;
    if (maskLabel.find('*') == std::string_view::npos) {
      if (!SameTextAscii(hostLabel, maskLabel)) return false;
    } else if (!WildLabelMatches(hostLabel, maskLabel)) {
      return false;
    }
  }
}

bool MatchesMask(std::string_view mask, std::string_view text) {
  std::string prefixMask(mask);
  prefixMask += '*';
  return MatchesFileMask(prefixMask, text);
}

int FindInSortedStrings(const TStringList& list, std::string_view key, int low, int high) {
  return FindSorted(list, list.Count(), key, low, high);
}

int FindInSortedStrings(const std::vector<std::string>& list, std::string_view key, int low, int high) {
  return FindSorted(list, static_cast<int>(list.size()), key, low, high);
}

}  // namespace ky
