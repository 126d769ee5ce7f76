// Answer heads fed in pieces (first byte: piece size and request method).
// The lines handed out must be those of the input without line ends, the
// caps must hold, and the verdict must not depend on how input was cut.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/HttpResponseHead.h"

namespace {

struct Result {
  ky::ResponseHeadParser::Status status;
  size_t consumed;
  size_t lines;
  int code;
  bool reusable;
};

Result Run(std::string_view input, size_t step, const char* method, ky::ResponseHeadParser& parser) {
  parser.Reset(method);
  Result result{ky::ResponseHeadParser::Status::NeedMore, 0, 0, 0, false};
  for (size_t start = 0; start < input.size(); start += step) {
    size_t consumed = 0;
    result.status = parser.Feed(input.substr(start, step), consumed);
    result.consumed += consumed;
    if (result.status != ky::ResponseHeadParser::Status::NeedMore) break;
  }
  result.lines = parser.LineCount();
  result.code = parser.StatusCode();
  result.reusable = parser.Reusable();
  return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const char* const kMethods[] = {"GET", "HEAD", "CONNECT", "POST"};
  const char* method = kMethods[data[0] & 3];
  const size_t step = 1 + (data[0] >> 2);
  const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);

  ky::ResponseHeadParser::Limits limits;
  limits.maxLineBytes = 300;
  limits.maxHeadBytes = 2000;
  limits.maxLines = 20;
  ky::ResponseHeadParser pieces(limits);
  const Result a = Run(input, step, method, pieces);
  ky::ResponseHeadParser whole(limits);
  const Result b = Run(input, input.size() + 1, method, whole);
  if (a.status != b.status || a.code != b.code || a.reusable != b.reusable) std::abort();
  // After an error the bytes taken depend on where the input was cut.
  if (a.status != ky::ResponseHeadParser::Status::Error && (a.consumed != b.consumed || a.lines != b.lines))
    std::abort();
  if (a.consumed > input.size() || a.lines > limits.maxLines) std::abort();

  // Every line handed out is the input's line, in order, without its end.
  size_t at = 0;
  for (size_t i = 0; i < whole.LineCount(); ++i) {
    const std::string_view line = whole.Line(i);
    if (line.size() > limits.maxLineBytes) std::abort();
    if (input.substr(at, line.size()) != line) std::abort();
    at += line.size();
    if (at < input.size() && input[at] == '\r') ++at;
    if (at >= input.size() || input[at] != '\n') std::abort();
    ++at;
  }
  if (a.status == ky::ResponseHeadParser::Status::Complete) {
    if (whole.StatusCode() < 100) std::abort();
    if (whole.Reusable() && (!whole.KeepAlive() || whole.FramingDoubt())) std::abort();
  }
  return 0;
}
