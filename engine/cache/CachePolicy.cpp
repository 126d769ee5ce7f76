#include "engine/cache/CachePolicy.h"

#include <algorithm>
#include <cmath>
#include <functional>

#include "engine/http/ByteRanges.h"
#include "engine/http/HeaderRoutines.h"
#include "engine/http/HttpDate.h"
#include "platform/HttpText.h"
#include "platform/SysUtils.h"

namespace ky {

namespace {

constexpr std::string_view kStoredStatuses[] = {"200", "204", "206", "301", "302", "403", "404", "500"};

// Calls `visit` with the value of every line of the block (its first line
// excepted) whose name is `name`, ASCII case ignored, blanks trimmed.
void ForEachHeader(std::string_view block, std::string_view name,
                   const std::function<void(std::string_view)>& visit) {
  size_t start = block.find('\n');
  while (start != std::string_view::npos && start + 1 < block.size()) {
    const size_t lineStart = start + 1;
    size_t end = block.find('\n', lineStart);
    std::string_view line = block.substr(lineStart, end == std::string_view::npos ? std::string_view::npos
                                                                                    : end - lineStart);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const size_t colon = line.find(':');
    if (colon == name.size() && SameText(line.substr(0, colon), name)) {
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
      while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
      visit(value);
    }
    start = end;
  }
}

bool HasHeader(std::string_view block, std::string_view name) {
  bool found = false;
  ForEachHeader(block, name, [&](std::string_view) { found = true; });
  return found;
}

// Splits at commas and trims each item; empty items are skipped.
void ForEachListItem(std::string_view list, const std::function<void(std::string_view)>& visit) {
  while (!list.empty()) {
    const size_t comma = list.find(',');
    std::string_view item = list.substr(0, comma);
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    while (!item.empty() && static_cast<unsigned char>(item.front()) <= ' ') item.remove_prefix(1);
    while (!item.empty() && static_cast<unsigned char>(item.back()) <= ' ') item.remove_suffix(1);
    if (!item.empty()) visit(item);
  }
}

std::optional<int64_t> DeltaSeconds(std::string_view text) {
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"') text = text.substr(1, text.size() - 2);
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  // Beyond 68 years counts as 68 years (RFC 9111 section 1.2.2).
  if (text.size() > 10) return int64_t{2147483648};
  return std::min<int64_t>(StrToInt64Def(text, 0), 2147483648);
}

// Whole seconds since 1970 of a local date-time, as HTTP dates count.
int64_t UnixSecondsOfLocal(TDateTime local) {
  const int64_t ms = DateTimeToUnixMs(LocalToUtc(local));
  return ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
}

std::optional<int64_t> UnixSecondsOfHttpDate(std::string_view text) {
  std::optional<TDateTime> date = RFCToDateTime(text);
  if (!date) return std::nullopt;
  const int64_t ms = DateTimeToUnixMs(*date);
  return ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
}

// "bytes a-b/total" of a single-part 206.
struct ContentRange {
  uint64_t first = 0, last = 0, total = 0;
};
std::optional<ContentRange> ParseContentRange(std::string_view value) {
  if (value.size() < 6 || !SameText(value.substr(0, 6), "bytes ")) return std::nullopt;
  value.remove_prefix(6);
  const size_t dash = value.find('-');
  const size_t slash = value.find('/');
  if (dash == std::string_view::npos || slash == std::string_view::npos || dash > slash) return std::nullopt;
  auto number = [](std::string_view text) -> std::optional<uint64_t> {
    if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string_view::npos) {
      return std::nullopt;
    }
    return static_cast<uint64_t>(StrToInt64Def(text, 0));
  };
  std::optional<uint64_t> first = number(value.substr(0, dash));
  std::optional<uint64_t> last = number(value.substr(dash + 1, slash - dash - 1));
  std::optional<uint64_t> total = number(value.substr(slash + 1));
  if (!first || !last || !total || *first > *last || *last >= *total) return std::nullopt;
  return ContentRange{*first, *last, *total};
}

// Vary that names only Accept-Encoding (the stored copy is decoded).
bool VaryAllowsStore(std::string_view block) {
  bool allowed = true;
  ForEachHeader(block, "Vary", [&](std::string_view value) {
    ForEachListItem(value, [&](std::string_view item) {
      if (!SameText(item, "Accept-Encoding")) allowed = false;
    });
  });
  return allowed;
}

}  // namespace

