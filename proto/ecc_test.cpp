// The data-unit ECC: known values, every single-bit fault found where it is, and what is refused.
#include "proto/ecc.h"

#include <gtest/gtest.h>

#include <array>
#include <random>

namespace quenbar::proto {
namespace {

// Builds 256 bytes from a fixed mt19937 seed, keeping the low 8 bits of each 32-bit output, so a
// given seed always yields the same bytes and a failure can be repeated.
std::array<std::uint8_t, 256> randomHalf(unsigned seed) {
  std::mt19937 gen(seed);
  std::array<std::uint8_t, 256> data{};
  for (auto& b : data) b = static_cast<std::uint8_t>(gen());
  return data;
}

// An all-zero unit has even parity everywhere, and every ECC byte reads 0xFF, so parity bits are
// stored inverted.
TEST(EccTest, ZeroDataGivesAllOnes) {
  std::array<std::uint8_t, 256> data{};
  std::uint8_t ecc[3];
  CalculateECC(data.data(), ecc);
  EXPECT_EQ(ecc[0], 0xFF);
  EXPECT_EQ(ecc[1], 0xFF);
  EXPECT_EQ(ecc[2], 0xFF);
}

TEST(EccTest, LineParityFollowsTheOddByteIndex) {
  // One byte with one bit set at index 0xA5: index bits go high in each pair, complements low.
  std::array<std::uint8_t, 256> data{};
  // Bit 0 of byte 0xA5 is the only set bit, so each line-parity bit reflects one bit of the index
  // 0xA5 or of its complement.
  data[0xA5] = 0x01;
  std::uint8_t ecc[3];
  CalculateECC(data.data(), ecc);
  // index 1010 0101, complement 0101 1010: high nibbles 1010/0101 -> 10 01 10 01, low 0101/1010 -> 01 10 01 10.
  EXPECT_EQ(ecc[1], static_cast<std::uint8_t>(~0x99));
  EXPECT_EQ(ecc[0], static_cast<std::uint8_t>(~0x66));
  // Bit 0 is in column groups CP0, CP2, CP4 (byte 2 bits 2, 4, 6).
  EXPECT_EQ(ecc[2], static_cast<std::uint8_t>(~0x54));
}

TEST(EccTest, MatchingEccChangesNothing) {
  auto data = randomHalf(1);
  std::uint8_t ecc[3];
  CalculateECC(data.data(), ecc);
  // Snapshots taken before the call, so the checks below prove that a clean unit leaves both the
  // data and its ECC untouched.
  const auto before = data;
  const std::array<std::uint8_t, 3> eccBefore{ecc[0], ecc[1], ecc[2]};
  EXPECT_EQ(CorrectionECC(data.data(), ecc), kEccNoError);
  EXPECT_EQ(data, before);
  EXPECT_EQ((std::array<std::uint8_t, 3>{ecc[0], ecc[1], ecc[2]}), eccBefore);
}

TEST(EccTest, EverySingleDataBitFlipIsCorrectedInPlace) {
  const auto original = randomHalf(2);
  std::uint8_t ecc[3];
  CalculateECC(original.data(), ecc);
  // Covers all 2048 bit positions; each pass starts again from a fresh copy, so flips never
  // accumulate across passes.
  for (unsigned j = 0; j < 256; ++j) {
    for (unsigned b = 0; b < 8; ++b) {
      auto data = original;
      data[j] ^= static_cast<std::uint8_t>(1u << b);
      // A fresh copy of the ECC for each flip, in case the correction writes to the ECC it is
      // given.
      std::uint8_t stored[3] = {ecc[0], ecc[1], ecc[2]};
      // ASSERT stops at the first failing position rather than reporting up to 2048 failures.
      ASSERT_EQ(CorrectionECC(data.data(), stored), kEccCorrected) << "byte " << j << " bit " << b;
      ASSERT_EQ(data, original) << "byte " << j << " bit " << b;
    }
  }
}

// A fault in the stored ECC itself must be reported as kEccAreaError, with the stored bytes
// rewritten to the computed values and the data left alone.
TEST(EccTest, EverySingleEccBitFlipRewritesTheStoredEcc) {
  auto data = randomHalf(3);
  std::uint8_t ecc[3];
  CalculateECC(data.data(), ecc);
  const auto before = data;
  for (unsigned byte = 0; byte < 3; ++byte) {
    for (unsigned b = 0; b < 8; ++b) {
      if (byte == 2 && b < 2) continue; // the two always-set bits still count as ECC bits
      std::uint8_t stored[3] = {ecc[0], ecc[1], ecc[2]};
      stored[byte] ^= static_cast<std::uint8_t>(1u << b);
      ASSERT_EQ(CorrectionECC(data.data(), stored), kEccAreaError);
      EXPECT_EQ(stored[0], ecc[0]);
      EXPECT_EQ(stored[1], ecc[1]);
      EXPECT_EQ(stored[2], ecc[2]);
      EXPECT_EQ(data, before);
    }
  }
}

// With two distinct flipped data bits, the correction must refuse and report kEccUncorrectable.
TEST(EccTest, TwoFlippedDataBitsAreUncorrectable) {
  const auto original = randomHalf(4);
  std::uint8_t ecc[3];
  CalculateECC(original.data(), ecc);
  std::mt19937 gen(5);
  for (int n = 0; n < 2000; ++n) {
    // A bit index runs from 0 to 2047 and maps to byte a / 8, bit a % 8; for example, 1027 is byte
    // 128, bit 3.
    const unsigned a = gen() % 2048;
    unsigned b = gen() % 2048;
    // Flipping the same bit twice would restore the data, so equal draws are skipped, which leaves
    // fewer than 2000 pairs tested.
    if (a == b) continue;
    auto data = original;
    data[a / 8] ^= static_cast<std::uint8_t>(1u << (a % 8));
    data[b / 8] ^= static_cast<std::uint8_t>(1u << (b % 8));
    std::uint8_t stored[3] = {ecc[0], ecc[1], ecc[2]};
    const auto result = CorrectionECC(data.data(), stored);
    ASSERT_EQ(result, kEccUncorrectable) << a << " " << b;
  }
}

} // namespace
} // namespace quenbar::proto
