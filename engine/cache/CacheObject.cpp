/*
 * Keeps the facts and body of one cached answer and serves readers while a fill still adds bytes.
 * A fill must call WriteBody before it reports the same bytes with AddRange, because ReadBody and
 * HeldBytes ask RunEnd and trust what it says. Changes of size or texts go through ChangedAnswer
 * and changes of ranges through ChangedRanges, which keep the prepared header and the lock-free
 * end of the first run in step. Disk objects share one open descriptor, and a deleted flag under
 * the files lock stops their files from coming back.
 */
#include "engine/cache/CacheObject.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "engine/cache/CachePolicy.h"
#include "engine/cache/DiskCacheFiles.h"

namespace ky {

namespace {
// Also the mark of a body of unknown size: methods compare chunkSize_ with it to tell growing
// chunks from one chunk of the announced size.
constexpr uint64_t kChunkBytes = 64 * 1024;

// The moment a local time names, worked out once when it is set: a lookup
// then compares it with the clock without a time-zone conversion. 0 for a
// time that is not set.
int64_t MomentOf(TDateTime local) { return std::trunc(local) != 0 ? DateTimeToUnixMs(LocalToUtc(local)) : 0; }
}  // namespace

// ---- FileCacheRanges ----

void FileCacheRanges::AddRange(uint64_t first, uint64_t last) {
  if (last < first) return;
  // Runs that overlap or touch the new one join it.
  auto it = std::lower_bound(items_.begin(), items_.end(), first,
                             [](const auto& item, uint64_t value) { return item.second + 1 < value; });
  // With 0-99 and 200-299 held, adding 100-199 starts at the first run (99 + 1 is not below 100),
  // joins it, then joins the second because 200 <= 199 + 1, leaving 0-299. The erase returns the
  // next run, so `it` stays the right place for the insert.
  while (it != items_.end() && it->first <= last + 1 && last != UINT64_MAX) {
    first = std::min(first, it->first);
    last = std::max(last, it->second);
    it = items_.erase(it);
  }
  items_.insert(it, {first, last});
}

bool FileCacheRanges::IsComplete(uint64_t size) const {
  // Runs are merged, so the first one alone decides; if it did not reach the end, a gap would
  // follow it.
  return size > 0 && !items_.empty() && items_.front().first == 0 && items_.front().second + 1 >= size;
}

std::optional<uint64_t> FileCacheRanges::RunEnd(uint64_t start) const {
  auto it = std::upper_bound(items_.begin(), items_.end(), start,
                             [](uint64_t value, const auto& item) { return value < item.first; });
  // The run before the first one that starts past `start` is the only candidate. With 0-9 and
  // 20-29 held, 15 steps back to 0-9 and fails the end test.
  if (it == items_.begin()) return std::nullopt;
  --it;
  if (start > it->second) return std::nullopt;
  return it->second;
}

FileHandle::~FileHandle() {
  if (fd_ >= 0) ::close(fd_);
}

// ---- CacheObject ----

CacheObject::CacheObject(CacheTier tier, std::string key, std::string filePath, TDateTime expiry, uint64_t size)
    : tier_(tier),
      key_(std::move(key)),
      filePath_(std::move(filePath)),
      size_(size),
      written_(Now()),
      writtenUnixMs_(NowUnixMs()),
      expiry_(expiry),
      expiryUnixMs_(MomentOf(expiry)),
      info_(std::make_shared<const CacheResponseInfo>()),
      chunkSize_(size > 0 ? size : kChunkBytes) {}

uint64_t CacheObject::GetSize() const {
  std::shared_lock lock(fields_);
  return size_;
}
void CacheObject::SetSize(uint64_t size) {
  std::lock_guard lock(fields_);
  // Setting the same size again keeps the prepared header block.
  if (size_ != size) ChangedAnswer();
  size_ = size;
}
TDateTime CacheObject::GetModifiedTime() const {
  std::shared_lock lock(fields_);
  return modified_;
}
void CacheObject::SetModifiedTime(TDateTime value) {
  std::lock_guard lock(fields_);
  modified_ = value;
}
TDateTime CacheObject::GetWriteTime() const {
  std::shared_lock lock(fields_);
  return written_;
}
void CacheObject::SetWriteTime(TDateTime value) {
  const int64_t moment = MomentOf(value);
  std::lock_guard lock(fields_);
  written_ = value;
  writtenUnixMs_ = moment;
}
TDateTime CacheObject::GetExpireTime() const {
  std::shared_lock lock(fields_);
  return expiry_;
}
void CacheObject::SetExpireTime(TDateTime value) {
  const int64_t moment = MomentOf(value);
  std::lock_guard lock(fields_);
  expiry_ = value;
  expiryUnixMs_ = moment;
}
CacheResponseInfo CacheObject::GetResponseInfo() const {
  std::shared_lock lock(fields_);
  return *info_;
}
void CacheObject::SetResponseInfo(CacheResponseInfo info) {
  // Must come before the move in the next statement, which empties `info`. Answers already under
  // way keep the old texts through their own shared pointer.
  const bool alwaysVerify = RequiresValidation(info.header);
  auto shared = std::make_shared<const CacheResponseInfo>(std::move(info));
  std::lock_guard lock(fields_);
  info_ = std::move(shared);
  alwaysVerify_ = alwaysVerify;
  ChangedAnswer();
}
void CacheObject::ChangedAnswer() {
  // The new number makes SetPreparedHead refuse a block that is still being built from the old
  // facts.
  ++generation_;
  prepared_.reset();
}
CacheObject::HitFacts CacheObject::GetHitFacts() const {
  std::shared_lock lock(fields_);
  // AnswerFactsHeld takes no lock itself, so both halves come from this one hold of the lock and
  // cannot disagree.
  return HitFacts{Freshness{writtenUnixMs_, std::trunc(expiry_) != 0, expiryUnixMs_, size_,
                            ranges_.IsComplete(size_), alwaysVerify_},
                  AnswerFactsHeld()};
}
CacheObject::AnswerFacts CacheObject::GetAnswerFacts() const {
  std::shared_lock lock(fields_);
  return AnswerFactsHeld();
}
CacheObject::AnswerFacts CacheObject::AnswerFactsHeld() const {
  return AnswerFacts{size_, modified_, writtenUnixMs_, info_, prepared_, generation_};
}
void CacheObject::SetPreparedHead(uint64_t generation, std::shared_ptr<const std::string> block) {
  std::lock_guard lock(fields_);
  // A block built from generation 4 is dropped if the header was replaced meanwhile and the number
  // is now 5.
  if (generation == generation_) prepared_ = std::move(block);
}
void CacheObject::AddRange(uint64_t first, uint64_t last) {
  std::lock_guard lock(fields_);
  ranges_.AddRange(first, last);
  ChangedRanges();
}
void CacheObject::ChangedRanges() {
  const auto& items = ranges_.Items();
  // An end of UINT64_MAX is left out because adding 1 would wrap to 0; such a run is answered
  // under the lock instead.
  const bool fromZero = !items.empty() && items.front().first == 0 && items.front().second < UINT64_MAX;
  // A held run 0-4095 is stored as 4096. The release pairs with the acquire in RunEnd: a reader
  // that sees the new end also sees what the writer did before it.
  heldFromZero_.store(fromZero ? items.front().second + 1 : 0, std::memory_order_release);
}
bool CacheObject::HoldsAnyRange() const {
  std::shared_lock lock(fields_);
  return !ranges_.Items().empty();
}
bool CacheObject::IsComplete() const {
  std::shared_lock lock(fields_);
  return ranges_.IsComplete(size_);
}
std::optional<uint64_t> CacheObject::RunEnd(uint64_t start) const {
  // Within the run from byte 0 (every read of a whole answer) no lock is
  // needed: runs are kept merged, so that run is the one holding `start`.
  const uint64_t fromZero = heldFromZero_.load(std::memory_order_acquire);
  // When nothing is held from byte 0 the value is 0 and this test fails, so the subtraction cannot
  // wrap.
  if (start < fromZero) return fromZero - 1;
  std::shared_lock lock(fields_);
  return ranges_.RunEnd(start);
}

CacheObject::Fields CacheObject::GetFields() const {
  std::shared_lock lock(fields_);
  return Fields{size_, modified_, written_, expiry_, *info_, ranges_.Items()};
}

void CacheObject::SetFields(const Fields& fields) {
  const int64_t expiryMoment = MomentOf(fields.expiry);
  const int64_t writtenMoment = MomentOf(fields.written);
  const bool alwaysVerify = RequiresValidation(fields.info.header);
  auto info = std::make_shared<const CacheResponseInfo>(fields.info);
  std::lock_guard lock(fields_);
  size_ = fields.size;
  modified_ = fields.modified;
  written_ = fields.written;
  writtenUnixMs_ = writtenMoment;
  expiry_ = fields.expiry;
  expiryUnixMs_ = expiryMoment;
  alwaysVerify_ = alwaysVerify;
  info_ = std::move(info);
  ChangedAnswer();
  ranges_ = FileCacheRanges();
  // Going through AddRange sorts and merges ranges given in any order and skips reversed ones.
  for (const auto& [first, last] : fields.ranges) ranges_.AddRange(first, last);
  ChangedRanges();
}

// Does not record the range, and after a failure some leading bytes may already be written; the
// caller must not report them as held.
bool CacheObject::WriteBody(uint64_t offset, const char* data, size_t length, const FileHandle* file) {
  if (length == 0) return true;
  if (tier_ == CacheTier::Disk) {
    if (file == nullptr) return false;
    while (length > 0) {
      const ssize_t put = ::pwrite(file->fd(), data, length, static_cast<off_t>(offset));
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) {
        // A pwrite that returns 0 sets no errno, so it is reported as a full disk.
        ReportCacheWriteFailure("cannot write " + BodyPath() + ": " + std::strerror(put < 0 ? errno : ENOSPC));
        return false;
      }
      data += put;
      offset += static_cast<uint64_t>(put);
      length -= static_cast<size_t>(put);
    }
    return true;
  }
  std::unique_lock lock(body_);
  // One chunk of the announced size holds nothing past it.
  if (chunkSize_ != kChunkBytes && offset + length > chunkSize_) return false;
  while (length > 0) {
    // With 64 KiB chunks, 1000 bytes at offset 65000 put 536 into chunk 0 and the other 464 at the
    // start of chunk 1.
    const size_t index = static_cast<size_t>(offset / chunkSize_);
    const size_t within = static_cast<size_t>(offset % chunkSize_);
    // Growing the vector moves only the pointers, not the chunks, so views from HeldBytes stay
    // valid. Skipped chunks stay null.
    if (chunks_.size() <= index) chunks_.resize(index + 1);
    // The new chunk is not zeroed: bytes not yet written are indeterminate, and only the ranges
    // keep readers off them.
    if (!chunks_[index]) chunks_[index].reset(new char[chunkSize_]);
    const size_t piece = std::min<size_t>(length, chunkSize_ - within);
    std::memcpy(chunks_[index].get() + within, data, piece);
    data += piece;
    offset += piece;
    length -= piece;
  }
  return true;
}

