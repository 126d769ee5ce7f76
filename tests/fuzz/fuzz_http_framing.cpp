// Request heads split into lines as line mode delivers them; the checker,
// the request-line splitter and the hop-by-hop filter must hold their
// limits and never read past a line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/HttpFraming.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  ky::RequestHeadChecker checker;
  std::vector<std::string> lines;
  size_t start = 0;
  size_t headerBytes = 0;
  bool first = true;
  while (start < input.size()) {
    const size_t lf = input.find('\n', start);
    const size_t end = lf == std::string_view::npos ? input.size() : lf + 1;
    const std::string_view line = input.substr(start, end - start);
    start = end;
    if (first) {
      ky::RequestLineParts parts;
      if (ky::SplitRequestLine(line, parts) &&
          (parts.method.empty() || parts.target.empty() || parts.version.size() != 8))
        std::abort();
    } else {
      headerBytes += line.size();
    }
    const auto result = checker.FeedLine(line);
    if (result == ky::RequestHeadChecker::Result::NeedMore && !first) {
      // Everything let through stays inside the limits.
      if (ky::StripLineEnd(line).size() > ky::kMaxHeaderLineBytes) std::abort();
      if (headerBytes > ky::kMaxHeaderBlockBytes) std::abort();
      if (checker.HeaderLineCount() > ky::kMaxHeaderLineCount) std::abort();
      lines.emplace_back(ky::StripLineEnd(line));
    }
    first = false;
    if (result == ky::RequestHeadChecker::Result::HeadComplete) {
      if (checker.Framing() == ky::BodyFraming::UntilClose) std::abort();
      break;
    }
    if (result == ky::RequestHeadChecker::Result::Error) {
      const int status = checker.Status();
      if (status != 400 && status != 414 && status != 431 && status != 501) std::abort();
      break;
    }
  }
  // The filtered head holds no hop-by-hop line and nothing it did not have.
  std::vector<std::string> kept = lines;
  ky::RemoveHopByHopHeaders(kept);
  ky::HopByHopHeaders hop;
  hop.CollectFrom(lines);
  for (const auto& line : kept)
    if (hop.IsHopByHop(line)) std::abort();
  std::string block;
  for (const auto& line : lines) block += line + "\r\n";
  if (ky::RemoveHopByHopHeaders(block).size() > block.size()) std::abort();
  return 0;
}
