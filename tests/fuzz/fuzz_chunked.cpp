// Chunked coding. First byte: mode. Even: arbitrary input into the decoder
// (either line-end mode), which must stay within its caps and never hand on
// more bytes than it took. Odd: the rest is data cut into chunks by its own
// bytes, encoded and decoded again, fed in pieces; it must come back whole.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/ChunkedDecoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t mode = data[0];
  const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
  using Decoder = ky::ChunkedDecoder;

  if ((mode & 1) == 0) {
    const auto ends = (mode & 2) ? Decoder::LineEnds::CrLfOrLf : Decoder::LineEnds::CrLfOnly;
    const uint64_t cap = (mode & 4) ? 100 : 0;
    Decoder decoder(ends, cap);
    const size_t step = 1 + (mode >> 3);
    size_t handed = 0;
    size_t taken = 0;
    for (size_t start = 0; start < input.size(); start += step) {
      const std::string_view piece = input.substr(start, step);
      size_t consumed = 0;
      const auto status = decoder.Feed(piece, consumed, [&](std::string_view out) {
        if (out.data() < piece.data() || out.data() + out.size() > piece.data() + piece.size()) std::abort();
        handed += out.size();
      });
      if (consumed > piece.size()) std::abort();
      taken += consumed;
      if (status != Decoder::Status::NeedMore) {
        if (status == Decoder::Status::Error && decoder.ErrorText().empty()) std::abort();
        break;
      }
      if (consumed != piece.size()) std::abort();
    }
    if (handed > taken || handed != decoder.DecodedBytes()) std::abort();
    if (cap != 0 && handed > cap) std::abort();
    return 0;
  }

  std::string encoded;
  std::string original;
  size_t at = 0;
  while (at < input.size()) {
    const size_t length = std::min<size_t>(static_cast<uint8_t>(input[at]) + 1, input.size() - at);
    const std::string_view piece = input.substr(at, length);
    ky::AppendChunk(encoded, piece);
    original.append(piece);
    at += length;
  }
  encoded += ky::kLastChunk;
  encoded += "tail";
  Decoder decoder;
  std::string decoded;
  size_t total = 0;
  const size_t step = 1 + (mode >> 1);
  auto status = Decoder::Status::NeedMore;
  for (size_t start = 0; start < encoded.size() && status == Decoder::Status::NeedMore; start += step) {
    size_t consumed = 0;
    status = decoder.Feed(std::string_view(encoded).substr(start, step), consumed,
                          [&](std::string_view out) { decoded.append(out); });
    total += consumed;
  }
  if (status != Decoder::Status::Done || decoded != original || total != encoded.size() - 4) std::abort();
  return 0;
}
