// The recording ring: order, wrap, full and half-full statuses.
#include "driver/tmxusb/ring_memory.h"

#include <gtest/gtest.h>

#include <vector>

namespace quenbar::tmxusb {
namespace {

// The ring holds 4 blocks of 2 bytes. The status turns half at the second write, since 2 stored is
// at least 4/2. After two reads free slots 0 and 1, the 9s wrap into slot 0, so they come out
// after 2 and 3.
TEST(RingMemoryTest, KeepsOrderAcrossTheWrapAndDropsWhenFull) {
  CRingMemory ring(4, 2);
  ASSERT_TRUE(ring.CreateRingMemory());
  RINGMEMORY_STATUS status;
  std::uint8_t out[4];
  for (std::uint8_t i = 0; i < 4; ++i) {
    const std::uint8_t block[2] = {i, i};
    EXPECT_TRUE(ring.Write(block, &status));
    EXPECT_EQ(status, i + 1 >= 2 ? RING_HALF_OR_MORE : RING_LESS_THAN_HALF);
  }
  const std::uint8_t extra[2] = {9, 9};
  EXPECT_FALSE(ring.Write(extra, &status));
  EXPECT_EQ(status, RING_FULL);
  EXPECT_EQ(ring.Read(out, &status, 2), 2u);
  EXPECT_EQ((std::vector<std::uint8_t>(out, out + 4)), (std::vector<std::uint8_t>{0, 0, 1, 1}));
  EXPECT_TRUE(ring.Write(extra, &status));
  EXPECT_EQ(ring.Read(out, &status, 4), 0u); // only 3 stored: nothing taken
  EXPECT_EQ(ring.Read(out, &status, 1), 1u);
  EXPECT_EQ(out[0], 2);
  EXPECT_EQ(ring.Read(out, &status, 2), 2u);
  EXPECT_EQ(out[0], 3);
  EXPECT_EQ(out[2], 9);
  // All blocks have been taken, so 0 stored is below the half mark.
  EXPECT_EQ(status, RING_LESS_THAN_HALF);
}

// A zero-block ring is never allocated, so Read finds no buffer and takes nothing.
TEST(RingMemoryTest, NoBlocksNoRing) {
  CRingMemory ring(0, 512);
  EXPECT_FALSE(ring.CreateRingMemory());
  std::uint8_t out[512];
  RINGMEMORY_STATUS status;
  EXPECT_EQ(ring.Read(out, &status, 1), 0u);
}

} // namespace
} // namespace quenbar::tmxusb
