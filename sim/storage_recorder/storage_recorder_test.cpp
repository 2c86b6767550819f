// The simulated recorder answers its command table in its own byte order and keeps what it is sent.
#include "sim/storage_recorder/storage_recorder.h"

#include <gtest/gtest.h>

#include <cstring>

#include "proto/storage_recorder.h"

namespace quenbar::sim {
namespace {

using Cdb = std::array<std::uint8_t, 6>;

// Calls execute with its default allowed time, so no command in these tests is cut off for lack of
// time. The vector converts to the dynamic data span.
CdbAnswer run(StorageRecorder& r, Cdb cdb, CdbDirection dir, std::vector<std::uint8_t>& data) {
  return r.execute(cdb, dir, data);
}

// Reads a block with vendor read 0xE0, putting `size` big-endian into CDB bytes 2 and 3 (4096
// gives 0x10, 0x00). The buffer is then shrunk to the bytes actually moved, so a caller may ask
// for more than the block holds.
std::vector<std::uint8_t> readBlock(StorageRecorder& r, std::uint8_t sub, std::uint16_t size) {
  std::vector<std::uint8_t> data(size);
  CdbAnswer a = run(r, {0xE0, sub, static_cast<std::uint8_t>(size >> 8), static_cast<std::uint8_t>(size), 0, 0},
                    CdbDirection::In, data);
  EXPECT_TRUE(a.good);
  data.resize(a.transferred);
  return data;
}

TEST(StorageRecorder, BlocksComeInTheRecordersOwnOrder) {
  StorageRecorder big;
  StorageRecorderSettings le;
  le.bigEndian = false;
  StorageRecorder little(le);

  // Both recorders are asked for up to 4096 bytes; byte order changes where field bytes sit, not
  // how long the block is.
  std::vector<std::uint8_t> b = readBlock(big, proto::kSubZel, 4096);
  std::vector<std::uint8_t> l = readBlock(little, proto::kSubZel, 4096);
  ASSERT_EQ(b.size(), l.size());
  EXPECT_EQ(0, std::memcmp(b.data(), "QUEN", 4));
  // The leading tag comes back reversed on the little-endian recorder, so even the header tag is
  // stored as an ordered 32-bit word there.
  EXPECT_EQ(0, std::memcmp(l.data(), "NEUQ", 4));
  // Total length at 6 in each recorder's order equals what was sent.
  EXPECT_EQ(b.size(), static_cast<std::size_t>(b[6] << 8 | b[7]));
  EXPECT_EQ(l.size(), static_cast<std::size_t>(l[7] << 8 | l[6]));

  std::vector<std::uint8_t> rioBig = readBlock(big, proto::kSubRio, 376);
  std::vector<std::uint8_t> rioLittle = readBlock(little, proto::kSubRio, 376);
  // Byte 52 is expected nonzero only on the big-endian recorder, so RIO's fields, not just a
  // header, follow each recorder's order.
  EXPECT_NE(rioBig[52], 0);
  EXPECT_EQ(rioLittle[52], 0);
}

// For every tag, one swap must keep the four name bytes and change at least one converted field,
// so a swap that does nothing fails. A second swap must give the host record back exactly.
TEST(StorageRecorder, SwappingEveryTagTwiceGivesItBack) {
  for (const RecorderTag& tag : recorderTags()) {
    std::vector<std::uint8_t> host = makeHostRecord(tag);
    std::vector<std::uint8_t> r = host;
    swapRecord(r, tag);
    EXPECT_EQ(0, std::memcmp(r.data(), tag.name, 4)) << tag.name;
    EXPECT_NE(r, host) << tag.name;
    swapRecord(r, tag);
    EXPECT_EQ(r, host) << tag.name;
  }
}

TEST(StorageRecorder, WriteKeepsABlockInItsOrderAndRefusesOneInTheWrongOrder) {
  StorageRecorder r;
  std::vector<std::uint8_t> co = readBlock(r, proto::kSubCo, 1024);
  // The length goes into CDB byte 3 alone with byte 2 zero, which holds as long as the CO block
  // read is under 256 bytes.
  const auto n = static_cast<std::uint8_t>(co.size());
  co[40] ^= 0xFF; // a changed setting inside BUTN
  // Write 0xE1 with a correctly ordered block must keep exactly the bytes sent.
  EXPECT_TRUE(run(r, {0xE1, proto::kSubCo, 0, n, 0, 0}, CdbDirection::Out, co).good);
  EXPECT_EQ(r.co(), co);

  std::vector<std::uint8_t> swapped = co;
  std::reverse(swapped.begin(), swapped.begin() + 4); // the header tag in host order
  // A block whose header tag is not in the recorder's order is refused with sense key 5 (illegal
  // request), and the stored block stays as it was.
  CdbAnswer refused = run(r, {0xE1, proto::kSubCo, 0, n, 0, 0}, CdbDirection::Out, swapped);
  EXPECT_FALSE(refused.good);
  EXPECT_EQ(refused.senseKey, 0x05);
  EXPECT_EQ(r.co(), co);

  // Restoring BUTN brings its default back.
  std::vector<std::uint8_t> none;
  // Restore 0xE3 carries the four tag letters in CDB bytes 2-5 and has no data phase. BUTN is then
  // expected to hold its default at byte 12 of CO.
  EXPECT_TRUE(run(r, {0xE3, 0, 'B', 'U', 'T', 'N'}, CdbDirection::None, none).good);
  std::vector<std::uint8_t> def = r.defaultObject("BUTN");
  std::vector<std::uint8_t> now = r.co();
  EXPECT_TRUE(std::equal(def.begin(), def.end(), now.begin() + 12));
  // Restoring RECO is refused.
  EXPECT_FALSE(run(r, {0xE3, 0, 'R', 'E', 'C', 'O'}, CdbDirection::None, none).good);
}

// Restoring a block's header record brings its settings back and keeps the block whole: its total
// and count still describe the block, so it reads as it did when the recorder was new.
TEST(StorageRecorder, RestoringABlocksHeaderKeepsTheBlockWhole) {
  // Covers both byte orders and both block headers: QUEN heads the ZEL block and DEAL the CO
  // block, as the sub chosen below shows.
  for (bool bigEndian : {true, false}) {
    for (const char* header : {"QUEN", "DEAL"}) {
      SCOPED_TRACE(std::string(header) + (bigEndian ? " big-endian" : " little-endian"));
      StorageRecorderSettings s;
      s.bigEndian = bigEndian;
      StorageRecorder r(s);
      const std::uint8_t sub = header[0] == 'Q' ? proto::kSubZel : proto::kSubCo;
      // 0xFFFF asks for more than a block holds, so `fresh` is the whole block, and its total at
      // byte 6 must equal its size.
      const std::vector<std::uint8_t> fresh = readBlock(r, sub, 0xFFFF);
      ASSERT_EQ(fresh.size(), bigEndian ? (fresh[6] << 8 | fresh[7]) : (fresh[7] << 8 | fresh[6]));

      std::vector<std::uint8_t> changed = fresh;
      changed[10] ^= 0x5A; // the header's own setting
      const auto n = static_cast<std::uint16_t>(changed.size());
      ASSERT_TRUE(run(r, {0xE1, sub, std::uint8_t(n >> 8), std::uint8_t(n), 0, 0}, CdbDirection::Out, changed).good);
      std::vector<std::uint8_t> none;
      const auto* t = reinterpret_cast<const std::uint8_t*>(header);
      ASSERT_TRUE(run(r, {0xE3, 0, t[0], t[1], t[2], t[3]}, CdbDirection::None, none).good);
      // After the header is restored, the whole block must read back byte for byte as when the
      // recorder was new.
      EXPECT_EQ(readBlock(r, sub, 0xFFFF), fresh);
    }
  }
}

TEST(StorageRecorder, IdentityButtonsFaultsAndTheSwitchToHid) {
  StorageRecorderSettings s;
  s.identification = "QUENBAR DVR RT-5";
  StorageRecorder r(s);
  std::vector<std::uint8_t> inq(34);
  ASSERT_TRUE(run(r, {0x12, 0, 0, 0, 34, 0}, CdbDirection::In, inq).good);
  // The 16-character identification comes back at INQUIRY bytes 8-31, blank-padded to 24.
  EXPECT_EQ(std::string(inq.begin() + 8, inq.begin() + 32), "QUENBAR DVR RT-5        ");

  // Readings are handed out in turn and the last one stays, so the third read repeats 2.
  r.scriptButtons({{1, 0, 0, 0, 0, 0, 0, 0}, {2, 0, 0, 0, 0, 0, 0, 0}});
  EXPECT_EQ(readBlock(r, proto::kSubButtons, 8)[0], 1);
  EXPECT_EQ(readBlock(r, proto::kSubButtons, 8)[0], 2);
  EXPECT_EQ(readBlock(r, proto::kSubButtons, 8)[0], 2);

  // One injected time-out affects exactly one command; the next one succeeds.
  r.injectFault(CdbFault::Timeout);
  EXPECT_TRUE(run(r, {0x12, 0, 0, 0, 34, 0}, CdbDirection::In, inq).timedOut);
  EXPECT_TRUE(run(r, {0x12, 0, 0, 0, 34, 0}, CdbDirection::In, inq).good);

  std::vector<std::uint8_t> clock = {26, 13, 1, 0, 0, 0};
  // A month of 13 in byte 1 is refused, and 12 is kept.
  EXPECT_FALSE(run(r, {0xE1, 0x04, 0, 6, 0, 0}, CdbDirection::Out, clock).good);
  clock[1] = 12;
  EXPECT_TRUE(run(r, {0xE1, 0x04, 0, 6, 0, 0}, CdbDirection::Out, clock).good);
  EXPECT_EQ(r.clock()->at(1), 12);

  std::vector<std::uint8_t> none;
  // Switching to HID mode answers as gone: the recorder leaves the bus, and every later command is
  // gone until plugIn.
  EXPECT_TRUE(run(r, {0xE2, proto::kModeHid, 0, 0, 0, 0}, CdbDirection::None, none).gone);
  EXPECT_FALSE(r.present());
  EXPECT_TRUE(run(r, {0x12, 0, 0, 0, 34, 0}, CdbDirection::In, inq).gone);
  r.plugIn(); // back from HID mode
  EXPECT_TRUE(run(r, {0x12, 0, 0, 0, 34, 0}, CdbDirection::In, inq).good);
}

// The identity offers the model's modes at byte 29 (a byte: the same in either order) and gives
// the USB ids the recorder has in HID mode at 30 and 34, in the recorder's order.
TEST(StorageRecorder, TheIdentityOffersTheModelsModesAndItsUsbIds) {
  for (bool bigEndian : {true, false}) {
    SCOPED_TRACE(bigEndian ? "big-endian" : "little-endian");
    StorageRecorderSettings s;
    s.bigEndian = bigEndian;
    StorageRecorder plain(s);
    s.usbSupportClass = 0x6E;
    StorageRecorder takesMode2(s);
    const std::vector<std::uint8_t> rio = readBlock(plain, proto::kSubRio, 376);
    EXPECT_EQ(rio[29], 0x6C) << "modes 12 and others, no mode 2";
    EXPECT_EQ(readBlock(takesMode2, proto::kSubRio, 376)[29], 0x6E);
    // Reads a 16-bit value at `at` in this recorder's order, the way the identity lays out the USB
    // ids.
    const auto u16 = [&](std::size_t at) {
      return static_cast<std::uint16_t>(bigEndian ? rio[at] << 8 | rio[at + 1] : rio[at + 1] << 8 | rio[at]);
    };
    EXPECT_EQ(u16(30), plain.usbVendorId());
    EXPECT_EQ(u16(34), plain.usbProductId());
    // Distinct ids show that vendor and product are read from different offsets.
    EXPECT_NE(plain.usbVendorId(), plain.usbProductId());
  }
}

} // namespace
} // namespace quenbar::sim
