// Access-log lines are collected in a small list and written to the open log
// file in batches, so a busy rule does not pay for one write per request.
// The caller holds the lock that guards the file and the list around both
// calls; neither keeps state of its own.
#pragma once

#include <string>
#include <string_view>

#include "common/StringList.h"

namespace ky {

// Lines kept before the next line forces a write.
inline constexpr int kLogBufferLines = 64;

// Writes the held lines first when the list already holds kLogBufferLines,
// then adds the line. A line may span several text lines (a header block
// followed by its log line); it stays one entry.
void BufferLogLine(int fd, std::string_view line, TStringList& buffer);

// Writes every entry's bytes followed by CR LF at the file's current
// position, then empties the list. A failed write drops the lines unreported:
// logging never stops the proxy.
void FlushLogLines(int fd, TStringList& buffer);

// The same batch kept as the bytes to write, each line already followed by
// CR LF: adding a line copies it once into storage the batch keeps between
// flushes, where a list would allocate a string per line.
struct LogLineBatch {
  std::string Text;
  int Lines = 0;
};

// As BufferLogLine above: the held lines are written first when there are
// kLogBufferLines of them. The parts are one line, written back to back.
void BufferLogLine(int fd, std::string_view line, LogLineBatch& batch);
void BufferLogLine(int fd, std::string_view head, std::string_view line, LogLineBatch& batch);
// Writes the held bytes, then empties the batch (its storage is kept).
void FlushLogLines(int fd, LogLineBatch& batch);
// Writes all of `text` (a batch's bytes taken out of it), with the same
// silence on failure.
void WriteLogText(int fd, std::string_view text);

}  // namespace ky
