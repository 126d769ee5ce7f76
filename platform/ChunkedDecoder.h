// The chunked transfer coding: an incremental decoder for chunked request
// bodies and answers, and the encoder helpers for sending one. Socket-free.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace ky {

inline constexpr size_t kMaxChunkSizeLineBytes = 4096;  // size + extensions
inline constexpr size_t kMaxTrailerLineBytes = 8192;
inline constexpr size_t kMaxTrailerBytes = 65536;

// Decodes one chunked body. Chunk data is handed on as views into the input
// (no copy); extensions and trailers are read, checked and dropped. The
// decoder stops right after the body's final empty line, so bytes that
// follow (a pipelined request, the next answer) stay with the caller.
class ChunkedDecoder {
 public:
  enum class Status { NeedMore, Done, Error };
  // Requests are read with CR LF only (no room for two readings of one
  // body); answers also accept a bare LF as line end, as many servers send.
  // A CR must always be followed by LF.
  enum class LineEnds { CrLfOnly, CrLfOrLf };

  // maxBody: largest decoded body accepted, 0 = no limit.
  explicit ChunkedDecoder(LineEnds lineEnds = LineEnds::CrLfOnly, uint64_t maxBody = 0)
      : lineEnds_(lineEnds), maxBody_(maxBody) {}

  // Back to the start of a body, same settings.
  void Reset();

  // Decodes from input, calling sink(std::string_view) with each piece of
  // data. consumed = bytes of input taken; less than input.size() only when
  // the result is Done (the rest follows the body) or Error.
  template <class Sink>
  Status Feed(std::string_view input, size_t& consumed, Sink&& sink) {
    const size_t total = input.size();
    while (status_ == Status::NeedMore && !input.empty()) {
      const std::string_view piece = Next(input);
      if (!piece.empty()) sink(piece);
    }
    consumed = total - input.size();
    return status_;
  }

  // Pull form of Feed: takes bytes from the front of input and returns the
  // next piece of data (a view into input), or an empty view when input was
  // used up, the body ended or an error was found.
  std::string_view Next(std::string_view& input);

  Status GetStatus() const { return status_; }
  std::string_view ErrorText() const { return error_; }
  // Data bytes handed on so far.
  uint64_t DecodedBytes() const { return decoded_; }

 private:
  enum class State {
    SizeDigits, SizeBlanks, Extension, SizeLf, Data, DataCr, DataLf, Trailer, TrailerLf,
  };
  std::string_view Fail(std::string_view text);  // always empty
  bool TakeLineEnd(char c, State crState);  // true when c ended the line
  void SizeLineDone();
  void TrailerLineDone();

  LineEnds lineEnds_;
  uint64_t maxBody_;
  Status status_ = Status::NeedMore;
  State state_ = State::SizeDigits;
  std::string_view error_;
  uint64_t chunkSize_ = 0;
  uint64_t remaining_ = 0;
  uint64_t decoded_ = 0;
  size_t digits_ = 0;
  size_t lineBytes_ = 0;
  size_t trailerBytes_ = 0;
};

// The final chunk and empty trailer that end a chunked body.
inline constexpr std::string_view kLastChunk = "0\r\n\r\n";
inline constexpr size_t kChunkHeaderBufferSize = 20;

// The size line of a chunk of size bytes (hex + CR LF), written into
// buffer; the view points into it. Send it, the data, then "\r\n".
std::string_view FormatChunkHeader(uint64_t size, char (&buffer)[kChunkHeaderBufferSize]);
// Appends one whole chunk (size line, data, CR LF); nothing for empty data,
// since an empty chunk would end the body.
void AppendChunk(std::string& out, std::string_view data);

}  // namespace ky
