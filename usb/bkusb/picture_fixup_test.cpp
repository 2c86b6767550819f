// Tests of BKUSB's picture fix-up.
#include "usb/bkusb/picture_fixup.h"

#include <gtest/gtest.h>

#include <vector>

namespace quenbar::bkusb {
namespace {

// The frame header's identifiers sit 10, 13 and 16 bytes past its marker (30, 33, 36), and the
// scan header's sit 5, 7 and 9 past its own (105, 107, 109). The bytes between keep their value,
// and with no end marker nothing is zeroed.
TEST(PictureFixer, SetsComponentIdentifiersOfFrameAndScanHeaders) {
  std::vector<std::uint8_t> chunk(512, 0x55);
  chunk[0] = 0xFF, chunk[1] = 0xD8;
  chunk[20] = 0xFF, chunk[21] = 0xC0;
  chunk[100] = 0xFF, chunk[101] = 0xDA;
  PictureFixer fixer;
  fixer.begin(true);
  EXPECT_EQ(fixer.fix(chunk.data(), 512, 512), 0u);
  EXPECT_EQ(chunk[30], 1);
  EXPECT_EQ(chunk[33], 2);
  EXPECT_EQ(chunk[36], 3);
  EXPECT_EQ(chunk[105], 1);
  EXPECT_EQ(chunk[107], 2);
  EXPECT_EQ(chunk[109], 3);
  EXPECT_EQ(chunk[31], 0x55);
}

// The marker at 505 puts the identifiers at 515, 518 and 521, which is 3, 6 and 9 into the next
// chunk. The guard byte at 512 shows that the first chunk is never written past its length.
TEST(PictureFixer, HeaderAtTheEndOfAChunkIsFinishedInTheNextWithoutOverrun) {
  // One spare guard byte past the chunk: the fix-up must never touch it.
  std::vector<std::uint8_t> first(513, 0x55);
  first[505] = 0xFF, first[506] = 0xC0; // identifiers due at 515, 518, 521
  first[512] = 0xEE;
  std::vector<std::uint8_t> second(512, 0x55);
  PictureFixer fixer;
  fixer.begin(true);
  fixer.fix(first.data(), 512, 512);
  EXPECT_EQ(first[512], 0xEE);
  fixer.fix(second.data(), 512, 512);
  EXPECT_EQ(second[3], 1);
  EXPECT_EQ(second[6], 2);
  EXPECT_EQ(second[9], 3);
}

// The FF that ends the first chunk and the D9 that starts the second form the end marker. Every
// later byte is zeroed, but only bytes 1 to 299 of the 300 counted are reported.
TEST(PictureFixer, MarkerSplitAcrossChunksIsFoundThroughTheCarry) {
  std::vector<std::uint8_t> first(512, 0x55);
  first[511] = 0xFF;
  std::vector<std::uint8_t> second(512, 0x44);
  second[0] = 0xD9;
  PictureFixer fixer;
  fixer.begin(true);
  fixer.fix(first.data(), 512, 512);
  EXPECT_EQ(fixer.fix(second.data(), 512, 300), 299u);
  for (int i = 1; i < 512; ++i) ASSERT_EQ(second[i], 0) << i;
}

// A monitor block's end position is that of the marker's first byte, here 200.
TEST(PictureFixer, MonitorBlockKinds) {
  std::vector<std::uint8_t> block(512, 0);
  block[0] = 0xFF, block[1] = 0xD8;
  EXPECT_EQ(PictureFixer::classifyMonitorBlock(block.data()).kind, 0);
  block[0] = 0;
  EXPECT_EQ(PictureFixer::classifyMonitorBlock(block.data()).kind, 1);
  block[200] = 0xFF, block[201] = 0xD9;
  auto info = PictureFixer::classifyMonitorBlock(block.data());
  EXPECT_EQ(info.kind, 2);
  EXPECT_EQ(info.position, 200);
}

// The picture stream's position is the index just past the end marker: 1 when the D9 opens the
// block, and 11 for FF D9 at 9 and 10. A trailing FF alone still gives kind 1.
TEST(PictureFixer, PictureStreamEndMarkerAcrossBlocks) {
  PictureFixer fixer;
  std::vector<std::uint8_t> block(512, 0x11);
  block[511] = 0xFF;
  EXPECT_EQ(fixer.pictureBlock(block.data()).kind, 1);
  std::vector<std::uint8_t> next(512, 0x11);
  next[0] = 0xD9;
  auto info = fixer.pictureBlock(next.data());
  EXPECT_EQ(info.kind, 2);
  EXPECT_EQ(info.position, 1);
  std::vector<std::uint8_t> inside(512, 0x11);
  inside[9] = 0xFF, inside[10] = 0xD9;
  info = fixer.pictureBlock(inside.data());
  EXPECT_EQ(info.kind, 2);
  EXPECT_EQ(info.position, 11);
}

} // namespace
} // namespace quenbar::bkusb