CacheControl ParseCacheControl(std::string_view block) {
  CacheControl control;
  ForEachHeader(block, "Cache-Control", [&](std::string_view value) {
    ForEachListItem(value, [&](std::string_view directive) {
      const size_t equals = directive.find('=');
      std::string_view name = directive.substr(0, equals);
      while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
      std::string_view argument;
      if (equals != std::string_view::npos) {
        argument = directive.substr(equals + 1);
        while (!argument.empty() && argument.front() == ' ') argument.remove_prefix(1);
      }
      // A qualified no-cache or private ("private=Set-Cookie") is read as
      // the plain one: keeping less is the safe side.
      if (SameText(name, "no-store")) {
        control.noStore = true;
      } else if (SameText(name, "no-cache")) {
        control.noCache = true;
      } else if (SameText(name, "private")) {
        control.isPrivate = true;
      } else if (SameText(name, "public")) {
        control.isPublic = true;
      } else if (SameText(name, "must-revalidate")) {
        control.mustRevalidate = true;
      } else if (SameText(name, "max-age")) {
        if (!control.maxAge) control.maxAge = DeltaSeconds(argument);
      } else if (SameText(name, "s-maxage")) {
        if (!control.sMaxAge) control.sMaxAge = DeltaSeconds(argument);
      }
    });
  });
  return control;
}

StoreVerdict DecideStore(const StoreQuestion& question) {
  StoreVerdict verdict;
  const std::string_view block = question.responseHeader;
  if (question.method != "GET") return verdict;
  if (std::find(std::begin(kStoredStatuses), std::end(kStoredStatuses), question.status) ==
      std::end(kStoredStatuses)) {
    return verdict;
  }
  if (HasHeader(block, "Set-Cookie") || HasHeader(block, "Set-Cookie2")) return verdict;
  const CacheControl control = ParseCacheControl(block);
  if (control.noStore || control.isPrivate) return verdict;
  if (question.requestHasAuthorization && !control.isPublic && !control.sMaxAge && !control.mustRevalidate) {
    return verdict;
  }
  if (!VaryAllowsStore(block)) return verdict;

  verdict.status = std::string(question.status);
  verdict.header = std::string(block);
  std::string contentLength;
  ForEachHeader(block, "Content-Length", [&](std::string_view value) {
    if (contentLength.empty()) contentLength = value;
  });
  if (question.status == "206") {
    std::optional<ContentRange> range;
    int ranges = 0;
    ForEachHeader(block, "Content-Range", [&](std::string_view value) {
      ++ranges;
      range = ParseContentRange(value);
    });
    if (ranges != 1 || !range) return StoreVerdict{};
    verdict.status = "200";
    verdict.wholeEntity = range->first == 0 && range->last + 1 == range->total;
    verdict.first = range->first;
    verdict.last = range->last;
    verdict.size = range->total;
    RemoveHeader("Content-Range", verdict.header);
    SetHeaderValue("Content-Length", std::to_string(range->total), true, verdict.header, false);
    // The status line goes with the kept status.
    const size_t lineEnd = verdict.header.find("\r\n");
    if (verdict.header.rfind("HTTP/", 0) == 0 && lineEnd != std::string::npos) {
      const size_t blank = verdict.header.find(' ');
      if (blank != std::string::npos && blank < lineEnd) verdict.header.replace(blank + 1, lineEnd - blank - 1, "200 OK");
    }
  } else {
    const int64_t length = StrToInt64Def(contentLength, -1);
    verdict.size = length > 0 ? static_cast<uint64_t>(length) : 0;
    verdict.last = verdict.size > 0 ? verdict.size - 1 : 0;
  }
  // The kept header is sent again with the held length, never chunked.
  while (HasHeader(verdict.header, "Transfer-Encoding")) {
    const size_t before = verdict.header.size();
    RemoveHeader("Transfer-Encoding", verdict.header);
    if (verdict.header.size() == before) break;
  }

  verdict.modified = question.now;
  ForEachHeader(block, "Last-Modified", [&](std::string_view value) {
    if (std::optional<TDateTime> date = RFCToDateTime(value)) verdict.modified = UtcToLocal(*date);
  });
  const std::optional<int64_t> maxAge = control.sMaxAge ? control.sMaxAge : control.maxAge;
  if (maxAge) {
    // max-age=0 is already stale: a moment before now.
    verdict.expiry = question.now + (static_cast<double>(*maxAge) - 0.001) / kSecsPerDay;
  } else {
    ForEachHeader(block, "Expires", [&](std::string_view value) {
      if (verdict.expiry != 0) return;
      std::optional<TDateTime> date = RFCToDateTime(value);
      // An Expires that cannot be read means already expired.
      verdict.expiry = date ? UtcToLocal(*date) : question.now - 1.0 / kSecsPerDay;
    });
  }
  if (control.noCache && verdict.expiry == 0) verdict.expiry = question.now - 1.0 / kSecsPerDay;
  verdict.store = true;
  return verdict;
}

