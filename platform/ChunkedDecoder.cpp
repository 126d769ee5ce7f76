/*
 * Takes chunked bodies apart with a state machine and builds the chunks for sending. Next runs the
 * machine, and SizeLineDone and TrailerLineDone choose what follows a complete line. All progress
 * is kept in members, so the input may be cut at any point between calls. Done and Error are final
 * until Reset.
 */
#include "platform/ChunkedDecoder.h"

#include <algorithm>

#include "platform/HexText.h"

namespace ky {

void ChunkedDecoder::Reset() { *this = ChunkedDecoder(lineEnds_, maxBody_); }

// Keeps only a view of the text, so pass literals. The empty result lets Next return it directly;
// where Fail is merely called, the Error status ends the loop.
std::string_view ChunkedDecoder::Fail(std::string_view text) {
  status_ = Status::Error;
  error_ = text;
  return {};
}

// Handles CR and LF in a line: CR moves to crState (which wants the LF),
// a bare LF ends the line only where LF alone is accepted.
bool ChunkedDecoder::TakeLineEnd(char c, State crState) {
  if (c == '\r') {
    state_ = crState;
    return false;
  }
  if (lineEnds_ == LineEnds::CrLfOnly) {
    Fail("bare LF in chunked body");
    return false;
  }
  return true;
}

void ChunkedDecoder::SizeLineDone() {
  lineBytes_ = 0;
  if (chunkSize_ == 0) {
    state_ = State::Trailer;
    return;
  }
  // Written as a subtraction so that a huge size cannot overflow a sum; under a limit decoded_
  // never passes maxBody_. With a limit of 100 and 80 decoded, size 0x15 (21) is refused before
  // any of its data is handed on.
  if (maxBody_ != 0 && chunkSize_ > maxBody_ - decoded_) {
    Fail("chunked body too large");
    return;
  }
  remaining_ = chunkSize_;
  state_ = State::Data;
}

void ChunkedDecoder::TrailerLineDone() {
  // CR and LF are not counted in lineBytes_, so zero means an empty line, which ends the body.
  if (lineBytes_ == 0) {
    status_ = Status::Done;
    return;
  }
  lineBytes_ = 0;
  state_ = State::Trailer;
}

std::string_view ChunkedDecoder::Next(std::string_view& input) {
  while (status_ == Status::NeedMore && !input.empty()) {
    if (state_ == State::Data) {
      const size_t take = static_cast<size_t>(std::min<uint64_t>(remaining_, input.size()));
      const std::string_view piece = input.substr(0, take);
      input.remove_prefix(take);
      remaining_ -= take;
      decoded_ += take;
      // Data is entered only with remaining_ above zero, so a returned piece is never empty and an
      // empty view can mean "no data".
      if (remaining_ == 0) state_ = State::DataCr;
      return piece;
    }
    const char c = input.front();
    input.remove_prefix(1);
    switch (state_) {
      case State::SizeDigits: {
        if (c != '\r' && c != '\n' && ++lineBytes_ > kMaxChunkSizeLineBytes)
          return Fail("chunk size line too long");
        const int digit = HexDigit(c);
        if (digit >= 0) {
          // The shift below would push out the top digit. "1A" builds 1, then 1 * 16 + 10 = 26;
          // leading zeros count only towards the line limit.
          if (chunkSize_ > (UINT64_MAX >> 4)) return Fail("chunk size too large");
          chunkSize_ = (chunkSize_ << 4) | static_cast<uint64_t>(digit);
          ++digits_;
          break;
        }
        // Without this, an empty line would pass for size 0 and end the body.
        if (digits_ == 0) return Fail("chunk size is not hexadecimal");
        if (c == ' ' || c == '\t') {
          state_ = State::SizeBlanks;
        } else if (c == ';') {
          state_ = State::Extension;
        } else if (c == '\r' || c == '\n') {
          if (TakeLineEnd(c, State::SizeLf)) SizeLineDone();
        } else {
          Fail("chunk size is not hexadecimal");
        }
        break;
      }
      case State::SizeBlanks:
        if (c != '\r' && c != '\n' && ++lineBytes_ > kMaxChunkSizeLineBytes)
          return Fail("chunk size line too long");
        if (c == ' ' || c == '\t') break;
        if (c == ';') {
          state_ = State::Extension;
        } else if (c == '\r' || c == '\n') {
          if (TakeLineEnd(c, State::SizeLf)) SizeLineDone();
        } else {
          Fail("junk after chunk size");
        }
        break;
      case State::Extension:
        if (c != '\r' && c != '\n' && ++lineBytes_ > kMaxChunkSizeLineBytes)
          return Fail("chunk size line too long");
        if (c == '\0') {
          Fail("NUL in chunk extension");
        } else if (c == '\r' || c == '\n') {
          if (TakeLineEnd(c, State::SizeLf)) SizeLineDone();
        }
        break;
      case State::SizeLf:
        if (c != '\n') return Fail("bare CR in chunked body");
        SizeLineDone();
        break;
      case State::DataCr:
        if (c == '\r') {
          state_ = State::DataLf;
        } else if (c == '\n' && lineEnds_ == LineEnds::CrLfOrLf) {
          state_ = State::SizeDigits;
        } else {
          Fail("chunk data not followed by CR LF");
        }
        // Clears the size for the next size line, whichever line end came; lineBytes_ was already
        // cleared by SizeLineDone.
        chunkSize_ = 0;
        digits_ = 0;
        break;
      case State::DataLf:
        if (c != '\n') return Fail("chunk data not followed by CR LF");
        state_ = State::SizeDigits;
        break;
      case State::Trailer:
        if (c == '\r' || c == '\n') {
          if (TakeLineEnd(c, State::TrailerLf)) TrailerLineDone();
          break;
        }
        if (c == '\0') return Fail("NUL in trailer");
        ++lineBytes_;
        if (lineBytes_ > kMaxTrailerLineBytes) return Fail("trailer line too long");
        // Not reset per line, so it bounds all trailer lines together.
        if (++trailerBytes_ > kMaxTrailerBytes) return Fail("trailer too large");
        break;
      case State::TrailerLf:
        if (c != '\n') return Fail("bare CR in chunked body");
        TrailerLineDone();
        break;
      case State::Data:
        break;
    }
  }
  return {};
}

std::string_view FormatChunkHeader(uint64_t size, char (&buffer)[kChunkHeaderBufferSize]) {
  char digits[16];
  size_t count = 0;
  // Digits come out lowest first and are reversed below: 26 gives 'A', '1', then "1A". Running at
  // least once prints 0 as "0"; at most 16 digits and CR LF take 18 bytes.
  do {
    digits[count++] = HexDigitChar(size & 0xF, HexCase::kUpper);
    size >>= 4;
  } while (size != 0);
  size_t length = 0;
  while (count > 0) buffer[length++] = digits[--count];
  buffer[length++] = '\r';
  buffer[length++] = '\n';
  return std::string_view(buffer, length);
}

void AppendChunk(std::string& out, std::string_view data) {
  if (data.empty()) return;
  char buffer[kChunkHeaderBufferSize];
  const std::string_view header = FormatChunkHeader(data.size(), buffer);
  // data must not point into out, since reserve may move that memory.
  out.reserve(out.size() + header.size() + data.size() + 2);
  out.append(header).append(data).append("\r\n");
}

}  // namespace ky
