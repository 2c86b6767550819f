// The tag table and the bounded walks over tagged records.
#include "storage/kestrom/records.h"

#include <algorithm>
#include <cstring>

#include "platform/base/little_endian.h"
#include "storage/kestrom/kestrom_result.h"

namespace quenbar::kestrom {
namespace {

// Builds a row at compile time from the tag letters, the record size, and the offsets of the
// 2-byte and 4-byte fields to swap. Each offset list is counted into its count field.
constexpr TagInfo row(const char (&letters)[5], std::uint16_t size, std::initializer_list<std::uint8_t> f16,
                      std::initializer_list<std::uint8_t> f32) {
  TagInfo info{tagOf(letters), size, {}, 0, {}, 0};
  for (auto f : f16) info.fields16[info.count16++] = f;
  for (auto f : f32) info.fields32[info.count32++] = f;
  return info;
}

// Each size is the out capacity zelObjectGetUnsized allows that tag; the offsets set the shortest
// record convertObject accepts.
constexpr std::array kTags{
    row("QUEN", 12, {6, 8, 10}, {}),
    row("DEAL", 12, {6, 8, 10}, {}),
    row("ALAM", 28, {8, 10}, {24}),
    row("BUTN", 24, {}, {}),
    row("COMM", 212, {6, 10}, {}),
    row("CUS1", 12, {}, {}),
    row("CUS2", 36, {}, {}),
    row("FOLD", 92, {6, 10}, {}),
    row("JOBD", 332, {}, {}),
    row("OPTD", 36, {34}, {}),
    row("PMEN", 24, {6, 8, 10, 12, 14, 20, 22}, {}),
    row("PROF", 88, {}, {}),
    row("RECO", 376, {6, 8, 10, 30, 32, 34, 36, 38, 42, 44, 46, 48, 50, 54}, {}),
    row("RME2", 20, {}, {12, 16}),
    row("RMEN", 33, {20}, {}),
    row("TIMR", 20, {10}, {16}),
};

void reverse(std::uint8_t* p, std::size_t n) {
  std::reverse(p, p + n);
}

} // namespace

// Returns where the last converted field ends, and never less than kObjectPrefix. For ALAM the
// fields end at 10, 12 and 28, so 28 unless the prefix is longer.
std::size_t TagInfo::minimumLength() const {
  std::size_t end = kObjectPrefix;
  for (std::uint8_t i = 0; i < count16; ++i) end = std::max<std::size_t>(end, fields16[i] + 2u);
  for (std::uint8_t i = 0; i < count32; ++i) end = std::max<std::size_t>(end, fields32[i] + 4u);
  return end;
}

// This is a linear search, and an unknown tag gives nullptr.
const TagInfo* findTag(std::uint32_t tag) {
  for (const auto& info : kTags) {
    if (info.tag == tag) return &info;
  }
  return nullptr;
}

std::span<const TagInfo> tagTable() {
  return kTags;
}

// With bigEndian the bytes 12 34 give 0x1234; otherwise they give 0x3412.
std::uint16_t readU16(const std::uint8_t* p, bool bigEndian) {
  return bigEndian ? std::uint16_t((p[0] << 8) | p[1]) : base::readLe16(p);
}

std::uint32_t readU32(const std::uint8_t* p, bool bigEndian) {
  if (bigEndian) return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
  return base::readLe32(p);
}

Converted convertObject(std::span<std::uint8_t> bytes, Direction direction) {
  if (bytes.size() < kObjectPrefix) return {SPTIERR_DATAFORMAT_ERROR, 0};
  // Objects coming to the host are read big-endian and the others little-endian. All checks use
  // values read in that source order, before anything is swapped.
  const bool fromRecorder = direction == Direction::ToHost;
  std::uint8_t* p = bytes.data();
  const std::uint32_t tag = readU32(p, fromRecorder);
  const std::uint16_t length = readU16(p + 4, fromRecorder);
  if (length < kObjectPrefix || length > bytes.size()) return {SPTIERR_DATAFORMAT_ERROR, 0};
  const TagInfo* info = findTag(tag);
  // An unknown tag is left unchanged but still returns its length, so block walks can step over
  // it.
  if (info == nullptr) return {0, length};
  // A record shorter than its converted fields would have them swapped past its end.
  if (length < info->minimumLength()) return {SPTIERR_DATAFORMAT_ERROR, 0};
  // Swapping happens in place, so converting twice restores the bytes. Offsets not listed for the
  // tag are left as they are.
  reverse(p, 4);
  reverse(p + 4, 2);
  for (std::uint8_t i = 0; i < info->count16; ++i) reverse(p + info->fields16[i], 2);
  for (std::uint8_t i = 0; i < info->count32; ++i) reverse(p + info->fields32[i], 4);
  return {0, length};
}

BlockHeader readHeader(std::span<const std::uint8_t> block, bool bigEndian) {
  // A block too short for the header yields a default header, not an error.
  if (block.size() < kHeaderSize) return {};
  const std::uint8_t* p = block.data();
  return {readU32(p, bigEndian), readU16(p + 4, bigEndian), readU16(p + 6, bigEndian), readU16(p + 8, bigEndian)};
}

int checkBlock(std::span<const std::uint8_t> block, bool bigEndian) {
  const std::size_t size = block.size();
  if (size < kHeaderSize) return SPTIERR_DATAFORMAT_ERROR;
  const BlockHeader header = readHeader(block, bigEndian);
  if (header.length < kHeaderSize) return SPTIERR_DATAFORMAT_ERROR;
  std::size_t sum = 0;
  // The header is the object at offset 0, so count 2 walks three objects. Each object needs 8
  // bytes left, a length of at least kObjectPrefix, and must fit in the block. The lengths must
  // sum exactly to the header's total.
  for (std::size_t i = 0; i <= header.count; ++i) {
    if (sum + 8 > size) return SPTIERR_DATAFORMAT_ERROR;
    const std::uint16_t length = readU16(block.data() + sum + 4, bigEndian);
    if (length < kObjectPrefix || sum + length > size) return SPTIERR_DATAFORMAT_ERROR;
    sum += length;
  }
  return sum == header.total ? 0 : SPTIERR_DATAFORMAT_ERROR;
}

int convertBlock(std::span<std::uint8_t> block, Direction direction) {
  if (block.size() < kHeaderSize) return SPTIERR_DATAFORMAT_ERROR;
  // count is read before the loop because converting the first object, the header itself, swaps
  // that field in place.
  const std::size_t count = readHeader(block, direction == Direction::ToHost).count;
  std::size_t offset = 0;
  for (std::size_t i = 0; i <= count; ++i) {
    // Unlike checkBlock, no total is compared here.
    if (offset >= block.size()) return SPTIERR_DATAFORMAT_ERROR;
    const Converted c = convertObject(block.subspan(offset), direction);
    if (c.error != 0) return c.error;
    offset += c.length;
  }
  return 0;
}

int zelObjectGet(std::span<const std::uint8_t> block, std::uint32_t tag, std::span<std::uint8_t> out,
                 std::size_t* copied) {
  if (copied != nullptr) *copied = 0;
  if (block.size() < kObjectPrefix) return SPTIERR_ZEL_NO_HEADER;
  const std::uint32_t first = readU32(block.data(), false);
  std::size_t records = 1;
  // A QUEN or DEAL block holds count+1 objects, the header included. A RECO start is searched as
  // one record, and any other start gives SPTIERR_ZEL_NO_HEADER. The block is read little-endian.
  if (first == kTagQuen || first == kTagDeal) {
    if (block.size() < kHeaderSize) return SPTIERR_DATAFORMAT_ERROR;
    records = std::size_t(readU16(block.data() + 8, false)) + 1;
  } else if (first != kTagReco) {
    return SPTIERR_ZEL_NO_HEADER;
  }
  std::size_t offset = 0;
  for (std::size_t i = 0; i < records; ++i) {
    if (offset + kObjectPrefix > block.size()) return SPTIERR_DATAFORMAT_ERROR;
    const std::uint8_t* p = block.data() + offset;
    const std::uint16_t length = readU16(p + 4, false);
    if (length < kObjectPrefix || offset + length > block.size()) return SPTIERR_DATAFORMAT_ERROR;
    // The first match is copied whole, prefix included. A shorter out copies nothing, and copied
    // stays 0, as it does on every failure.
    if (readU32(p, false) == tag) {
      if (length > out.size()) return SPTIERR_INSUFFICIENT_BUFFER;
      std::memcpy(out.data(), p, length);
      if (copied != nullptr) *copied = length;
      return 0;
    }
    offset += length;
  }
  return SPTIERR_ZEL_NO_OBJECT;
}

int zelObjectGetUnsized(const std::uint8_t* block, std::uint32_t tag, std::uint8_t* out) {
  if (block == nullptr || out == nullptr) return SPTIERR_OTHER_WIN32_ERROR;
  const std::uint32_t first = readU32(block, false);
  // With no size given, the extent is read from the block itself: offset 6 of a QUEN or DEAL
  // header, or a RECO record's own length. The caller must supply that many bytes.
  std::size_t extent;
  if (first == kTagQuen || first == kTagDeal) {
    extent = readU16(block + 6, false);
    if (extent < kHeaderSize) return SPTIERR_DATAFORMAT_ERROR;
  } else if (first == kTagReco) {
    extent = readU16(block + 4, false);
  } else {
    return SPTIERR_ZEL_NO_HEADER;
  }
  const TagInfo* info = findTag(tag);
  // out is assumed to hold the tag's table size, or kRioSize for untabled tags. A longer object is
  // reported as a format error rather than a buffer error.
  const std::size_t capacity = info != nullptr ? info->size : kRioSize;
  const int result = zelObjectGet(std::span(block, extent), tag, std::span(out, capacity), nullptr);
  return result == SPTIERR_INSUFFICIENT_BUFFER ? SPTIERR_DATAFORMAT_ERROR : result;
}

bool startsBigEndian(std::span<const std::uint8_t> block, std::uint32_t tag) {
  // Returns true only when the first four bytes, read big-endian, equal tag, so a block still in
  // the recorder's order is recognised. Fewer than four bytes give false.
  return block.size() >= 4 && readU32(block.data(), true) == tag;
}

} // namespace quenbar::kestrom
