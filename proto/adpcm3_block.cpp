// The 3-bit ADPCM block header's packing.
#include "proto/adpcm3_block.h"

#include <algorithm>
#include <cstdlib>

#include "platform/base/little_endian.h"

namespace quenbar::proto {
namespace {

std::uint16_t wordAt(std::span<const std::uint8_t, kAdpcmBlockBytes> block, std::size_t i) {
  return base::readLe16(block.data() + 2 * i);
}

} // namespace

Adpcm3State readAdpcm3Header(std::span<const std::uint8_t, kAdpcmBlockBytes> block) {
  const unsigned w0 = wordAt(block, 0), w1 = wordAt(block, 1), w2 = wordAt(block, 2);
  Adpcm3State s;
  s.step = static_cast<std::int16_t>(w0 & 0x3FFF);
  s.x1 = static_cast<std::int16_t>((w0 >> 14) | ((w1 & 0x0FFF) << 2));
  s.x2 = static_cast<std::int16_t>((w1 >> 12) | ((w2 & 0x03FF) << 4));
  return s;
}

void writeAdpcm3Header(std::span<std::uint8_t, kAdpcmBlockBytes> block, const Adpcm3State& state) {
  const unsigned step = static_cast<unsigned>(state.step) & 0x3FFF;
  const unsigned x1 = static_cast<unsigned>(state.x1) & 0x3FFF;
  const unsigned x2 = static_cast<unsigned>(state.x2) & 0x3FFF;
  const unsigned oldW2 = wordAt(block, 2);
  const unsigned w0 = step | ((x1 & 3) << 14);
  const unsigned w1 = (x1 >> 2) | ((x2 & 0xF) << 12);
  const unsigned w2 = (x2 >> 4) | (oldW2 & 0xFC00);
  base::writeLe16(block.data(), static_cast<std::uint16_t>(w0));
  base::writeLe16(block.data() + 2, static_cast<std::uint16_t>(w1));
  base::writeLe16(block.data() + 4, static_cast<std::uint16_t>(w2));
}

} // namespace quenbar::proto
