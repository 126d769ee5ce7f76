// Domain masks (the domain lists of clients and targets, a rule's host, the
// anti-hot-link whitelist) and the host names they are matched against.
//
// A mask is written as administrators write names (a trailing dot, capitals,
// letters beyond ASCII) and matched in the form requests carry their hosts:
// each list brings its entries to that form once, when it is loaded or set,
// and its snapshot keeps the result beside what was written (which the
// files and the administration program keep).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ky {

// The form a mask is matched in: one trailing "." dropped (a fully
// qualified name) and one leading "." (the "this domain and below" of other
// proxies' lists, which a mask means anyway), ASCII letters in lower case,
// and each label holding bytes beyond ASCII in its ASCII form ("bücher" ->
// "xn--bcher-kva": IDNA 2008 with the UTS #46 mapping, non-transitional, as
// browsers look names up). None for a mask that names no host: empty, with
// an empty label left, or with a label that has no ASCII form (a "*" among
// such letters, bytes that are not UTF-8, a label grown too long).
std::optional<std::string> HostFormOfDomainMask(std::string_view mask);

// Compares dot-separated labels from the right until the mask runs out of
// labels, so "b.c" matches "a.b.c". A mask label "p0*p1*...*pk" needs p0 at
// the start of the host label and every later piece at its end; "*" alone
// matches any label, also a missing one. Case-insensitive (ASCII). The mask
// is in host form (HostFormOfDomainMask): an empty label, and so an empty
// mask, matches nothing.
bool MatchDomainMask(std::string_view host, std::string_view mask);

}  // namespace ky
