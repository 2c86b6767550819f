// RIFF chunk reading and writing with positional I/O; sizes are checked in 64 bits.
#include "platform/audio/riff.h"
#include "platform/base/little_endian.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <utility>

namespace quenbar::audio {
namespace {

// Returns the descriptor, or -1 with errno set so that the open* factories can record it.
int openRegular(const std::filesystem::path& path, int flags) {
  // O_NONBLOCK keeps a FIFO or device of that name from blocking the open; only regular files pass.
  int fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return -1;
  struct stat st {};
  // A FIFO or directory opens fine here; only the type check rejects it, and EINVAL replaces
  // whatever errno fstat left.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    errno = EINVAL;
    return -1;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

} // namespace

// The size is taken once here; afterwards only writeAt and truncate change it. If fstat fails it
// stays 0, so every read fails with EIO.
RiffFile::RiffFile(int fd) : fd_(fd) {
  struct stat st {};
  if (fd_ >= 0 && ::fstat(fd_, &st) == 0) size_ = static_cast<std::uint64_t>(st.st_size);
}

RiffFile RiffFile::openRead(const std::filesystem::path& path) {
  RiffFile f(openRegular(path, O_RDONLY));
  // errno is read at once, before any other call can overwrite it.
  if (!f.valid()) f.error_ = errno;
  return f;
}

RiffFile RiffFile::openReadWrite(const std::filesystem::path& path, bool noFollow) {
  RiffFile f(openRegular(path, O_RDWR | (noFollow ? O_NOFOLLOW : 0)));
  if (!f.valid()) f.error_ = errno;
  return f;
}

RiffFile RiffFile::createExclusive(const std::filesystem::path& path) {
  RiffFile f(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  if (!f.valid()) f.error_ = errno;
  return f;
}

// The source is left with fd -1, so its destructor closes nothing.
RiffFile::RiffFile(RiffFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), error_(other.error_), pos_(other.pos_), size_(other.size_) {}

// The descriptor held before the move is closed first, and any error from that close is not
// reported.
RiffFile& RiffFile::operator=(RiffFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    error_ = other.error_;
    pos_ = other.pos_;
    size_ = other.size_;
  }
  return *this;
}

RiffFile::~RiffFile() {
  if (fd_ >= 0) ::close(fd_);
}

bool RiffFile::identity(std::uint64_t& device, std::uint64_t& inode) const {
  struct stat st {};
  if (fd_ < 0 || ::fstat(fd_, &st) != 0) return false;
  device = static_cast<std::uint64_t>(st.st_dev);
  inode = static_cast<std::uint64_t>(st.st_ino);
  return true;
}

// Records the error and returns false, so callers can write return fail(code).
bool RiffFile::fail(int error) {
  error_ = error;
  return false;
}

bool RiffFile::readAt(std::uint64_t pos, void* data, std::size_t n) {
  if (fd_ < 0) return fail(EBADF);
  // Checked as n > size_ - pos so that pos + n cannot overflow; with size_ 32, pos 30 and n 4, 4 >
  // 2 gives EIO. The bound is the cached size, not the live file.
  if (pos > size_ || n > size_ - pos) return fail(EIO);
  auto* p = static_cast<unsigned char*>(data);
  while (n > 0) {
    ssize_t got = ::pread(fd_, p, n, static_cast<off_t>(pos));
    if (got < 0 && errno == EINTR) continue;
    // A zero-byte read means the file ended before size_, reported as EIO.
    if (got <= 0) return fail(got < 0 ? errno : EIO);
    p += got;
    pos += static_cast<std::uint64_t>(got);
    n -= static_cast<std::size_t>(got);
  }
  return true;
}

bool RiffFile::writeAt(std::uint64_t pos, const void* data, std::size_t n) {
  if (fd_ < 0) return fail(EBADF);
  // The same overflow-free form as in readAt, against the largest off_t.
  if (pos > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()) - n) return fail(EFBIG);
  const auto* p = static_cast<const unsigned char*>(data);
  while (n > 0) {
    ssize_t put = ::pwrite(fd_, p, n, static_cast<off_t>(pos));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return fail(put < 0 ? errno : ENOSPC);
    p += put;
    pos += static_cast<std::uint64_t>(put);
    n -= static_cast<std::size_t>(put);
    // Growing size_ here lets readAt and descend see bytes that were just written.
    size_ = std::max(size_, pos);
  }
  return true;
}

bool RiffFile::read(void* data, std::size_t n) {
  // The position advances only after every byte has been transferred.
  if (!readAt(pos_, data, n)) return false;
  pos_ += n;
  return true;
}

bool RiffFile::write(const void* data, std::size_t n) {
  if (!writeAt(pos_, data, n)) return false;
  pos_ += n;
  return true;
}

bool RiffFile::descend(RiffChunk& chunk, const RiffChunk* parent, ChunkSearch search, std::uint32_t id) {
  std::uint64_t end = size_;
  // The parent's bounded size is used, not its declared size, so a child never passes the bytes
  // the parent actually has.
  if (parent) end = std::min(end, parent->dataOffset + parent->size);
  std::uint64_t pos = pos_;
  while (pos + 8 <= end) {
    unsigned char header[8];
    if (!readAt(pos, header, sizeof header)) return false;
    RiffChunk found;
    found.id = base::readLe32(header);
    found.declaredSize = base::readLe32(header + 4);
    found.dataOffset = pos + 8;
    // Example: a 32-byte file whose RIFF declares 0xFFFFFFF0 gets size 32 - 8 = 24, and
    // truncated() is then true.
    found.size = static_cast<std::uint32_t>(std::min<std::uint64_t>(found.declaredSize, end - found.dataOffset));
    const bool isForm = found.id == kRiffId || found.id == kListId;
    if (isForm && found.size >= 4) {
      unsigned char form[4];
      if (!readAt(found.dataOffset, form, sizeof form)) return false;
      found.formType = base::readLe32(form);
    }
    bool match = false;
    switch (search) {
    case ChunkSearch::kNext: match = true; break;
    case ChunkSearch::kChunk: match = found.id == id; break;
    case ChunkSearch::kRiff: match = found.id == kRiffId && found.size >= 4 && found.formType == id; break;
    case ChunkSearch::kList: match = found.id == kListId && found.size >= 4 && found.formType == id; break;
    }
    if (match) {
      chunk = found;
      // Only a match moves the position; on any failure pos_ is left where it was.
      pos_ = found.dataOffset + (isForm && found.size >= 4 ? 4 : 0);
      return true;
    }
    // Skipping uses the declared size plus a pad byte for odd sizes: a 3-byte chunk with data at
    // 20 is followed by the next header at 24. A size that overruns end stops the loop.
    pos = found.dataOffset + found.declaredSize + (found.declaredSize & 1);
  }
  return fail(ENOENT);
}

bool RiffFile::createChunk(RiffChunk& chunk, ChunkSearch kind) {
  const bool isForm = kind == ChunkSearch::kRiff || kind == ChunkSearch::kList;
  if (isForm) chunk.id = kind == ChunkSearch::kRiff ? kRiffId : kListId;
  unsigned char header[12];
  base::writeLe32(header, chunk.id);
  base::writeLe32(header + 4, chunk.size);
  base::writeLe32(header + 8, chunk.formType);
  const std::uint64_t start = pos_;
  // For RIFF and LIST the form type is part of the data, so dataOffset points at it, as descend
  // also sets it.
  if (!write(header, isForm ? 12 : 8)) return false;
  chunk.dataOffset = start + 8;
  // The size written now is a placeholder; ascend compares against it and rewrites the field when
  // the real size differs.
  chunk.declaredSize = chunk.size;
  chunk.created = true;
  return true;
}

bool RiffFile::ascend(RiffChunk& chunk) {
  if (!chunk.created) {
    // A chunk that was read is skipped by its bounded size plus the pad of its declared size.
    pos_ = chunk.dataOffset + chunk.size + (chunk.declaredSize & 1);
    return true;
  }
  if (pos_ < chunk.dataOffset || pos_ - chunk.dataOffset > std::numeric_limits<std::uint32_t>::max())
    return fail(EFBIG);
  // The size counts from dataOffset, so a form chunk includes its 4-byte form type: a RIFF with
  // data at 8 ending at 36 gets 28.
  const auto size = static_cast<std::uint32_t>(pos_ - chunk.dataOffset);
  // The pad byte is written but not counted in the size.
  if (size & 1) {
    const unsigned char pad = 0;
    if (!write(&pad, 1)) return false;
  }
  if (size != chunk.declaredSize) {
    unsigned char field[4];
    base::writeLe32(field, size);
    if (!writeAt(chunk.dataOffset - 4, field, sizeof field)) return false;
  }
  chunk.size = chunk.declaredSize = size;
  chunk.created = false;
  return true;
}

bool RiffFile::truncate(std::uint64_t size) {
  if (fd_ < 0) return fail(EBADF);
  if (size > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return fail(EFBIG);
  int rc;
  do {
    rc = ::ftruncate(fd_, static_cast<off_t>(size));
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return fail(errno);
  // The position is not moved, even if it now lies past the end.
  size_ = size;
  return true;
}

bool RiffFile::flush() {
  if (fd_ < 0) return fail(EBADF);
  // EINVAL and EROFS only say that this descriptor cannot be synchronized, so they count as
  // success.
  if (::fsync(fd_) != 0 && errno != EINVAL && errno != EROFS) return fail(errno);
  return true;
}

bool RiffFile::close() {
  if (fd_ < 0) return fail(EBADF);
  // The descriptor is cleared before closing, so a second call gets EBADF instead of closing the
  // same number again; EINTR is not treated as a failure.
  int rc = ::close(std::exchange(fd_, -1));
  if (rc != 0 && errno != EINTR) return fail(errno);
  return true;
}

} // namespace quenbar::audio
