// Matching texts against file-style masks, and the binary search over
// sorted string lists. Domain masks: DomainMasks.h.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/StringList.h"

namespace ky {

// True when `text` matches `mask` followed by "*" (a prefix mask).
bool MatchesMask(std::string_view mask, std::string_view text);

// Binary search between indexes `low` and `high` of a list sorted by exact
// byte comparison; the index of `key` or -1. Indexes outside the list are
// clamped to it.
int FindInSortedStrings(const TStringList& list, std::string_view key, int low, int high);
int FindInSortedStrings(const std::vector<std::string>& list, std::string_view key, int low, int high);

}  // namespace ky
