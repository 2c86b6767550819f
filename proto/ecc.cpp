// SmartMedia Hamming ECC over 256-byte halves of a data unit.
#include "proto/ecc.h"

#include <array>
#include <bit>

namespace quenbar::proto {
namespace {

// Per byte value: bits 0-5 its column-parity contribution CP0..CP5, bit 6 its overall odd parity.
constexpr std::array<std::uint8_t, 256> makeParityTable() {
  std::array<std::uint8_t, 256> table{};
  constexpr std::uint8_t kColumnMasks[6] = {0x55, 0xAA, 0x33, 0xCC, 0x0F, 0xF0};
  for (unsigned v = 0; v < 256; ++v) {
    std::uint8_t entry = 0;
    for (unsigned c = 0; c < 6; ++c) {
      if (std::popcount(v & kColumnMasks[c]) & 1) entry |= static_cast<std::uint8_t>(1u << c);
    }
    if (std::popcount(v) & 1) entry |= 0x40;
    table[v] = entry;
  }
  return table;
}

constexpr std::array<std::uint8_t, 256> kParityTable = makeParityTable();

// Interleaves 4 bits of the index register (high bit of each pair) with the same 4 bits of the
// complement register, starting at bit `from` of both.
std::uint8_t interleave(std::uint8_t index, std::uint8_t complement, int from) {
  std::uint8_t out = 0;
  std::uint8_t b = 0x80;
  for (int bit = from; bit > from - 4; --bit) {
    if (index & (1u << bit)) out |= b;
    b >>= 1;
    if (complement & (1u << bit)) out |= b;
    b >>= 1;
  }
  return out;
}

} // namespace

void CalculateECC(const std::uint8_t* data, std::uint8_t* ecc) {
  std::uint8_t column = 0;
  std::uint8_t index = 0;
  std::uint8_t complement = 0;
  for (unsigned i = 0; i < kEccDataSize; ++i) {
    const std::uint8_t entry = kParityTable[data[i]];
    column ^= entry & 0x3F;
    if (entry & 0x40) {
      index ^= static_cast<std::uint8_t>(i);
      complement ^= static_cast<std::uint8_t>(~i);
    }
  }
  ecc[0] = static_cast<std::uint8_t>(~interleave(index, complement, 3));
  ecc[1] = static_cast<std::uint8_t>(~interleave(index, complement, 7));
  ecc[2] = static_cast<std::uint8_t>((~column << 2) | 0x03);
}

std::uint16_t CorrectionECC(std::uint8_t* data, std::uint8_t* ecc) {
  std::uint8_t computed[kEccSize];
  CalculateECC(data, computed);
  const std::uint32_t syndrome = (static_cast<std::uint32_t>(computed[1] ^ ecc[1]) << 16) |
                                 (static_cast<std::uint32_t>(computed[0] ^ ecc[0]) << 8) |
                                 static_cast<std::uint32_t>(computed[2] ^ ecc[2]);
  if (syndrome == 0) return kEccNoError;
  if (((syndrome ^ (syndrome >> 1)) & 0x555554) == 0x555554) {
    unsigned byteIndex = 0;
    for (int bit = 23; bit >= 9; bit -= 2) byteIndex = (byteIndex << 1) | ((syndrome >> bit) & 1);
    unsigned bitNumber = 0;
    for (int bit = 7; bit >= 3; bit -= 2) bitNumber = (bitNumber << 1) | ((syndrome >> bit) & 1);
    data[byteIndex] ^= static_cast<std::uint8_t>(1u << bitNumber);
    return kEccCorrected;
  }
  if (std::popcount(syndrome) == 1) {
    for (std::size_t i = 0; i < kEccSize; ++i) ecc[i] = computed[i];
    return kEccAreaError;
  }
  return kEccUncorrectable;
}

} // namespace quenbar::proto
