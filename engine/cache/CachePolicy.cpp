/*
 * Turns HTTP header text into cache decisions: whether and in what form an answer is kept, how a
 * request is answered from a kept copy, and whether a later answer may extend a partly held one.
 * The helpers at the top walk a header block line by line and hand out views into it; the public
 * functions combine those values and keep no state between calls. DecideStore produces the status,
 * header and times of an entry, and the other functions work from such kept values when a request
 * or a completing answer comes in.
 */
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

// Compared as text with the status of the question. 206 is listed although no entry keeps that
// number: DecideStore turns it into 200.
constexpr std::string_view kStoredStatuses[] = {"200", "204", "206", "301", "302", "403", "404", "500"};

// Calls `visit` with the value of every line of the block whose name is
// `name`, ASCII case ignored, blanks trimmed. The first line counts too: a
// kept header has no status line, and a status line names no header.
void ForEachHeader(std::string_view block, std::string_view name,
                   const std::function<void(std::string_view)>& visit) {
  for (size_t lineStart = 0; lineStart < block.size();) {
    const size_t end = block.find('\n', lineStart);
    std::string_view line = block.substr(lineStart, end == std::string_view::npos ? std::string_view::npos
                                                                                    : end - lineStart);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const size_t colon = line.find(':');
    // The first colon must stand right after the name, so a line with a blank before its colon
    // does not match, and neither does a line without a colon.
    if (colon == name.size() && SameText(line.substr(0, colon), name)) {
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
      while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
      // The value is a view into `block`, so it must not outlive that text.
      visit(value);
    }
    // npos is not below block.size(), so a last line without a line feed ends the loop.
    lineStart = end == std::string_view::npos ? end : end + 1;
  }
}

// The first value of `name` in a block, or empty.
std::string_view FirstValue(std::string_view block, std::string_view name) {
  std::string_view value;
  // Kept apart from the value, so that a first line with an empty value still counts as the first
  // and a later line does not replace it.
  bool found = false;
  ForEachHeader(block, name, [&](std::string_view each) {
    if (!found) value = each;
    found = true;
  });
  return value;
}

// True also for a header whose value is empty, which FirstValue cannot tell from a missing one.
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
    // Without a comma the item above was the whole rest, and emptying the list ends the loop.
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    while (!item.empty() && static_cast<unsigned char>(item.front()) <= ' ') item.remove_prefix(1);
    while (!item.empty() && static_cast<unsigned char>(item.back()) <= ' ') item.remove_suffix(1);
    if (!item.empty()) visit(item);
  }
}

// Takes digits only, bare or in double quotes: 600 with or without quotes gives 600, while "-1",
// "1.5" and empty text give nullopt. Callers need that difference, because a real 0 forces
// validation and an unreadable value counts as absent.
std::optional<int64_t> DeltaSeconds(std::string_view text) {
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"') text = text.substr(1, text.size() - 2);
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  // Beyond 68 years counts as 68 years (RFC 9111 section 1.2.2).
  if (text.size() > 10) return int64_t{2147483648};
  // Ten digits reach at most 9999999999, which fits an int64, so the value can be read first and
  // capped afterwards.
  return std::min<int64_t>(StrToInt64Def(text, 0), 2147483648);
}

// Whole seconds since 1970 of a local date-time, as HTTP dates count.
int64_t UnixSecondsOfLocal(TDateTime local) {
  const int64_t ms = DateTimeToUnixMs(LocalToUtc(local));
  // Rounds down on both sides of 1970: -1500 ms gives -(2499 / 1000) = -2, where plain division
  // would give -1.
  return ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
}

// Rounds the same way as UnixSecondsOfLocal, so that PlanCacheAnswer compares like with like. An
// unreadable date gives nullopt.
std::optional<int64_t> UnixSecondsOfHttpDate(std::string_view text) {
  std::optional<TDateTime> date = RFCToDateTime(text);
  if (!date) return std::nullopt;
  const int64_t ms = DateTimeToUnixMs(*date);
  return ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
}

