// Matching host names against domain masks, texts against file-style masks,
// and the binary search over sorted string lists.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/StringList.h"

namespace ky {

// Compares dot-separated labels from the right until the mask runs out of
// labels, so "b.c" matches "a.b.c". A mask label "p0*p1*...*pk" needs p0 at
// the start of the host label and every later piece at its end; "*" alone
// matches any label, also a missing one. Case-insensitive (ASCII). An empty
// mask, or one ending in ".", matches every host.
bool MatchDomainMask(std::string_view host, std::string_view mask);

// True when `text` matches `mask` followed by "*" (a prefix mask).
bool MatchesMask(std::string_view mask, std::string_view text);

// Binary search between indexes `low` and `high` of a list sorted by exact
// byte comparison; the index of `key` or -1. Indexes outside the list are
// clamped to it.
int FindInSortedStrings(const TStringList& list, std::string_view key, int low, int high);
int FindInSortedStrings(const std::vector<std::string>& list, std::string_view key, int low, int high);

}  // namespace ky
