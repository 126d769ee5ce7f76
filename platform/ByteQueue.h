// A byte FIFO for socket buffers: append at the back, consume at the front,
// one contiguous region so a single read/write system call can use it. The
// consumed front is reclaimed lazily (when it outweighs the live bytes), so
// consuming is O(1) and appending amortised O(1).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>

namespace ky {

class ByteQueue {
 public:
  size_t size() const { return end_ - begin_; }
  bool empty() const { return begin_ == end_; }
  size_t capacity() const { return capacity_; }
  const char* data() const { return storage_.get() + begin_; }

  void Append(const void* bytes, size_t length) {
    if (length == 0) return;
    char* target = PrepareWrite(length);
    std::memcpy(target, bytes, length);
    end_ += length;
  }

  // Room for `length` more bytes at the back; Commit what was written.
  // The room is not cleared (a read buffer is overwritten anyway).
  char* PrepareWrite(size_t length) {
    if (begin_ > 0 && (begin_ >= size() || capacity_ - end_ < length)) Compact();
    if (capacity_ - end_ < length) Grow(end_ + length);
    return storage_.get() + end_;
  }
  void Commit(size_t length) { end_ += length; }

  void Consume(size_t length) {
    begin_ += length;
    if (begin_ == end_) begin_ = end_ = 0;
  }

  void Clear() { begin_ = end_ = 0; }
  // Gives the memory back (a pooled object between connections).
  void Release() {
    Clear();
    storage_.reset();
    capacity_ = 0;
  }

  // Hands the memory over (with what it held) and is left without any:
  // a read buffer moving between a thread and its readers.
  std::unique_ptr<char[]> TakeStorage(size_t& capacity) {
    Clear();
    capacity = capacity_;
    capacity_ = 0;
    return std::move(storage_);
  }
  // Takes `storage` of `capacity` bytes as its memory, empty.
  void Adopt(std::unique_ptr<char[]> storage, size_t capacity) {
    Clear();
    storage_ = std::move(storage);
    capacity_ = capacity;
  }

 private:
  void Compact() {
    std::memmove(storage_.get(), storage_.get() + begin_, size());
    end_ -= begin_;
    begin_ = 0;
  }

  // Amortised growth, as a vector would.
  void Grow(size_t needed) {
    size_t capacity = std::max(needed, capacity_ * 2);
    std::unique_ptr<char[]> grown(new char[capacity]);
    if (end_ > 0) std::memcpy(grown.get(), storage_.get(), end_);
    storage_ = std::move(grown);
    capacity_ = capacity;
  }

  std::unique_ptr<char[]> storage_;
  size_t capacity_ = 0;
  size_t begin_ = 0;
  size_t end_ = 0;
};

}  // namespace ky