// "bytes a-b/total" of a single-part 206.
struct ContentRange {
  // Both ends are inclusive: 0-99 is 100 bytes.
  uint64_t first = 0, last = 0, total = 0;
};
std::optional<ContentRange> ParseContentRange(std::string_view value) {
  if (value.size() < 6 || !SameText(value.substr(0, 6), "bytes ")) return std::nullopt;
  value.remove_prefix(6);
  const size_t dash = value.find('-');
  const size_t slash = value.find('/');
  if (dash == std::string_view::npos || slash == std::string_view::npos || dash > slash) return std::nullopt;
  auto number = [](std::string_view text) -> std::optional<uint64_t> {
    // Eighteen digits stay below the int64 limit, so neither the conversion nor a later `last + 1`
    // can overflow.
    if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string_view::npos) {
      return std::nullopt;
    }
    return static_cast<uint64_t>(StrToInt64Def(text, 0));
  };
  std::optional<uint64_t> first = number(value.substr(0, dash));
  // For "500-999/1000" the dash is at 3 and the slash at 7, so three characters from position 4
  // are taken: "999".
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
      // A "*" is refused here like any other name, and one such item on any Vary line is enough.
      if (!SameText(item, "Accept-Encoding")) allowed = false;
    });
  });
  return allowed;
}

}  // namespace

// Flags are only ever switched on, so the directives of several Cache-Control lines add up.
// Unknown directives are passed over.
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
        // The first readable value stays: "max-age=60, max-age=600" gives 60. An unreadable one
        // leaves the field empty, so a later one can still fill it.
        if (!control.maxAge) control.maxAge = DeltaSeconds(argument);
      } else if (SameText(name, "s-maxage")) {
        if (!control.sMaxAge) control.sMaxAge = DeltaSeconds(argument);
      }
    });
  });
  return control;
}

