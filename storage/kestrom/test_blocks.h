// Builds host-order configuration blocks and records for the library's tests.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "platform/base/little_endian.h"
#include "storage/kestrom/records.h"

namespace quenbar::kestrom::testing {

// A record of `tag` with `length` bytes (its table size when 0), payload bytes seeded by `seed`.
inline std::vector<std::uint8_t> hostRecord(std::uint32_t tag, std::size_t length = 0, std::uint8_t seed = 1) {
  if (length == 0) length = findTag(tag)->size;
  std::vector<std::uint8_t> r(length);
  base::writeLe32(r.data(), tag);
  base::writeLe16(r.data() + 4, std::uint16_t(length));
  for (std::size_t i = kObjectPrefix; i < length; ++i) r[i] = std::uint8_t(seed + i * 7);
  return r;
}

// A host-order block: the header `head` (QUEN or DEAL) and the objects after it.
inline std::vector<std::uint8_t> hostBlock(std::uint32_t head, std::initializer_list<std::uint32_t> tags) {
  std::vector<std::uint8_t> block = hostRecord(head, kHeaderSize);
  std::uint8_t seed = 3;
  for (std::uint32_t tag : tags) {
    auto r = hostRecord(tag, 0, seed++);
    block.insert(block.end(), r.begin(), r.end());
  }
  base::writeLe16(block.data() + 6, std::uint16_t(block.size()));
  base::writeLe16(block.data() + 8, std::uint16_t(tags.size()));
  base::writeLe16(block.data() + 10, 0x0102);
  return block;
}

// The same block as a big-endian recorder sends it.
inline std::vector<std::uint8_t> toRecorderOrder(std::vector<std::uint8_t> block) {
  convertBlock(block, Direction::ToRecorder);
  return block;
}

} // namespace quenbar::kestrom::testing
