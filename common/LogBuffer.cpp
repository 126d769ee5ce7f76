/*
 * Holds log lines back and writes them in batches, either from a list of strings or from one
 * ready-made byte text. Adding a line checks for a full batch first, so the 65th line writes the
 * 64 before it and then waits itself. Lines still held at the end reach the file only through a
 * flush call.
 */
#include "common/LogBuffer.h"

#include <cerrno>
#include <string>

#include <unistd.h>

namespace ky {

namespace {

// Keeps writing until everything is out or the file refuses.
void WriteAll(int fd, std::string_view data) {
  const char* p = data.data();
  size_t left = data.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Going round again after a write that took nothing could loop forever.
    if (n == 0) return;
    p += n;
    left -= static_cast<size_t>(n);
  }
}

}  // namespace

void BufferLogLine(int fd, std::string_view line, TStringList& buffer) {
  if (buffer.Count() >= kLogBufferLines) FlushLogLines(fd, buffer);
  buffer.Add(line);
}

void FlushLogLines(int fd, TStringList& buffer) {
  if (buffer.Empty()) return;
  std::string data;
  size_t size = 0;
  // The 2 is the CR LF added to each entry, so the text is built without growing.
  for (const std::string& entry : buffer) size += entry.size() + 2;
  data.reserve(size);
  for (const std::string& entry : buffer) {
    data += entry;
    data += "\r\n";
  }
  WriteAll(fd, data);
  buffer.Clear();
}

void BufferLogLine(int fd, std::string_view line, LogLineBatch& batch) {
  BufferLogLine(fd, std::string_view(), line, batch);
}

void BufferLogLine(int fd, std::string_view head, std::string_view line, LogLineBatch& batch) {
  if (batch.Lines >= kLogBufferLines) FlushLogLines(fd, batch);
  batch.Text.append(head);
  batch.Text.append(line);
  batch.Text += "\r\n";
  ++batch.Lines;
}

void WriteLogText(int fd, std::string_view text) { WriteAll(fd, text); }

void FlushLogLines(int fd, LogLineBatch& batch) {
  if (batch.Lines == 0) return;
  WriteAll(fd, batch.Text);
  batch.Text.clear();
  batch.Lines = 0;
}

}  // namespace ky