// Each refusal returns a verdict whose `store` is still false; the flag is set only as the last
// step. `block` keeps pointing at the answer as it came in, so Age, dates and validators can still
// be read after the copy in verdict.header has been rewritten.
StoreVerdict DecideStore(const StoreQuestion& question) {
  StoreVerdict verdict;
  const std::string_view block = question.responseHeader;
  if (question.method != "GET") return verdict;
  if (std::find(std::begin(kStoredStatuses), std::end(kStoredStatuses), question.status) ==
      std::end(kStoredStatuses)) {
    return verdict;
  }
  // A kept cookie would be handed to every later user of the copy.
  if (HasHeader(block, "Set-Cookie") || HasHeader(block, "Set-Cookie2")) return verdict;
  const CacheControl control = ParseCacheControl(block);
  if (control.noStore || control.isPrivate) return verdict;
  if (question.requestHasAuthorization && !control.isPublic && !control.sMaxAge && !control.mustRevalidate) {
    return verdict;
  }
  if (!VaryAllowsStore(block)) return verdict;
  // The mere presence of Expires counts here, even when its date is unreadable; such an answer may
  // be stored but gets an expiry already past.
  const bool explicitFreshness = control.maxAge || control.sMaxAge || HasHeader(block, "Expires");
  // A page that may have been made for the user who asked, that says
  // nothing of how long it holds and cannot be checked again, is not
  // handed to the next user; nor is a refusal kept but on its word.
  if ((question.requestHasAuthorization || question.requestHasCookie) && !explicitFreshness &&
      !HasHeader(block, "ETag") && !RFCToDateTime(FirstValue(block, "Last-Modified"))) {
    return verdict;
  }
  if (question.status == "403" && !explicitFreshness) return verdict;

  verdict.status = std::string(question.status);
  verdict.header = std::string(block);
  const std::string_view contentLength = FirstValue(block, "Content-Length");
  if (question.status == "206") {
    std::optional<ContentRange> range;
    int ranges = 0;
    ForEachHeader(block, "Content-Range", [&](std::string_view value) {
      ++ranges;
      range = ParseContentRange(value);
    });
    // Returns a new verdict because status and header are already filled in. A multipart answer
    // names its ranges inside the body, so its head has no Content-Range and ends here.
    if (ranges != 1 || !range) return StoreVerdict{};
    verdict.status = "200";
    // "bytes 0-999/1000" is the whole entity, since 999 + 1 equals 1000. "bytes 500-999/1000" is
    // not: the fill then covers 500 to 999 of 1000.
    verdict.wholeEntity = range->first == 0 && range->last + 1 == range->total;
    verdict.first = range->first;
    verdict.last = range->last;
    verdict.size = range->total;
    RemoveHeader("Content-Range", verdict.header);
    // The 206 announced the length of its part; the entry announces the entity, 1000 in the
    // example above.
    SetHeaderValue("Content-Length", std::to_string(range->total), true, verdict.header, false);
    // The status line goes with the kept status.
    const size_t lineEnd = verdict.header.find("\r\n");
    // "HTTP/1.1 206 Partial Content" becomes "HTTP/1.1 200 OK", with the version left as it was.
    // The blank must lie inside the first line, or a later header line would be overwritten.
    if (verdict.header.rfind("HTTP/", 0) == 0 && lineEnd != std::string::npos) {
      const size_t blank = verdict.header.find(' ');
      if (blank != std::string::npos && blank < lineEnd) verdict.header.replace(blank + 1, lineEnd - blank - 1, "200 OK");
    }
  } else {
    const int64_t length = StrToInt64Def(contentLength, -1);
    // A missing, unreadable or negative length becomes 0, the mark for not known. `last` needs its
    // own test below, because 0 - 1 would wrap around in an unsigned type.
    verdict.size = length > 0 ? static_cast<uint64_t>(length) : 0;
    verdict.last = verdict.size > 0 ? verdict.size - 1 : 0;
  }
  // The kept header is sent again with the held length, never chunked,
  // and with the age of the copy at that moment.
  RemoveEveryHeader("Transfer-Encoding", verdict.header);
  RemoveEveryHeader("Age", verdict.header);
  // Must follow the branches above: for a 206 the size is the total, so the validators match those
  // of a full answer for the same entity.
  verdict.validators = ReadValidators(block, verdict.size);

  verdict.modified = question.now;
  if (std::optional<TDateTime> date = RFCToDateTime(FirstValue(block, "Last-Modified"))) {
    verdict.modified = UtcToLocal(*date);
  }
  // The copy counts as written when the origin made it: the Age it came
  // with is already spent of its freshness.
  const int64_t age = DeltaSeconds(FirstValue(block, "Age")).value_or(0);
  // TDateTime counts days, hence the division.
  verdict.written = question.now - static_cast<double>(age) / kSecsPerDay;
  // One second ago and not 0, because an expiry of 0 means that no freshness was given.
  const TDateTime stale = question.now - 1.0 / kSecsPerDay;
  // s-maxage goes before max-age, as HTTP lays down for shared caches.
  const std::optional<int64_t> maxAge = control.sMaxAge ? control.sMaxAge : control.maxAge;
  // Tested first, so that "no-cache, max-age=600" is stale at once and does not get ten minutes.
  if (RequiresValidation(block)) {
    verdict.expiry = stale;
  } else if (maxAge) {
    // With Age 600 and max-age 3600, `written` is 600 seconds ago and the copy stays fresh for
    // another 3000 seconds.
    verdict.expiry = verdict.written + static_cast<double>(*maxAge) / kSecsPerDay;
  } else if (HasHeader(block, "Expires")) {
    // Its lifetime is counted on the origin's clock, from its Date; an
    // Expires that is no HTTP date, or not after the Date, is stale.
    const std::optional<TDateTime> expires = StrictHttpDate(FirstValue(block, "Expires"));
    const TDateTime date = StrictHttpDate(FirstValue(block, "Date")).value_or(LocalToUtc(question.now));
    // Only the difference of the two dates is used: Date 12:00 and Expires 12:10 give ten minutes
    // from `written`, even if the origin's clock is an hour off.
    verdict.expiry = expires && *expires > date ? verdict.written + (*expires - date) : stale;
  }
  verdict.store = true;
  return verdict;
}

bool RequiresValidation(std::string_view block) {
  const CacheControl control = ParseCacheControl(block);
  const std::optional<int64_t> maxAge = control.sMaxAge ? control.sMaxAge : control.maxAge;
  bool pragma = false;
  ForEachHeader(block, "Pragma", [&](std::string_view value) {
    ForEachListItem(value, [&](std::string_view item) { pragma |= SameText(item, "no-cache"); });
  });
  // An empty optional is not equal to 0, so a missing or unreadable max-age asks for nothing. With
  // "max-age=0, s-maxage=60" the s-maxage decides and the result is false.
  return control.noCache || pragma || maxAge == 0;
}

// What is missing or unreadable stays empty, and a weak tag counts as missing. `length` is taken
// as given and not read from the block.
EntityValidators ReadValidators(std::string_view block, uint64_t length) {
  EntityValidators validators;
  const std::string_view etag = FirstValue(block, "ETag");
  // A weak tag does not promise the same bytes.
  if (!etag.empty() && !etag.starts_with("W/")) validators.strongETag = etag;
  if (std::optional<TDateTime> date = RFCToDateTime(FirstValue(block, "Last-Modified"))) {
    validators.lastModified = DateTimeToUnix(*date);
  }
  validators.length = length;
  return validators;
}

