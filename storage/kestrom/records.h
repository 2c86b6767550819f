// The recorders' tagged configuration records: the tag table, conversion between the recorder's
// byte order and host order, the block check, and picking one object out of a block. Pure
// functions over caller memory; every walk is bounded by the buffer it is given.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace quenbar::kestrom {

// A tag as the 32-bit host-order value whose bytes, read big-endian, spell the letters.
constexpr std::uint32_t tagOf(const char (&letters)[5]) {
  return (std::uint32_t(std::uint8_t(letters[0])) << 24) | (std::uint32_t(std::uint8_t(letters[1])) << 16) |
         (std::uint32_t(std::uint8_t(letters[2])) << 8) | std::uint32_t(std::uint8_t(letters[3]));
}

inline constexpr std::uint32_t kTagQuen = tagOf("QUEN");
inline constexpr std::uint32_t kTagDeal = tagOf("DEAL");
inline constexpr std::uint32_t kTagReco = tagOf("RECO");
inline constexpr std::size_t kHeaderSize = 12;
inline constexpr std::size_t kRioSize = 376;
inline constexpr std::size_t kObjectPrefix = 6; // tag and length

struct TagInfo {
  std::uint32_t tag;
  std::uint16_t size;
  std::array<std::uint8_t, 14> fields16;
  std::uint8_t count16;
  std::array<std::uint8_t, 2> fields32;
  std::uint8_t count32;
  // The shortest record that holds every converted field.
  std::size_t minimumLength() const;
};

// The row of a known tag, nullptr for any other.
const TagInfo* findTag(std::uint32_t tag);
std::span<const TagInfo> tagTable();

enum class Direction { ToRecorder = 0, ToHost = 1 };

std::uint16_t readU16(const std::uint8_t* p, bool bigEndian);
std::uint32_t readU32(const std::uint8_t* p, bool bigEndian);

struct Converted {
  int error;          // 0, or SPTIERR_DATAFORMAT_ERROR for a record too short for its tag or its buffer
  std::size_t length; // the record's length in host order: the step to the next record
};

// Converts the record at the start of `bytes` in place. ToHost reads the tag and length big-endian
// to pick the row, ToRecorder reads them in host order. A tag not in the table is left as it is and
// stepped over by its length as read. Only fields inside both the record and `bytes` are touched.
Converted convertObject(std::span<std::uint8_t> bytes, Direction direction);

struct BlockHeader {
  std::uint32_t tag;
  std::uint16_t length;
  std::uint16_t total;
  std::uint16_t count;
};
BlockHeader readHeader(std::span<const std::uint8_t> block, bool bigEndian);

// The block check: the header and its `count` objects lie wholly inside `size` bytes, each at least
// a tag and a length long, and their lengths add up to the header's total. Lengths are read in the
// given order. 0 or SPTIERR_DATAFORMAT_ERROR.
int checkBlock(std::span<const std::uint8_t> block, bool bigEndian);

// Converts the header and its objects of a checked block in place. 0 or SPTIERR_DATAFORMAT_ERROR.
int convertBlock(std::span<std::uint8_t> block, Direction direction);

// Picks the record `tag` (host order) out of a host-order block: a QUEN or DEAL block with its
// objects, or a lone RECO record. The whole record is copied to `out` and its length written to
// *copied. 0, SPTIERR_ZEL_NO_OBJECT, SPTIERR_ZEL_NO_HEADER, SPTIERR_INSUFFICIENT_BUFFER (out too
// small), SPTIERR_DATAFORMAT_ERROR (a record runs past the block).
int zelObjectGet(std::span<const std::uint8_t> block, std::uint32_t tag, std::span<std::uint8_t> out,
                 std::size_t* copied);

// The same for a block whose size the caller does not know (the C export): the walk is bounded
// by the header's total (a lone RECO by its length), and `out` must hold a record of `tag`'s size
// (376 bytes for a tag not in the table); a longer record is refused with SPTIERR_DATAFORMAT_ERROR.
int zelObjectGetUnsized(const std::uint8_t* block, std::uint32_t tag, std::uint8_t* out);

// Whether a record's first tag, read big-endian, is `tag`: the recorder sends big-endian records.
bool startsBigEndian(std::span<const std::uint8_t> block, std::uint32_t tag);

} // namespace quenbar::kestrom