size_t CacheObject::ReadBody(uint64_t offset, char* destination, size_t length, const FileHandle* file) const {
  std::optional<uint64_t> end = RunEnd(offset);
  if (!end || length == 0) return 0;
  // RunEnd has already released the fields lock, so the body lock below is not nested in it. With
  // a run ending at 99, a read of 50 at offset 90 is cut to 10.
  length = static_cast<size_t>(std::min<uint64_t>(length, *end - offset + 1));
  if (tier_ == CacheTier::Disk) {
    if (file == nullptr) return 0;
    size_t done = 0;
    while (done < length) {
      const ssize_t got = ::pread(file->fd(), destination + done, length - done, static_cast<off_t>(offset + done));
      if (got < 0 && errno == EINTR) continue;
      // End of file or an error ends the read with the count so far, so a file shorter than its
      // ranges gives a short count.
      if (got <= 0) break;
      done += static_cast<size_t>(got);
    }
    return done;
  }
  std::shared_lock lock(body_);
  size_t done = 0;
  while (done < length) {
    const size_t index = static_cast<size_t>(offset / chunkSize_);
    const size_t within = static_cast<size_t>(offset % chunkSize_);
    // SetFields can set ranges without a body, so a held range does not prove that the chunk
    // exists.
    if (index >= chunks_.size() || !chunks_[index]) break;
    const size_t piece = std::min<size_t>(length - done, chunkSize_ - within);
    std::memcpy(destination + done, chunks_[index].get() + within, piece);
    done += piece;
    offset += piece;
  }
  return done;
}

