// RIFF files on a plain file descriptor: create a chunk, descend into one (optionally searching by
// id), ascend out of it with its size fixed up. Every chunk read is bounded by its parent and by
// the file, so a damaged size never reaches past the bytes that exist.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>

namespace quenbar::audio {

constexpr std::uint32_t fourCc(const char (&s)[5]) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(s[0])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(s[1])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(s[2])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(s[3])) << 24;
}

constexpr std::uint32_t kRiffId = fourCc("RIFF");
constexpr std::uint32_t kListId = fourCc("LIST");

struct RiffChunk {
  std::uint32_t id = 0;
  std::uint32_t size = 0;         // data bytes; on reading, bounded by the parent and the file
  std::uint32_t declaredSize = 0; // the size the header states
  std::uint32_t formType = 0;     // RIFF and LIST chunks only
  std::uint64_t dataOffset = 0;   // first data byte (for RIFF and LIST: the form type)
  bool created = false;           // written by createChunk: ascend writes its real size

  bool truncated() const { return size != declaredSize; }
};

enum class ChunkSearch {
  kNext,  // the chunk at the current position
  kChunk, // the next chunk with the given id
  kRiff,  // the next "RIFF" chunk with the given form type
  kList,  // the next "LIST" chunk with the given form type
};

class RiffFile {
public:
  // Opens an existing regular file (never blocks on a special file). Check valid().
  static RiffFile openRead(const std::filesystem::path& path);
  // noFollow: a symbolic link of that name does not open (the file it points at is left alone).
  static RiffFile openReadWrite(const std::filesystem::path& path, bool noFollow = false);
  // Creates a new file; fails when any file (or link) of that name exists.
  static RiffFile createExclusive(const std::filesystem::path& path);

  RiffFile() = default;
  RiffFile(RiffFile&& other) noexcept;
  RiffFile& operator=(RiffFile&& other) noexcept;
  RiffFile(const RiffFile&) = delete;
  RiffFile& operator=(const RiffFile&) = delete;
  ~RiffFile();

  bool valid() const { return fd_ >= 0; }
  int lastError() const { return error_; } // errno of the last failure (EIO-like for short reads)
  std::uint64_t size() const { return size_; }
  // The device and inode of the open file, so that a caller can later tell it from a replacement.
  bool identity(std::uint64_t& device, std::uint64_t& inode) const;
  std::uint64_t tell() const { return pos_; }
  void seek(std::uint64_t pos) { pos_ = pos; }

  // Exactly n bytes at the current position, which advances; false on a short read or write.
  bool read(void* data, std::size_t n);
  bool write(const void* data, std::size_t n);
  bool readAt(std::uint64_t pos, void* data, std::size_t n);
  bool writeAt(std::uint64_t pos, const void* data, std::size_t n);

  // Finds a chunk from the current position up to the end of parent (or of the file); on success
  // the position is the chunk's data (past the form type for RIFF and LIST).
  bool descend(RiffChunk& chunk, const RiffChunk* parent, ChunkSearch search, std::uint32_t id = 0);
  // Writes a chunk header at the current position (chunk.id, chunk.size; for kRiff and kList the
  // form type from chunk.formType); the position is then the chunk's data.
  bool createChunk(RiffChunk& chunk, ChunkSearch kind = ChunkSearch::kChunk);
  // Leaves a chunk: a created one gets its real size (and a pad byte when odd); the position is
  // then past the chunk.
  bool ascend(RiffChunk& chunk);

  // Cuts the file (or extends it with zeros) to size bytes.
  bool truncate(std::uint64_t size);
  bool flush(); // to stable storage
  bool close(); // false when the close (or an earlier flush) reports an error

private:
  explicit RiffFile(int fd);
  bool fail(int error);

  int fd_ = -1;
  int error_ = 0;
  std::uint64_t pos_ = 0;
  std::uint64_t size_ = 0;
};

} // namespace quenbar::audio
