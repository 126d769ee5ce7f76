/*
 * Runs chunked HTTP bodies through the decoder and checks the status, the decoded data and the
 * number of input bytes used. Decode feeds one input in chosen pieces and gathers an Outcome;
 * DecodeAllWays repeats that for different cuts and requires the same Outcome each time, so a
 * decoder that loses state between Feed calls fails. The limit and error tests drive a decoder
 * directly, with Reset between independent inputs. The encoder test sends its own output back
 * through Decode.
 */
#include "platform/ChunkedDecoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ky {
namespace {

using Status = ChunkedDecoder::Status;
using LineEnds = ChunkedDecoder::LineEnds;

// Compared as a whole, so two runs agree only if status, data and consumed all match, even when
// both end in an error.
struct Outcome {
  Status status;
  std::string data;
  size_t consumed;
  bool operator==(const Outcome&) const = default;
};

// Feeds input in the given pieces, stopping where the decoder stops.
Outcome Decode(const std::string& input, const std::vector<size_t>& cuts, LineEnds ends,
               uint64_t maxBody = 0) {
  // A maxBody of 0 means no cap, not an empty body: ValidBodies passes 0 and still gets its data.
  ChunkedDecoder decoder(ends, maxBody);
  Outcome out{Status::NeedMore, {}, 0};
  size_t start = 0;
  std::vector<size_t> bounds = cuts;
  bounds.push_back(input.size());
  for (size_t end : bounds) {
    // Cuts must ascend, as one below start is skipped. The input's end is added as the last bound,
    // so an empty input still makes one Feed call with an empty piece.
    if (end < start) continue;
    size_t consumed = 0;
    out.status = decoder.Feed(std::string_view(input).substr(start, end - start), consumed,
                              [&](std::string_view piece) { out.data.append(piece); });
    // Feed reports bytes used from this piece alone, so the total over the whole input is summed
    // here.
    out.consumed += consumed;
    // Moves on by the whole piece, not by consumed. A decoder that returned NeedMore with bytes
    // still unread would lose them, and the outcomes would then differ between cuts.
    start = end;
    if (out.status != Status::NeedMore) break;
  }
  EXPECT_EQ(decoder.DecodedBytes(), out.data.size());
  return out;
}

// The same outcome whole, byte by byte, and cut once at every point.
Outcome DecodeAllWays(const std::string& input, LineEnds ends, uint64_t maxBody = 0) {
  const Outcome whole = Decode(input, {}, ends, maxBody);
  std::vector<size_t> everyByte;
  // Cuts run from 1 to size - 1 because Decode adds the end itself: three bytes give cuts 1 and 2,
  // then 3.
  for (size_t i = 1; i < input.size(); ++i) everyByte.push_back(i);
  EXPECT_EQ(Decode(input, everyByte, ends, maxBody), whole) << "byte by byte: " << input;
  for (size_t cut = 1; cut < input.size(); ++cut)
    EXPECT_EQ(Decode(input, {cut}, ends, maxBody), whole) << "cut at " << cut << ": " << input;
  return whole;
}

TEST(ChunkedDecoder, ValidBodies) {
  struct Case {
    std::string input;
    std::string data;
    size_t consumed;  // the body's bytes; the rest is the next message
  } cases[] = {
      {"0\r\n\r\n", "", 5},
      {"5\r\nhello\r\n0\r\n\r\n", "hello", 15},
      {"5\r\nhello\r\n0\r\n\r\nGET / HTTP/1.1\r\n", "hello", 15},
      {"3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n", "abcde", 20},
      {"a\r\n0123456789\r\n0\r\n\r\n", "0123456789", 20},
      {"A\r\n0123456789\r\n0\r\n\r\n", "0123456789", 20},
      {"0005\r\nhello\r\n000\r\n\r\n", "hello", 20},
      {"5;name=value\r\nhello\r\n0;x\r\n\r\n", "hello", 28},
      {"5 ;q=\"a b\"\r\nhello\r\n0\r\n\r\n", "hello", 24},
      {"5\t\r\nhello\r\n0\r\n\r\n", "hello", 16},
      {"5\r\nhel\r\n\r\n0\r\n\r\n", "hel\r\n", 15},
      {"2\r\nab\r\n0\r\nX-Sum: 1\r\nX-Other: 2\r\n\r\nnext", "ab", 34},
  };
  for (const auto& c : cases) {
    for (LineEnds ends : {LineEnds::CrLfOnly, LineEnds::CrLfOrLf}) {
      const Outcome out = DecodeAllWays(c.input, ends);
      EXPECT_EQ(out.status, Status::Done) << c.input;
      EXPECT_EQ(out.data, c.data) << c.input;
      EXPECT_EQ(out.consumed, c.consumed) << c.input;
    }
  }
}

// Each input has a bare line feed in a different place, or in all of them, so every spot where a
// line can end is checked. The strict mode must refuse what the lenient mode reads to the last
// byte.
TEST(ChunkedDecoder, BareLineFeedOnlyForAnswers) {
  const std::string cases[] = {
      "5\nhello\r\n0\r\n\r\n",
      "5\r\nhello\n0\r\n\r\n",
      "5\r\nhello\r\n0\n\r\n",
      "5\r\nhello\r\n0\r\n\n",
      "5\r\nhello\r\n0\r\nX: 1\n\r\n",
      "5;ext\nhello\n0\n\n",
  };
  for (const auto& input : cases) {
    EXPECT_EQ(DecodeAllWays(input, LineEnds::CrLfOnly).status, Status::Error) << input;
    const Outcome lenient = DecodeAllWays(input, LineEnds::CrLfOrLf);
    EXPECT_EQ(lenient.status, Status::Done) << input;
    EXPECT_EQ(lenient.data, "hello") << input;
    EXPECT_EQ(lenient.consumed, input.size()) << input;
  }
}

TEST(ChunkedDecoder, MalformedBodies) {
  const std::string cases[] = {
      "",  // (NeedMore, checked below)
      "x\r\n",
      "\r\n",
      "-5\r\nhello\r\n0\r\n\r\n",
      "+5\r\nhello\r\n0\r\n\r\n",
      "0x5\r\nhello\r\n0\r\n\r\n",
      " 5\r\nhello\r\n0\r\n\r\n",
      "5 x\r\nhello\r\n0\r\n\r\n",
      "5\rhello\r\n0\r\n\r\n",
      "5\r\nhelloX\r\n0\r\n\r\n",
      "5\r\nhello\rX0\r\n\r\n",
      "5\r\nhello\r\n0\r\n\rX",
      "5\r\nhello\r\n0\r\nX: a\rb\r\n\r\n",
      std::string("5;a\0b\r\nhello\r\n0\r\n\r\n", 20),
      std::string("0\r\nX: \0\r\n\r\n", 11),
      "10000000000000000\r\n",  // 2^64: does not fit
  };
  // Starts at 1 because the empty input is unfinished rather than malformed. The others must fail
  // in both modes, so accepting bare line feeds loosens nothing else.
  for (size_t i = 1; i < std::size(cases); ++i) {
    for (LineEnds ends : {LineEnds::CrLfOnly, LineEnds::CrLfOrLf}) {
      const Outcome out = DecodeAllWays(cases[i], ends);
      EXPECT_EQ(out.status, Status::Error) << cases[i];
    }
  }
  EXPECT_EQ(Decode("", {}, LineEnds::CrLfOnly).status, Status::NeedMore);
}

TEST(ChunkedDecoder, Limits) {
  ChunkedDecoder decoder;
  size_t consumed = 0;
  const auto ignore = [](std::string_view) {};

  // The largest size still reads; the decoder then waits for data.
  EXPECT_EQ(decoder.Feed("FFFFFFFFFFFFFFFF\r\nabc", consumed, ignore), Status::NeedMore);

  // The decoder is still inside a huge chunk here, so without Reset the next input would be taken
  // as its data.
  decoder.Reset();
  const std::string zeros(kMaxChunkSizeLineBytes, '0');
  // Dropping one zero and adding the 5 makes a line of exactly the limit, which passes; the line
  // end is not counted. Keeping all the zeros makes it one byte too long, though the value is
  // still 5.
  EXPECT_EQ(decoder.Feed(zeros.substr(1) + "5\r\n", consumed, ignore), Status::NeedMore);
  decoder.Reset();
  EXPECT_EQ(decoder.Feed(zeros + "5\r\n", consumed, ignore), Status::Error);
  decoder.Reset();
  // The size is a single digit, so it is the extension text that breaks the limit: it counts
  // towards the line length too.
  EXPECT_EQ(decoder.Feed("5;" + std::string(kMaxChunkSizeLineBytes, 'e') + "\r\n", consumed, ignore),
            Status::Error);
  EXPECT_EQ(decoder.ErrorText(), "chunk size line too long");

  decoder.Reset();
  EXPECT_EQ(decoder.Feed("0\r\nX: " + std::string(kMaxTrailerLineBytes, 'a') + "\r\n\r\n", consumed, ignore),
            Status::Error);
  decoder.Reset();
  std::string trailers = "0\r\n";
  // Nine lines of 8005 bytes make 72045. The error text checked below shows that the total was
  // refused, not a single line.
  for (int i = 0; i < 9; ++i) trailers += "X: " + std::string(8000, 'a') + "\r\n";
  EXPECT_EQ(decoder.Feed(trailers + "\r\n", consumed, ignore), Status::Error);
  EXPECT_EQ(decoder.ErrorText(), "trailer too large");

  // The body cap counts decoded bytes over all chunks.
  const std::string body = "3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n";
  // 3 + 2 bytes just fit a cap of 5. With a cap of 4 the second chunk is refused as a whole: not
  // even its first byte is delivered, in any cut, so the size is checked before the data.
  EXPECT_EQ(DecodeAllWays(body, LineEnds::CrLfOnly, 5).status, Status::Done);
  const Outcome over = DecodeAllWays(body, LineEnds::CrLfOnly, 4);
  EXPECT_EQ(over.status, Status::Error);
  EXPECT_EQ(over.data, "abc");
}

TEST(ChunkedDecoder, StopsAtErrorAndStaysThere) {
  ChunkedDecoder decoder;
  size_t consumed = 0;
  std::string data;
  const auto keep = [&](std::string_view piece) { data.append(piece); };
  EXPECT_EQ(decoder.Feed("2\r\nabZZZ", consumed, keep), Status::Error);
  // Three bytes of size line, two of data and the first Z, which is where the line end should be:
  // the offending byte counts as consumed.
  EXPECT_EQ(consumed, 6u);
  // A valid ending no longer helps after an error. The call sets consumed to 0, so the old count
  // does not linger.
  EXPECT_EQ(decoder.Feed("0\r\n\r\n", consumed, keep), Status::Error);
  EXPECT_EQ(consumed, 0u);
  EXPECT_EQ(data, "ab");
}

TEST(ChunkEncoder, FormatsAndRoundTrips) {
  char buffer[kChunkHeaderBufferSize];
  EXPECT_EQ(FormatChunkHeader(0, buffer), "0\r\n");
  EXPECT_EQ(FormatChunkHeader(0x1A2B, buffer), "1A2B\r\n");
  // The longest header, 16 hex digits and the line end, so the buffer must hold at least 18
  // characters.
  EXPECT_EQ(FormatChunkHeader(UINT64_MAX, buffer), "FFFFFFFFFFFFFFFF\r\n");

  std::string encoded;
  // An empty piece must add nothing, since a chunk of size 0 would end the body early.
  AppendChunk(encoded, "");
  EXPECT_EQ(encoded, "");
  // The last piece holds the bytes of a final chunk, which must come through as data because the
  // size alone frames it. Its explicit length keeps the null byte.
  const std::string pieces[] = {"hello", std::string(300, 'x'), std::string("\r\n0\r\n\r\n\0", 8)};
  std::string original;
  for (const auto& piece : pieces) {
    AppendChunk(encoded, piece);
    original += piece;
  }
  // AppendChunk never ends the body; the caller adds the last chunk once, after all pieces.
  encoded += kLastChunk;
  EXPECT_EQ(encoded.substr(0, 8), "5\r\nhello");
  const Outcome out = Decode(encoded, {}, LineEnds::CrLfOnly);
  EXPECT_EQ(out.status, Status::Done);
  EXPECT_EQ(out.data, original);
  EXPECT_EQ(out.consumed, encoded.size());
}

}  // namespace
}  // namespace ky