CacheAnswerPlan PlanCacheAnswer(const CacheRequestView& request, std::string_view storedStatus, TDateTime modified,
                                uint64_t entitySize) {
  CacheAnswerPlan plan;
  plan.status = StrToIntDef(storedStatus, 200);
  // Worked out only for a condition: the time-zone conversion is the
  // dearest step of a plain hit.
  const int64_t modifiedSeconds =
      request.ifUnmodifiedSince.empty() && request.ifModifiedSince.empty() ? 0 : UnixSecondsOfLocal(modified);
  if (!request.ifUnmodifiedSince.empty()) {
    std::optional<int64_t> since = UnixSecondsOfHttpDate(request.ifUnmodifiedSince);
    if (since && modifiedSeconds > *since) {
      plan.status = 412;
      return plan;
    }
  }
  if (!request.ifModifiedSince.empty() && plan.status == 200) {
    std::optional<int64_t> since = UnixSecondsOfHttpDate(request.ifModifiedSince);
    if (since && modifiedSeconds <= *since) {
      plan.status = 304;
      return plan;
    }
  }
  plan.contentLength = entitySize;
  if (!request.range.empty() && plan.status == 200) {
    const THttpRangeList ranges = ParseRangeHeader(request.range);
    if (ranges.size() == 1) {
      const std::vector<TByteSpan> spans = ResolveRanges(ranges, entitySize);
      if (spans.empty()) {
        plan.status = 416;
        plan.contentLength = 0;
        plan.contentRange = "bytes */" + std::to_string(entitySize);
        return plan;
      }
      plan.status = 206;
      plan.first = spans.front().from;
      plan.contentLength = spans.front().to - spans.front().from + 1;
      plan.contentRange = "bytes " + std::to_string(spans.front().from) + "-" + std::to_string(spans.front().to) +
                          "/" + std::to_string(entitySize);
    }
  }
  plan.length = request.head ? 0 : plan.contentLength;
  return plan;
}

std::string CompletionRange(uint64_t heldBytes) {
  if (heldBytes == 0) return {};
  return "bytes=" + std::to_string(heldBytes) + "-";
}

namespace {

// The first value of `name` in a block (its first line excepted), or empty.
std::string FirstValue(std::string_view block, std::string_view name) {
  std::string value;
  ForEachHeader(block, name, [&](std::string_view found) {
    if (value.empty()) value.assign(found);
  });
  return value;
}

// The same in a kept header, which has no status line.
std::string KeptValue(std::string_view heldHeader, std::string_view name) {
  return FirstValue("\r\n" + std::string(heldHeader), name);
}

}  // namespace

std::string CompletionValidator(std::string_view heldHeader) {
  std::string etag = KeptValue(heldHeader, "ETag");
  // A weak tag does not promise the same bytes.
  if (!etag.empty() && etag.compare(0, 2, "W/") != 0) return etag;
  std::string modified = KeptValue(heldHeader, "Last-Modified");
  return RFCToDateTime(modified) ? modified : std::string();
}

bool ContinuesHeldEntity(std::string_view status, std::string_view answerHeader, std::string_view heldHeader,
                         uint64_t heldBytes, uint64_t size) {
  if (status != "206" || CompletionValidator(heldHeader).empty()) return false;
  int ranges = 0;
  std::optional<ContentRange> range;
  ForEachHeader(answerHeader, "Content-Range", [&](std::string_view value) {
    ++ranges;
    range = ParseContentRange(value);
  });
  if (ranges != 1 || !range || range->first != heldBytes || range->last + 1 != size || range->total != size) {
    return false;
  }
  bool coded = false;
  ForEachHeader(answerHeader, "Content-Encoding", [&](std::string_view value) { coded |= !SameText(value, "identity"); });
  // Chunked is only framing; any other transfer coding changes the bytes.
  ForEachHeader(answerHeader, "Transfer-Encoding", [&](std::string_view value) {
    http_text::ForEachListElement(value, [&](std::string_view coding) { coded |= !SameText(coding, "chunked"); });
  });
  if (coded) return false;
  for (std::string_view name : {"ETag", "Last-Modified"}) {
    const std::string held = KeptValue(heldHeader, name);
    if (!held.empty() && held != FirstValue(answerHeader, name)) return false;
  }
  return true;
}

std::string FindFrequencyLevel(std::string_view extension, const std::vector<std::string>& entries) {
  for (const std::string& entry : entries) {
    const size_t star = entry.find('*');
    if (star == std::string::npos || entry.size() <= extension.size()) continue;
    const std::string_view names = std::string_view(entry).substr(0, star);
    bool named = SameText(names, extension);
    size_t start = 0;
    while (!named && start <= names.size()) {
      size_t blank = names.find(' ', start);
      if (blank == std::string_view::npos) blank = names.size();
      named = SameText(names.substr(start, blank - start), extension);
      start = blank + 1;
    }
    if (named) return entry.substr(star + 1);
  }
  return "0";
}

}  // namespace ky