uint64_t CacheObject::ChunkBytesFor(uint64_t end) const {
  // One chunk of the announced size, or whole chunks as the body grows.
  if (chunkSize_ != kChunkBytes) return chunkSize_;
  // Rounds up to whole chunks: an end of 70000 takes 131072 bytes, an end of 0 none.
  return (end + kChunkBytes - 1) / kChunkBytes * kChunkBytes;
}

// Call it only after the last write: WriteBody goes on counting with the full chunkSize_ and would
// run past the shortened chunk. The old chunk is freed, so a view into it would dangle.
void CacheObject::TrimLastChunk(uint64_t size) {
  if (tier_ == CacheTier::Disk || chunkSize_ != kChunkBytes || size == 0) return;
  std::unique_lock lock(body_);
  const size_t last = static_cast<size_t>((size - 1) / chunkSize_);
  // A body of 70000 bytes has last chunk 1 holding 4464 bytes, and that chunk shrinks to 4464.
  const size_t held = static_cast<size_t>(size - last * chunkSize_);
  if (last >= chunks_.size() || !chunks_[last] || held == chunkSize_) return;
  std::unique_ptr<char[]> trimmed(new char[held]);
  std::memcpy(trimmed.get(), chunks_[last].get(), held);
  chunks_[last] = std::move(trimmed);
  chunks_.resize(last + 1);
}

