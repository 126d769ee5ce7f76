/*
 * Tests prefixes by adding "*" to a mask, and runs one binary search template for both kinds of
 * string list.
 */
#include "common/TextMatching.h"

#include "platform/FileMask.h"

namespace ky {

namespace {

template <typename List>
int FindSorted(const List& list, int count, std::string_view key, int low, int high) {
  if (low < 0) low = 0;
  if (high > count - 1) high = count - 1;
  for (;;) {
    if (low >= count) return -1;
    if (low >= high) return std::string_view(list[low]) == key ? low : -1;
    if (std::string_view(list[high]) == key) return high;
    // Here low < high and the midpoint rounds down, so mid stays below high and mid + 1 cannot
    // pass it. mid - 1 can fall below low; the low >= high test above ends the search then.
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
