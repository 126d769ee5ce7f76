/*
 * Reads a Range header value with a small forward-only cursor, then turns the parsed list into
 * concrete byte spans once the entity size is known. Parsing is all or nothing, one bad element
 * emptying the whole list, while resolving drops only the single ranges that cannot be met.
 */
#include "engine/http/ByteRanges.h"

#include <limits>

#include "platform/SysUtils.h"

namespace ky {

namespace {

class RangeReader {
 public:
  explicit RangeReader(std::string_view text) : text_(text) {}

  void SkipBlanks() {
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t')) ++pos_;
  }
  bool AtEnd() const { return pos_ >= text_.size(); }
  bool Take(char c) {
    if (AtEnd() || text_[pos_] != c) return false;
    ++pos_;
    return true;
  }
  bool TakeUnit() {
    if (text_.size() - pos_ < 5 || !SameText(text_.substr(pos_, 5), "bytes")) return false;
    pos_ += 5;
    return true;
  }

  // Digits, or nothing (nullopt with `overflow` clear). Overflow sets it.
  std::optional<uint64_t> Number(bool& overflow) {
    const size_t start = pos_;
    uint64_t value = 0;
    while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') {
      const unsigned digit = static_cast<unsigned>(text_[pos_] - '0');
      // Tests before multiplying: for the 64-bit maximum 18446744073709551615, a value of
      // 1844674407370955161 may still take the digit 5 but not 6. Scanning goes on after an
      // overflow with a wrapped value, so the caller must check the flag before using the number.
      if (value > (std::numeric_limits<uint64_t>::max() - digit) / 10) overflow = true;
      value = value * 10 + digit;
      ++pos_;
    }
    if (pos_ == start) return std::nullopt;
    return value;
  }

 private:
  std::string_view text_;
  size_t pos_ = 0;
};

}  // namespace

THttpRangeList ParseRangeHeader(std::string_view value) {
  RangeReader reader(value);
  reader.SkipBlanks();
  if (!reader.TakeUnit()) return {};
  reader.SkipBlanks();
  if (!reader.Take('=')) return {};

  THttpRangeList ranges;
  bool overflow = false;
  for (;;) {
    reader.SkipBlanks();
    while (reader.Take(',')) reader.SkipBlanks();
    if (reader.AtEnd()) break;

    THttpRange range;
    range.first = reader.Number(overflow);
    reader.SkipBlanks();
    if (!reader.Take('-')) return {};
    reader.SkipBlanks();
    range.last = reader.Number(overflow);
    if (overflow) return {};
    if (!range.first && !range.last) return {};
    if (range.first && range.last && *range.last < *range.first) return {};
    // Checked before the push, so exactly kMaxHttpRanges ranges pass and one more discards them
    // all.
    if (ranges.size() == kMaxHttpRanges) return {};
    ranges.push_back(range);

    reader.SkipBlanks();
    // Ranges need a comma between them: "0-1 2-3" is refused, while "0-1,,2-3" passes because the
    // loop start skips extra commas.
    if (!reader.AtEnd() && !reader.Take(',')) return {};
  }
  return ranges;
}

std::vector<TByteSpan> ResolveRanges(const THttpRangeList& ranges, uint64_t entitySize) {
  std::vector<TByteSpan> spans;
  // Without this return, entitySize - 1 would wrap to the largest 64-bit number.
  if (entitySize == 0) return spans;
  const uint64_t lastByte = entitySize - 1;
  for (const THttpRange& range : ranges) {
    if (range.IsSuffix()) {
      const uint64_t length = range.last.value_or(0);
      if (length == 0) continue;
      // For 1000 bytes, "-200" gives 800 to 999 and "-5000" gives 0 to 999; the comparison keeps
      // the subtraction from wrapping.
      spans.push_back({length >= entitySize ? 0 : entitySize - length, lastByte});
      continue;
    }
    if (*range.first >= entitySize) continue;
    // For 1000 bytes, "990-2000" and "990-" both end at 999.
    const uint64_t to = range.last && *range.last < lastByte ? *range.last : lastByte;
    spans.push_back({*range.first, to});
  }
  return spans;
}

}  // namespace ky
