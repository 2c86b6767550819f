// The command protocol on the wire: command blocks, retry budgets, the status read, the reply read
// and the vendor requests.
#include "driver/tmxusb/tmx_test_fixture.h"

namespace quenbar::tmxusb::test {
namespace {

// One request and the block it must put on the command pipe; wireLength is the block length after
// rounding up to whole units.
struct CommandCase {
  const char* what;
  std::uint32_t code;
  Bytes input;
  Bytes expectedStart; // the block's first bytes; the rest is zero
  std::size_t wireLength;
};

TEST_F(TmxTest, CommandsGoOutAsZeroPaddedBlocks) {
  // Byte 0 is sent after the command byte, bytes 1 to 6 are skipped, and bytes 7 to 19 follow it,
  // as uploadBlock is built.
  Bytes upload(20, 0);
  upload[0] = 2;
  for (int i = 1; i < 20; ++i) upload[i] = static_cast<std::uint8_t>(0x10 + i);
  Bytes uploadBlock{0xE1, 2};
  for (int i = 7; i < 20; ++i) uploadBlock.push_back(static_cast<std::uint8_t>(0x10 + i));
  // In the delete case, the last two input bytes are the time-out and are not sent. The two write
  // cases show the rounding: 100 goes out as 128, and 512 stays 512.
  const CommandCase cases[] = {
      {"connect confirm", IOCTL_TMX_CONECT_CONFIRM, {}, {0xF0}, 64},
      {"connect", IOCTL_TMX_CONNECT, {}, {0xF0}, 64},
      {"device info", IOCTL_TMX_GET_DEVICE_INFO, {}, {0xB2}, 64},
      {"file num", IOCTL_TMX_GET_FILE_NUM, {3, 0, 0, 0}, {0x47, 3}, 64},
      {"voice first", IOCTL_TMX_VOICE_FILE_INFO_FIRST, {1, 0, 0, 0}, {0x40, 1}, 64},
      {"voice next", IOCTL_TMX_VOICE_FILE_INFO_NEXT, {4, 0, 0, 0}, {0x41, 4}, 64},
      {"pic first", IOCTL_TMX_PIC_FILE_INFO_FIRST, {}, {0x44, 3}, 64},
      {"pic next", IOCTL_TMX_PIC_FILE_INFO_NEXT, {}, {0x45, 3}, 64},
      {"target", IOCTL_TMX_SET_TARGET_FILE, {2, 0x34, 0x12}, {0x18, 2, 0x34, 0x12}, 64},
      {"read file", IOCTL_TMX_READ_FILE, {}, {0x80}, 64},
      {"record", IOCTL_TMX_START_RECORDING, {9, 1, 0}, {0xC0, 9, 1}, 64},
      {"record variant", IOCTL_TMX_START_RECORDING, {2, 0, 1}, {0xC2, 2, 0}, 64},
      {"monitor", IOCTL_TMX_START_MONITOR, {}, {0xC1}, 64},
      {"delete", IOCTL_TMX_DELETE_FILE, {1, 0xFF, 0xFF, 0x40, 0x9C}, {0xA0, 1, 0xFF, 0xFF}, 64},
      {"playback", IOCTL_TMX_START_PLAYBACK, {1, 2, 3, 4}, {0x51, 1, 2, 3, 4}, 64},
      {"playback data", IOCTL_TMX_GET_PLAYBACK_DATA, {}, {0x52}, 64},
      {"upload", IOCTL_TMX_OPEN_UPLOAD_FILE, upload, uploadBlock, 64},
      {"free space", IOCTL_TMX_GET_DEVICE_FREE_SPACE, {}, {0xD1}, 64},
      {"link", IOCTL_TMX_SET_LINK_DATA, {1, 2, 3, 4, 5, 6, 7}, {0x4A, 1, 2, 3, 4, 5, 6, 7}, 64},
      {"pc time", IOCTL_TMX_SET_PC_TIME, Bytes{'2', '4', '0', '1', '0', '2', '0', '3', '0', '4', '0', '5'},
       Bytes{0x90, '2', '4', '0', '1', '0', '2', '0', '3', '0', '4', '0', '5'}, 64},
      {"cmos", IOCTL_TMX_SET_CMOS_SENSOR_IC, {}, {0x7A}, 64},
      {"jpeg", IOCTL_TMX_SET_JPEG_ENCORD_IC, {}, {0x7A}, 64},
      {"write 100", IOCTL_TMX_WRITE_FILE, Bytes(100, 0xAB), Bytes(100, 0xAB), 128},
      {"write 512", IOCTL_TMX_WRITE_FILE, Bytes(512, 0xCD), Bytes(512, 0xCD), 512},
  };
  for (const auto& c : cases) {
    // The count before the call lets each case check for exactly one new send.
    const std::size_t before = usb_->sent().size();
    const Result r = call(c.code, c.input);
    EXPECT_EQ(r.status, kStatusSuccess) << c.what;
    const auto sent = usb_->sent();
    ASSERT_EQ(sent.size(), before + 1) << c.what;
    const Bytes& wire = sent.back().data;
    ASSERT_EQ(wire.size(), c.wireLength) << c.what;
    Bytes expected(c.wireLength, 0);
    std::copy(c.expectedStart.begin(), c.expectedStart.end(), expected.begin());
    // Everything past the expected bytes must be zero padding.
    EXPECT_EQ(wire, expected) << c.what;
  }
}

TEST_F(TmxTest, FailedTransfersAreResentWithinTheBudget) {
  FakeUsbTarget::Reply fail;
  fail.transferStatus = kUsbdStatusError;
  // Connect has three sends: two failures and then success.
  usb_->push(1, fail);
  usb_->push(1, fail);
  EXPECT_EQ(call(IOCTL_TMX_CONNECT).status, kStatusSuccess);
  // Three sends on the command pipe, pipe 1: two failures and the success.
  EXPECT_EQ(usb_->submissions(1), 3u);
  // File count has one: a failure ends it cancelled.
  usb_->push(1, fail);
  EXPECT_EQ(call(IOCTL_TMX_GET_FILE_NUM, {1, 0, 0, 0}).status, kStatusCancelled);
  // The count runs across both calls: three for connect plus one for the file count.
  EXPECT_EQ(usb_->submissions(1), 4u);
}

TEST_F(TmxTest, StatusIsReturnedAsItCameAndZeroLengthAnswersRunOutTheBudget) {
  // An 8-byte status is returned exactly as it came.
  usb_->pushData(2, {6, 0, 0x05, 0x01, 9, 9, 9, 9});
  Result r = call(IOCTL_TMX_GET_LAST_STATUS, {}, 8);
  EXPECT_EQ(r.status, kStatusSuccess);
  EXPECT_EQ(r.output, (Bytes{6, 0, 0x05, 0x01, 9, 9, 9, 9}));
  // Three empty answers use up the status budget: the read still succeeds with status word 3,
  // after four submissions in all, one plus three.
  for (int i = 0; i < 3; ++i) usb_->pushData(2, {});
  r = call(IOCTL_TMX_GET_LAST_STATUS, {}, 8);
  EXPECT_EQ(r.status, kStatusSuccess);
  EXPECT_EQ(r.output, (Bytes{3, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(usb_->submissions(2), 4u);
}

TEST_F(TmxTest, DataReadGathersPieces) {
  // A 100-byte reply fed as 40 and then 60 bytes: the second piece lands at offset 40, so the
  // output is the pieces in order.
  auto f = send(IOCTL_TMX_GET_DEV_DATA, {}, 100);
  usb_->pushData(0, Bytes(40, 1));
  usb_->pushData(0, Bytes(60, 2));
  const Result r = wait(std::move(f));
  EXPECT_EQ(r.status, kStatusSuccess);
  Bytes expected(40, 1);
  expected.insert(expected.end(), 60, 2);
  EXPECT_EQ(r.output, expected);
}

TEST_F(TmxTest, StopAndBusResetSendVendorRequests) {
  EXPECT_EQ(call(IOCTL_TMX_STOP).status, kStatusSuccess);
  EXPECT_EQ(call(IOCTL_TMX_BUS_RESET).status, kStatusSuccess);
  // Neither request puts data on a pipe: each goes out as a vendor request, in the order called.
  EXPECT_EQ(usb_->vendorRequests(), (Bytes{0x60, 0xF7}));
}

} // namespace
} // namespace quenbar::tmxusb::test
