// Digest Authorization parsing, nonce checking and Range header parsing on
// arbitrary bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "engine/http/ByteRanges.h"
#include "engine/http/DigestAuth.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

// Writes a quoted string with a backslash before each quote or backslash, so a"b becomes "a\"b"
// and the value cannot end its own quotes early.
std::string Quoted(const std::string& value) {
  std::string text = "\"";
  for (char c : value) {
    if (c == '"' || c == '\\') text += '\\';
    text += c;
  }
  return text + '"';
}

void FuzzDigest(std::string_view input) {
  const auto request = ky::AuthDigestGetRequest(input);
  // The result is dropped: this call only has to survive the raw bytes, so it runs before the
  // return for input that is not a Digest request.
  ky::AuthDigestNonceTime(input);
  if (!request) return;
  Check(!request->username.empty() && !request->realm.empty() && !request->nonce.empty() &&
        !request->uri.empty() && !request->response.empty());

  // What was read writes back out and reads the same.
  using Request = ky::TAuthDigestRequest;
  // One table of member pointers serves both the writing and the comparing loop, so the two cover
  // the same fields.
  const std::pair<const char*, std::string Request::*> fields[] = {
      {"username", &Request::username}, {"realm", &Request::realm},         {"nonce", &Request::nonce},
      {"uri", &Request::uri},           {"response", &Request::response},   {"algorithm", &Request::algorithm},
      {"cnonce", &Request::cnonce},     {"opaque", &Request::opaque},       {"qop", &Request::qop},
      {"nc", &Request::nc}};
  std::string again = "Digest ";
  for (const auto& [name, member] : fields)
    if (!((*request).*member).empty()) again += std::string(name) + "=" + Quoted((*request).*member) + ", ";
  const auto reread = ky::AuthDigestGetRequest(again);
  Check(reread.has_value());
  for (const auto& field : fields) Check((*reread).*field.second == (*request).*field.second);
}

void FuzzRanges(std::string_view input, uint64_t extraSize) {
  const ky::THttpRangeList ranges = ky::ParseRangeHeader(input);
  Check(ranges.size() <= ky::kMaxHttpRanges);
  for (const auto& range : ranges) {
    // Either bound may be absent, but not both.
    Check(range.first || range.last);
    if (range.first && range.last) Check(*range.first <= *range.last);
  }
  // With size 0 no span can meet span.to < size, so an empty object must resolve to no spans.
  // UINT64_MAX tries the arithmetic at its upper limit.
  for (uint64_t size : {uint64_t{0}, uint64_t{1}, uint64_t{1000}, UINT64_MAX, extraSize}) {
    const auto spans = ky::ResolveRanges(ranges, size);
    Check(spans.size() <= ranges.size());
    for (const auto& span : spans) Check(span.from <= span.to && span.to < size);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  FuzzDigest(input);
  uint64_t extraSize = 0;
  // The input's first bytes double as an object size; a 3-byte input sets three bytes and leaves
  // the other five zero.
  std::memcpy(&extraSize, data, size < sizeof extraSize ? size : sizeof extraSize);
  FuzzRanges(input, extraSize);
  return 0;
}