std::string_view CacheObject::HeldBytes(uint64_t offset, size_t length) const {
  if (tier_ == CacheTier::Disk || length == 0) return {};
  std::optional<uint64_t> end = RunEnd(offset);
  if (!end) return {};
  std::shared_lock lock(body_);
  const size_t index = static_cast<size_t>(offset / chunkSize_);
  const size_t within = static_cast<size_t>(offset % chunkSize_);
  if (index >= chunks_.size() || !chunks_[index]) return {};
  // The view stops at the chunk's end: 10000 bytes asked at offset 60000 of a 70000-byte body in
  // 64 KiB chunks give 5536, and the caller asks again from 65536.
  length = static_cast<size_t>(std::min<uint64_t>({length, *end - offset + 1, chunkSize_ - within}));
  return std::string_view(chunks_[index].get() + within, length);
}

std::shared_ptr<FileHandle> CacheObject::OpenBodyFile(bool create, int& error) {
  std::lock_guard lock(files_);
  // Looked at before the deleted flag, so a file still open is shared even after deletion.
  // `create` then truncates nothing.
  if (std::shared_ptr<FileHandle> open = bodyFile_.lock()) return open;
  if (filesDeleted_) {
    error = ENOENT;
    return nullptr;
  }
  // Readers and writers share the descriptor, hence O_RDWR; O_NOFOLLOW makes the open fail when
  // the path itself is a symbolic link.
  int flags = O_RDWR | O_NOFOLLOW | O_CLOEXEC;
  if (create) flags |= O_CREAT | O_TRUNC;
  const int fd = ::open(BodyPath().c_str(), flags, 0600);
  if (fd < 0) {
    error = errno;
    if (create) ReportCacheWriteFailure("cannot create " + BodyPath() + ": " + std::strerror(error));
    return nullptr;
  }
  struct stat status {};
  // The mode given to open applies only to a file it creates, so fchmod sets 0600 on one that was
  // already there. No FileHandle owns the descriptor yet, so a failure closes it by hand.
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || (create && ::fchmod(fd, 0600) != 0)) {
    ::close(fd);
    error = EINVAL;
    return nullptr;
  }
  auto file = std::make_shared<FileHandle>(fd);
  bodyFile_ = file;
  return file;
}

void CacheObject::DeleteFiles() {
  std::lock_guard lock(files_);
  // Set under the lock that OpenBodyFile and WriteAttributes take, so neither can create a file
  // after the unlinks. Open descriptors can still use the unlinked body.
  filesDeleted_ = true;
  // Attributes first: a body without them is an orphan the next start
  // removes, never an object described by another's attributes.
  ::unlink(AttributesPath().c_str());
  ::unlink(BodyPath().c_str());
}

bool CacheObject::WriteAttributes() {
  // Copied before the files lock is taken, so the fields lock is not held during the disk write.
  const Fields fields = GetFields();
  DiskObjectAttributes attributes;
  attributes.status = fields.info.status;
  attributes.size = fields.size;
  attributes.writeTime = fields.written;
  attributes.modifiedTime = fields.modified;
  attributes.expireTime = fields.expiry;
  attributes.header = fields.info.header;
  attributes.relativePath = fields.info.relativePath;
  attributes.ranges = fields.ranges;
  std::optional<std::string> text = FormatAttributes(attributes);
  if (!text) return false;
  std::lock_guard lock(files_);
  // Checked under the same lock as the write; otherwise a deletion in between would leave an
  // attributes file behind.
  if (filesDeleted_) return false;
  return WriteCacheFileAtomically(AttributesPath(), *text);
}

}  // namespace ky
