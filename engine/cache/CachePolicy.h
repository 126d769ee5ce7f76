// What the response cache decides from HTTP messages alone, apart from any
// stored object: whether an answer may be kept and in what form, how long it
// stays fresh, which part a partly held object still lacks, and how a
// request is answered from a held object (conditionals and ranges). Both
// proxies ask these the same way; nothing here touches the cache's tiers.
//
// Header blocks are those the connections keep: a status or request line,
// then "Name: value" lines, each ended by CR LF.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/DateTime.h"

namespace ky {

// The directives of every Cache-Control line of a block, comma-separated,
// names in any case ("Private", "max-age=600, public").
struct CacheControl {
  bool noStore = false;
  bool noCache = false;
  bool isPrivate = false;
  bool isPublic = false;
  bool mustRevalidate = false;
  std::optional<int64_t> maxAge;   // seconds
  std::optional<int64_t> sMaxAge;  // seconds
};
CacheControl ParseCacheControl(std::string_view block);

// What shows that two answers carry the same entity.
struct EntityValidators {
  std::string strongETag;               // empty when none (a weak tag is no promise)
  std::optional<int64_t> lastModified;  // seconds since 1970, when readable
  uint64_t length = 0;                  // the entity's, 0 when not known
};
// The validators of a header block (with or without its status line) of an
// entity of `length` bytes.
EntityValidators ReadValidators(std::string_view block, uint64_t length);
// A held copy is the answer's entity only on a validator both carry: the
// same strong ETag, else (neither has one) the same Last-Modified with the
// same known length. Anything else is another entity.
bool SameEntity(const EntityValidators& held, const EntityValidators& answer);

// Whether a copy of the answer may never answer before the server was
// asked again: Cache-Control no-cache or a max-age (s-maxage) of 0, or
// Pragma: no-cache. Read from the block (or the kept header) alone, so a
// copy read back from disk knows it too.
bool RequiresValidation(std::string_view block);

// The question asked when a server's answer head is in.
struct StoreQuestion {
  std::string_view method;         // the request's
  bool requestHasAuthorization = false;
  std::string_view status;         // "200", "206", ...
  std::string_view responseHeader; // the answer's header block
  TDateTime now = 0;               // local
  bool requestHasCookie = false;
};

// What a storable answer becomes in the cache: an entry always holds a whole
// answer's status and header, so a 206 is kept as "200" without its
// Content-Range, its Content-Length the entity's length, and the fill starts
// at the 206's first byte.
struct StoreVerdict {
  bool store = false;
  std::string status;      // to keep
  std::string header;      // to keep
  bool wholeEntity = true; // false: the fill holds [first, last] of size
  uint64_t first = 0;
  uint64_t last = 0;
  uint64_t size = 0;       // entity length, 0 when not known
  TDateTime modified = 0;  // Last-Modified (local), else `now`
  // When the origin made it (local): `now` less the Age it came with.
  TDateTime written = 0;
  // (local) Already past when the answer RequiresValidation or its Expires
  // is no HTTP date or not after its Date; else `written` plus max-age
  // (s-maxage), or plus Expires less Date; 0 (not set) without any.
  TDateTime expiry = 0;
  EntityValidators validators;
};
// Never stored: methods other than GET, statuses outside the kept ones
// (304, 401 and 407 among them), Set-Cookie, no-store, private, an answer to
// a request with Authorization unless public, s-maxage or must-revalidate
// allows it, an answer without freshness (max-age, s-maxage, Expires) and
// without validator (ETag, Last-Modified) to a request with Authorization
// or Cookie, a 403 without freshness, a Vary naming anything but
// Accept-Encoding, and 206 answers that are suffix, multi-range or of
// unknown length. The kept header has no Transfer-Encoding and no Age.
StoreVerdict DecideStore(const StoreQuestion& question);

// The request fields that shape an answer from a held object.
struct CacheRequestView {
  bool head = false;
  std::string_view range;              // Range header value, or empty
  std::string_view ifModifiedSince;    // or empty
  std::string_view ifUnmodifiedSince;  // or empty
};

// How to answer from a held object of `entitySize` bytes whose kept status
// is `storedStatus` and whose modification time is `modified` (local).
struct CacheAnswerPlan {
  int status = 200;         // 200 (or the kept status), 206, 304, 412, 416
  uint64_t first = 0;       // first body byte to send
  uint64_t length = 0;      // body bytes to send (0 for HEAD, 304, 412, 416)
  uint64_t contentLength = 0;  // the Content-Length to announce
  std::string contentRange;    // "bytes 0-99/1000", "bytes */1000" or empty
};
// If-Unmodified-Since older than the object gives 412; If-Modified-Since
// not older gives 304 (dates compared in whole seconds); one satisfiable
// range of a kept 200 gives 206 (a last byte past the end clamped), none
// gives 416 with "bytes */size" and no body; several ranges or a broken
// Range header give the whole object. HEAD announces the entity length.
CacheAnswerPlan PlanCacheAnswer(const CacheRequestView& request, std::string_view storedStatus, TDateTime modified,
                                uint64_t entitySize);

// The Range line that completes an object holding its first `heldBytes`
// bytes: "bytes=500-". Empty when nothing is held (ask for the whole).
std::string CompletionRange(uint64_t heldBytes);
// The If-Range value that ties a completion to the held entity, from its
// kept header (no status line): a strong ETag, else a Last-Modified date;
// empty when it has neither (such an object is not completed by a range).
std::string CompletionValidator(std::string_view heldHeader);
// Whether a server's answer (`answerHeader` with its status line) to a
// completion request continues the held entity of `size` bytes whose first
// `heldBytes` are held: a 206 of exactly the missing bytes, neither
// content-coded nor transfer-coded but chunked, with the held header's ETag
// and Last-Modified unchanged.
bool ContinuesHeldEntity(std::string_view status, std::string_view answerHeader, std::string_view heldHeader,
                         uint64_t heldBytes, uint64_t size);

// The freshness level a frequency-type entry gives an extension: the
// entries are "<ext> <ext>...*<seconds>", extensions compared without regard
// to case; "0" when none names it (never fresh).
// An entry without "*", or not longer than the extension, is skipped.
std::string FindFrequencyLevel(std::string_view extension, const std::vector<std::string>& entries);

}  // namespace ky
