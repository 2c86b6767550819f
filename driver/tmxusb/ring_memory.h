// A fixed ring of equal blocks: the recording stream writes one block per read, the block fetches
// take them out in order. Not thread-safe: the device spin lock guards it.
#pragma once

#include <cstdint>
#include <memory>

namespace quenbar::tmxusb {

enum RINGMEMORY_STATUS : std::uint32_t {
  RING_LESS_THAN_HALF = 0,
  RING_HALF_OR_MORE = 1,
  RING_FULL = 3,
};

class CRingMemory {
public:
  CRingMemory(std::uint32_t blockCount, std::uint32_t blockSize) : blockSize_(blockSize), blockCount_(blockCount) {}
  virtual ~CRingMemory() = default;

  bool CreateRingMemory();
  // Stores one block; a full ring drops it (status RING_FULL, false).
  bool Write(const std::uint8_t* source, RINGMEMORY_STATUS* status);
  // Takes `n` blocks, or none when fewer are stored; returns the number taken.
  std::uint32_t Read(std::uint8_t* destination, RINGMEMORY_STATUS* status, std::uint32_t n);
  void Reset();
  std::uint32_t stored() const { return stored_; }

private:
  std::unique_ptr<std::uint8_t[]> buffer_;
  std::uint8_t* readPointer_ = nullptr;
  std::uint8_t* writePointer_ = nullptr;
  std::uint32_t stored_ = 0;
  std::uint32_t readIndex_ = 0;
  std::uint32_t writeIndex_ = 0;
  std::uint32_t blockSize_;
  std::uint32_t blockCount_;
};

} // namespace quenbar::tmxusb
