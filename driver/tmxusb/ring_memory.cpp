// The recording ring.
#include "driver/tmxusb/ring_memory.h"

#include <cstring>
#include <new>

namespace quenbar::tmxusb {

// Zero blocks are refused before any allocation. The size is multiplied as size_t so a large count
// times block size cannot wrap in 32 bits. The nothrow new turns a failed allocation into a null
// buffer and a false return, and Reset then points both cursors at the start.
bool CRingMemory::CreateRingMemory() {
  if (blockCount_ == 0) return false;
  buffer_.reset(new (std::nothrow) std::uint8_t[static_cast<std::size_t>(blockCount_) * blockSize_]);
  if (!buffer_) return false;
  Reset();
  return true;
}

// Equal indexes mean full only while blocks are stored; with nothing stored they mean empty. With
// no buffer, Write also reports RING_FULL. The half mark is blockCount/2: in a 4-block ring, the
// second write leaves 2 stored, which is at least 2, so the status is RING_HALF_OR_MORE.
bool CRingMemory::Write(const std::uint8_t* source, RINGMEMORY_STATUS* status) {
  if (!buffer_ || (writeIndex_ == readIndex_ && stored_ != 0)) {
    *status = RING_FULL;
    return false;
  }
  std::memcpy(writePointer_, source, blockSize_);
  ++stored_;
  if (++writeIndex_ == blockCount_) {
    writeIndex_ = 0;
    writePointer_ = buffer_.get();
  } else {
    writePointer_ += blockSize_;
  }
  *status = stored_ >= blockCount_ / 2 ? RING_HALF_OR_MORE : RING_LESS_THAN_HALF;
  return true;
}

// All or nothing: when fewer than n blocks are stored, nothing is copied and status is left as it
// was. Otherwise n blocks go back to back into destination, which must hold n times blockSize
// bytes.
std::uint32_t CRingMemory::Read(std::uint8_t* destination, RINGMEMORY_STATUS* status, std::uint32_t n) {
  if (!buffer_ || stored_ < n) return 0;
  for (std::uint32_t i = 0; i < n; ++i) {
    std::memcpy(destination + static_cast<std::size_t>(i) * blockSize_, readPointer_, blockSize_);
    --stored_;
    if (++readIndex_ == blockCount_) {
      readIndex_ = 0;
      readPointer_ = buffer_.get();
    } else {
      readPointer_ += blockSize_;
    }
  }
  *status = stored_ >= blockCount_ / 2 ? RING_HALF_OR_MORE : RING_LESS_THAN_HALF;
  return n;
}

// Drops every stored block by moving the cursors; the bytes themselves stay.
void CRingMemory::Reset() {
  readPointer_ = writePointer_ = buffer_.get();
  stored_ = readIndex_ = writeIndex_ = 0;
}

} // namespace quenbar::tmxusb
