// The picture fix-up of BKUSB: see picture_fixup.h.
#include "usb/bkusb/picture_fixup.h"

namespace quenbar::bkusb {
namespace {

// Size of the blocks pictureBlock and classifyMonitorBlock scan; they read exactly this many
// bytes.
constexpr std::uint32_t kBlock = 512;

} // namespace

void PictureFixer::begin(bool pictureMode) {
  pictureMode_ = pictureMode;
  pendingCount_ = 0;
}

// A mark past the chunk is kept with its offset relative to the next chunk: with length 512, at
// 515 is stored as offset 3. At most six are kept, two markers with three marks each; any beyond
// that are dropped.
void PictureFixer::mark(std::uint8_t* chunk, std::uint32_t length, std::uint32_t at, std::uint8_t value) {
  if (at < length) {
    chunk[at] = value;
  } else if (pendingCount_ < 6) {
    pending_[pendingCount_++] = {at - length, value};
  }
}

void PictureFixer::fixHeaders(std::uint8_t* chunk, std::uint32_t length) {
  // Identifiers that fell past the previous chunk.
  Pending carried[6];
  // The pending marks are copied out and cleared first, because mark may append again when a
  // carried offset still lies past a short chunk.
  int carriedCount = pendingCount_;
  for (int i = 0; i < carriedCount; ++i) carried[i] = pending_[i];
  pendingCount_ = 0;
  for (int i = 0; i < carriedCount; ++i) mark(chunk, length, carried[i].offset, carried[i].value);

  bool frameSeen = false;
  bool scanSeen = false;
  for (std::uint32_t i = 0; i < length && !(frameSeen && scanSeen); ++i) {
    // Byte 0 is paired with the previous chunk's last byte, so a marker split across two chunks is
    // still found.
    std::uint8_t before = i == 0 ? carry_ : chunk[i - 1];
    if (before != 0xFF) continue;
    if (chunk[i] == 0xC0 && !frameSeen) {
      frameSeen = true;
      mark(chunk, length, i + 9, 1);
      mark(chunk, length, i + 12, 2);
      mark(chunk, length, i + 15, 3);
    } else if (chunk[i] == 0xDA && !scanSeen) {
      scanSeen = true;
      mark(chunk, length, i + 4, 1);
      mark(chunk, length, i + 6, 2);
      mark(chunk, length, i + 8, 3);
    }
  }
}

// Returns how many zeroed bytes lie below counted, so the caller can leave filler uncounted; every
// byte after the end marker is zeroed, even those past counted.
std::uint32_t PictureFixer::fix(std::uint8_t* chunk, std::uint32_t length, std::uint32_t counted) {
  if (length == 0) return 0;
  fixHeaders(chunk, length);
  std::uint32_t zeroed = 0;
  for (std::uint32_t i = 0; i < length; ++i) {
    std::uint8_t before = i == 0 ? carry_ : chunk[i - 1];
    if (before == 0xFF && chunk[i] == 0xD9) {
      for (std::uint32_t j = i + 1; j < length; ++j) {
        chunk[j] = 0;
        if (j < counted) ++zeroed;
      }
      pendingCount_ = 0; // nothing of this picture follows the end marker
      break;
    }
  }
  carry_ = chunk[length - 1];
  return zeroed;
}

// Kind 0 when the block starts with 0xFF 0xD8, 1 by default, 2 once 0xFF 0xD9 is found; with no
// break the last pair wins, and position is the 0xFF's index, 0 when it sits at index 0.
PictureFixer::BlockInfo PictureFixer::classifyMonitorBlock(const std::uint8_t* block) {
  if (block[0] == 0xFF && block[1] == 0xD8) return {0, 0};
  BlockInfo info{1, 0};
  for (std::uint32_t i = 1; i < kBlock; ++i) {
    if (block[i - 1] == 0xFF && block[i] == 0xD9) {
      info.kind = 2;
      info.position = i >= 2 ? static_cast<std::uint16_t>(i - 1) : 0;
    }
  }
  return info;
}

// A block starting with 0xFF 0xD8 resets the carried state; otherwise position counts the bytes
// through 0xD9, so 0xFF at 10 and 0xD9 at 11 give 12.
PictureFixer::BlockInfo PictureFixer::pictureBlock(std::uint8_t* block) {
  BlockInfo info{1, 0};
  if (block[0] == 0xFF && block[1] == 0xD8) {
    info.kind = 0;
    endCarry_ = false;
    carry_ = 0;
    pendingCount_ = 0;
  } else {
    bool found = false;
    for (std::uint32_t j = 1; j < kBlock; ++j) {
      if (block[j - 1] == 0xFF && block[j] == 0xD9) {
        info = {2, static_cast<std::uint16_t>(j + 1)};
        endCarry_ = false;
        found = true;
        break;
      }
    }
    // The previous block ended in 0xFF and this one starts with 0xD9, so the picture ends after
    // one byte.
    if (!found && endCarry_ && block[0] == 0xD9) {
      info = {2, 1};
    }
  }
  // Set only when this block did not end the picture and its last byte is 0xFF.
  endCarry_ = info.kind != 2 && block[kBlock - 1] == 0xFF;
  fixHeaders(block, kBlock);
  carry_ = block[kBlock - 1];
  return info;
}

} // namespace quenbar::bkusb
