// The picture handling of BKUSB: pictures come from the recorder as baseline JPEG whose frame and
// scan headers carry component identifiers that other readers do not accept, and with filler after
// the end-of-image marker. The fix-up sets the identifiers to 1, 2, 3 and zeroes the filler, chunk
// by chunk, with the byte before each chunk carried over so a marker split across chunks is found.
#pragma once

#include <cstdint>

#include "usb/recusb/recusb_frame.h"

namespace quenbar::bkusb {

class PictureFixer : public recusb::ChunkFixer {
public:
  void begin(bool pictureMode) override;
  // Writes only inside the chunk; identifier bytes that lie past its end are set at the start of
  // the next chunk. Returns how many of the first `counted` bytes were zeroed after an end marker.
  std::uint32_t fix(std::uint8_t* chunk, std::uint32_t length, std::uint32_t counted) override;
  bool pictureMode() const override { return pictureMode_; }

  void clearCarry() { carry_ = 0; }
  std::uint8_t carry() const { return carry_; }

  // Block classification of the monitor stream: kind 0 a picture starts, 2 it ends, else 1.
  struct BlockInfo {
    std::uint8_t kind;
    std::uint16_t position;
  };
  static BlockInfo classifyMonitorBlock(const std::uint8_t* block);
  // Classification and fix-up of one block of the picture stream (the end-marker carry flag kept).
  BlockInfo pictureBlock(std::uint8_t* block);
  void clearEndCarry() { endCarry_ = false; }

private:
  // Identifier bytes still to set in the next chunk: distance from its start and the value.
  struct Pending {
    std::uint32_t offset;
    std::uint8_t value;
  };
  void mark(std::uint8_t* chunk, std::uint32_t length, std::uint32_t at, std::uint8_t value);
  void fixHeaders(std::uint8_t* chunk, std::uint32_t length);

  bool pictureMode_ = false;
  bool endCarry_ = false;
  std::uint8_t carry_ = 0;
  Pending pending_[6] = {};
  int pendingCount_ = 0;
};

} // namespace quenbar::bkusb