bool SameEntity(const EntityValidators& held, const EntityValidators& answer) {
  // As soon as one side has a strong tag, the tags alone decide: a tag on one side only compares
  // unequal, and equal dates do not help.
  if (!held.strongETag.empty() || !answer.strongETag.empty()) return held.strongETag == answer.strongETag;
  // The test for 0 keeps two unknown lengths from passing as equal.
  return held.lastModified && held.lastModified == answer.lastModified && held.length != 0 &&
         held.length == answer.length;
}

// The order matters: If-Unmodified-Since, then If-Modified-Since, then the range, each able to end
// the plan. The last two apply only to a kept 200, so a kept 404 or 301 is sent whole with its own
// status.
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
    // An unreadable date leaves `since` empty and the condition is passed over.
    if (since && modifiedSeconds > *since) {
      plan.status = 412;
      return plan;
    }
  }
  if (!request.ifModifiedSince.empty() && plan.status == 200) {
    std::optional<int64_t> since = UnixSecondsOfHttpDate(request.ifModifiedSince);
    // Equality must give 304, since clients send back the very Last-Modified they were given.
    // Whole seconds keep a stored fraction from making the object look newer.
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
        // Set back from the entity size assigned above, as a 416 carries no body.
        plan.contentLength = 0;
        plan.contentRange = "bytes */" + std::to_string(entitySize);
        return plan;
      }
      plan.status = 206;
      plan.first = spans.front().from;
      // Both ends are inclusive: 0 to 99 gives 100 bytes.
      plan.contentLength = spans.front().to - spans.front().from + 1;
      plan.contentRange = "bytes " + std::to_string(spans.front().from) + "-" + std::to_string(spans.front().to) +
                          "/" + std::to_string(entitySize);
    }
  }
  // Comes after the range, so HEAD with "bytes=0-99" announces 100 bytes and sends none.
  plan.length = request.head ? 0 : plan.contentLength;
  return plan;
}

std::string CompletionRange(uint64_t heldBytes) {
  if (heldBytes == 0) return {};
  // Bytes 0 to 499 are held when heldBytes is 500, so the count itself is the number of the first
  // missing byte.
  return "bytes=" + std::to_string(heldBytes) + "-";
}

std::string CompletionValidator(std::string_view heldHeader) {
  const std::string_view etag = FirstValue(heldHeader, "ETag");
  // A weak tag does not promise the same bytes.
  if (!etag.empty() && !etag.starts_with("W/")) return std::string(etag);
  const std::string_view modified = FirstValue(heldHeader, "Last-Modified");
  // The date is parsed only to see that it is readable; the text goes back exactly as the server
  // wrote it.
  return RFCToDateTime(modified) ? std::string(modified) : std::string();
}

// A wrong true would join bytes of two different entities, so any doubt gives false. Without a
// validator in the held header nothing could show a change, and that is refused first.
bool ContinuesHeldEntity(std::string_view status, std::string_view answerHeader, std::string_view heldHeader,
                         uint64_t heldBytes, uint64_t size) {
  if (status != "206" || CompletionValidator(heldHeader).empty()) return false;
  int ranges = 0;
  std::optional<ContentRange> range;
  ForEachHeader(answerHeader, "Content-Range", [&](std::string_view value) {
    ++ranges;
    range = ParseContentRange(value);
  });
  // With 500 of 1000 bytes held only "bytes 500-999/1000" passes; an overlap, a gap or an early
  // end does not.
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
    const std::string_view held = FirstValue(heldHeader, name);
    // Compared as text, so a held value that the answer omits or writes differently fails. A field
    // the held header lacks is not asked for.
    if (!held.empty() && held != FirstValue(answerHeader, name)) return false;
  }
  return true;
}

// The first entry that names the extension wins. For "png" and "jpg png*3600" the names are "jpg
// png", the second word matches, and the text after the star, "3600", is returned unchecked.
std::string FindFrequencyLevel(std::string_view extension, const std::vector<std::string>& entries) {
  for (const std::string& entry : entries) {
    const size_t star = entry.find('*');
    if (star == std::string::npos || entry.size() <= extension.size()) continue;
    const std::string_view names = std::string_view(entry).substr(0, star);
    bool named = SameText(names, extension);
    size_t start = 0;
    // A start equal to names.size() is still valid for substr and gives an empty word; after the
    // last word `start` is one past the size, which ends the loop.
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
