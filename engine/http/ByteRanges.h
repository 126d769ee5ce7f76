// Byte ranges of a request's Range header (RFC 9110 section 14): the parsed
// list, and its resolution against the size of the entity being answered.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace ky {

// One range: "first-last", "first-" (last absent: to the end) or
// "-n" (first absent: the last n bytes, n held in `last`).
struct THttpRange {
  std::optional<uint64_t> first;
  std::optional<uint64_t> last;

  bool IsSuffix() const { return !first.has_value(); }
};

using THttpRangeList = std::vector<THttpRange>;

// More ranges than this make the whole header ignored.
inline constexpr size_t kMaxHttpRanges = 100;

// Parses "bytes=a-b, c-, -n" (unit case-insensitive, blanks allowed around
// "=", "-" and ","; empty list elements skipped). Broken syntax, a last byte
// before the first, a number beyond 64 bits or too many ranges give an empty
// list: the header is then ignored and the whole entity answered.
THttpRangeList ParseRangeHeader(std::string_view value);

// A concrete inclusive byte span of the entity.
struct TByteSpan {
  uint64_t from = 0;
  uint64_t to = 0;
  bool operator==(const TByteSpan&) const = default;
};

// The satisfiable ranges of `ranges` against an entity of `entitySize` bytes,
// in request order: a last byte past the end is clamped to the end, a suffix
// longer than the entity takes all of it, ranges starting at or past the end
// (and suffixes of 0 bytes) are dropped. An empty result means
// unsatisfiable (416 with "Content-Range: bytes */size").
std::vector<TByteSpan> ResolveRanges(const THttpRangeList& ranges, uint64_t entitySize);

}  // namespace ky
