// Record conversion, the block check and picking objects out of blocks.
#include "storage/kestrom/records.h"

#include <gtest/gtest.h>

#include "platform/base/little_endian.h"
#include "storage/kestrom/kestrom_result.h"
#include "storage/kestrom/test_blocks.h"

namespace quenbar::kestrom {
namespace {

using testing::hostBlock;
using testing::hostRecord;
using testing::toRecorderOrder;

// Spells a host-order tag as its four letters, high byte first, so a failing row's trace reads as
// the tag it tests.
std::string tagName(std::uint32_t tag) {
  return {char(tag >> 24), char(tag >> 16), char(tag >> 8), char(tag)};
}

// Builds each table row's record as a big-endian recorder would send it, converts it to host order
// and back, and checks the result after each direction.
TEST(Records, EveryTagConvertsToHostAndBackByteForByte) {
  for (const TagInfo& info : tagTable()) {
    SCOPED_TRACE(tagName(info.tag));
    // As a big-endian recorder sends it: letters in reading order, big-endian numbers.
    std::vector<std::uint8_t> wire(info.size);
    // A rising byte pattern, so a field that is reversed when it should not be, or left alone when
    // it should be reversed, changes a visible value.
    for (std::size_t i = 0; i < wire.size(); ++i) wire[i] = std::uint8_t(0x40 + i);
    for (int i = 0; i < 4; ++i) wire[i] = std::uint8_t(info.tag >> (24 - 8 * i));
    // Bytes 4 and 5 hold the length high byte first, as the recorder order puts it.
    wire[4] = std::uint8_t(info.size >> 8);
    wire[5] = std::uint8_t(info.size);

    std::vector<std::uint8_t> host = wire;
    const Converted c = convertObject(host, Direction::ToHost);
    ASSERT_EQ(c.error, 0);
    EXPECT_EQ(c.length, info.size);
    EXPECT_EQ(readU32(host.data(), false), info.tag);
    EXPECT_EQ(readU16(host.data() + 4, false), info.size);

    // Exactly the listed fields are reversed; every other byte is as it came.
    std::vector<bool> swapped(info.size, false);
    // The tag and length are converted as well, so they are left out of the untouched-bytes check.
    for (int i = 0; i < 6; ++i) swapped[i] = true;
    for (int i = 0; i < info.count16; ++i) {
      const int f = info.fields16[i];
      EXPECT_EQ(readU16(host.data() + f, false), readU16(wire.data() + f, true)) << "field16 at " << f;
      swapped[f] = swapped[f + 1] = true;
    }
    for (int i = 0; i < info.count32; ++i) {
      const int f = info.fields32[i];
      EXPECT_EQ(readU32(host.data() + f, false), readU32(wire.data() + f, true)) << "field32 at " << f;
      for (int k = 0; k < 4; ++k) swapped[f + k] = true;
    }
    for (std::size_t i = 0; i < info.size; ++i) {
      if (!swapped[i]) {
        EXPECT_EQ(host[i], wire[i]) << "byte " << i;
      }
    }

    // ToRecorder reads the tag and length in host order, which the ToHost step has just written,
    // so it picks the same row and must restore the wire bytes exactly.
    const Converted back = convertObject(host, Direction::ToRecorder);
    ASSERT_EQ(back.error, 0);
    EXPECT_EQ(host, wire);
  }
}

TEST(Records, UnknownTagIsLeftAsItCameAndSteppedByItsRecorderLength) {
  // The length bytes 0x00 0x0A, read big-endian, give 10: the whole record, which is then stepped
  // over without change.
  std::vector<std::uint8_t> r = {'X', 'Y', 'Z', 'W', 0x00, 0x0A, 1, 2, 3, 4};
  const auto before = r;
  const Converted c = convertObject(r, Direction::ToHost);
  EXPECT_EQ(c.error, 0);
  EXPECT_EQ(c.length, 10u);
  EXPECT_EQ(r, before);
}

TEST(Records, RecordTooShortForItsFieldsOrItsBufferIsRefusedUntouched) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
  };
  auto alam8 = hostRecord(tagOf("ALAM"), 28);
  base::writeLe16(alam8.data() + 4, 8); // claims 8 bytes: its field at 24 would lie past its end
  auto runsPast = hostRecord(tagOf("COMM"));
  // The record's length still names its full size, so after the cut it runs past the 100-byte
  // buffer.
  runsPast.resize(100);
  auto tiny = hostRecord(tagOf("CUS1"));
  // A length of 3 is shorter than the 6-byte tag and length.
  base::writeLe16(tiny.data() + 4, 3);
  const Case cases[] = {
      {"ALAM claiming 8 bytes", alam8},
      {"COMM cut to 100 bytes", runsPast},
      {"length below tag and length", tiny},
      {"fewer than six bytes", {'Q', 'U', 'E'}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto bytes = c.bytes;
    // Each refusal must leave every byte as it came.
    EXPECT_EQ(convertObject(bytes, Direction::ToRecorder).error, SPTIERR_DATAFORMAT_ERROR);
    EXPECT_EQ(bytes, c.bytes);
  }
}

TEST(Records, BigEndianBlockWithOddOffsetsConverts) {
  // RMEN is 33 bytes, so the TIMR after it starts at an odd offset.
  const auto host = hostBlock(kTagQuen, {tagOf("RMEN"), tagOf("TIMR"), tagOf("FOLD")});
  auto wire = toRecorderOrder(host);
  // The 12-byte header plus RMEN's 33 bytes put TIMR at offset 45.
  ASSERT_EQ(wire[12 + 33 + 0], 'T');
  ASSERT_EQ(wire[12 + 33 + 5], 20); // TIMR's length, big-endian, at offset 50
  EXPECT_EQ(checkBlock(wire, true), 0);
  ASSERT_EQ(convertBlock(wire, Direction::ToHost), 0);
  EXPECT_EQ(wire, host);
}

TEST(Records, BlockCheck) {
  const auto good = hostBlock(kTagQuen, {tagOf("RMEN"), tagOf("COMM")});
  EXPECT_EQ(checkBlock(good, false), 0);
  // The same block in recorder order passes when its lengths are read big-endian.
  EXPECT_EQ(checkBlock(toRecorderOrder(good), true), 0);

  struct Case {
    const char* what;
    std::vector<std::uint8_t> block;
    std::size_t size;
  };
  auto shortSum = good;
  base::writeLe16(shortSum.data() + 6, std::uint16_t(good.size() + 1)); // lengths add up to one less than total
  auto zeroLength = good;
  // The first object's length, at header 12 plus 4, becomes 0, which is below the 6-byte prefix.
  base::writeLe16(zeroLength.data() + 12 + 4, 0);
  auto countTooBig = good;
  // The count at offset 8 claims 3 objects where the block holds 2.
  base::writeLe16(countTooBig.data() + 8, 3);
  const Case cases[] = {
      {"lengths one short of the total", shortSum, shortSum.size()},
      {"last record past the buffer", good, good.size() - 1},
      {"a zero-length record", zeroLength, zeroLength.size()},
      {"more objects than the buffer holds", countTooBig, countTooBig.size()},
      {"shorter than a header", good, 11},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case is cut to its size, for example 11 bytes, one short of the 12-byte header.
    EXPECT_EQ(checkBlock(std::span(c.block).first(c.size), false), SPTIERR_DATAFORMAT_ERROR);
  }
}

TEST(Records, ZelObjectGet) {
  const auto block = hostBlock(kTagQuen, {tagOf("RMEN"), tagOf("TIMR"), tagOf("PMEN")});
  std::vector<std::uint8_t> out(400, 0xEE);
  std::size_t copied = 0;

  // Asking for the block's own tag copies only its 12-byte header.
  ASSERT_EQ(zelObjectGet(block, kTagQuen, out, &copied), 0);
  EXPECT_EQ(copied, 12u);
  EXPECT_TRUE(std::equal(block.begin(), block.begin() + 12, out.begin()));

  ASSERT_EQ(zelObjectGet(block, tagOf("TIMR"), out, &copied), 0);
  EXPECT_EQ(copied, 20u);
  // TIMR lies at offsets 45 to 65, which is its 20 bytes after the header and RMEN.
  EXPECT_TRUE(std::equal(block.begin() + 45, block.begin() + 65, out.begin()));

  std::fill(out.begin(), out.end(), 0xEE);
  EXPECT_EQ(zelObjectGet(block, tagOf("JOBD"), out, &copied), SPTIERR_ZEL_NO_OBJECT);
  // On a miss, copied is reset to 0 and out keeps its fill.
  EXPECT_EQ(copied, 0u);
  EXPECT_EQ(out[0], 0xEE);

  // Without the first 12 bytes the span starts at RMEN, so it has no QUEN or DEAL header.
  EXPECT_EQ(zelObjectGet(std::span(block).subspan(12), tagOf("RMEN"), out, &copied), SPTIERR_ZEL_NO_HEADER);
  EXPECT_EQ(zelObjectGet(block, tagOf("PMEN"), std::span(out).first(23), &copied), SPTIERR_INSUFFICIENT_BUFFER);
  // Cutting at 60 ends inside TIMR (45 to 65), so the walk finds a record past the block before it
  // reaches PMEN.
  EXPECT_EQ(zelObjectGet(std::span(block).first(60), tagOf("PMEN"), out, &copied), SPTIERR_DATAFORMAT_ERROR);

  const auto rio = hostRecord(kTagReco);
  // A lone RECO record needs no header and is copied whole at its 376 bytes.
  ASSERT_EQ(zelObjectGet(rio, kTagReco, out, &copied), 0);
  EXPECT_EQ(copied, 376u);
}

} // namespace
} // namespace quenbar::kestrom
