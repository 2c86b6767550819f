// Tests of KQ70USB's exports against a scripted DSS driver device served in-process.
#include "usb/kq70usb/kq70usb.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "proto/ph5_ioctl.h"
#include "usb/recusb/testing/scripted_device.h"
#include "usb/kq70usb/kq70usb_module.h"

namespace quenbar::kq70usb {
namespace {

using namespace quenbar::ph5;
using recusb::testing::bytesAnswer;
using recusb::testing::failAnswer;
using recusb::testing::ServedScript;
using recusb::testing::statusAnswer;

// Each test starts after a KQ70USB scan that found one recorder and opened port 0 for window
// 0x1234.
class Kq70usbTest : public ::testing::Test {
protected:
  // The sleeper keeps only non-zero pauses, so yields from sleep(0) never show in slept_. A null
  // poster keeps state changes from posting anything. The scripted device-data answer is what the
  // constructor's GetDeviceInfo scan reads.
  Kq70usbTest() : dev_("PH50", IOCTL_PH5_GET_LAST_STATUS) {
    frame().setSleeper([this](unsigned ms) {
      if (ms) slept_.push_back(ms);
    });
    frame().setPoster(nullptr);
    dev_->script(IOCTL_PH5_GET_DEV_DATA, bytesAnswer({'K', 'Q', '-', '7', '0', 0, 0, 0}));
    std::uint32_t count = 0;
    DeviceInfo* array = nullptr;
    EXPECT_EQ(GetDeviceInfo(&count, &array), RECUSB_OK);
    EXPECT_EQ(InitUSBPortEx(0x1234, 0), RECUSB_OK);
    // Clearing here leaves each test with only the requests and pauses its own calls cause.
    dev_->clearSent();
    slept_.clear();
  }
  // Closing port 0 drops the scanned handle at the end of each test.
  ~Kq70usbTest() override { CloseUSBPort(0); }

  ServedScript dev_;
  std::vector<unsigned> slept_;
};

// Results 241 and 242 come back as RECUSB_NO_CARD and RECUSB_CARD_INVALID only because the family
// codes in use set mapCardResults; otherwise the raw byte would be returned.
TEST_F(Kq70usbTest, CardResultsAreMapped) {
  std::uint32_t count = 0;
  dev_->script(IOCTL_PH5_GET_LAST_STATUS, statusAnswer(241));
  EXPECT_EQ(GetDSSFileNum(1, &count), RECUSB_NO_CARD);
  dev_->script(IOCTL_PH5_GET_LAST_STATUS, statusAnswer(242));
  EXPECT_EQ(GetDSSFileNum(1, &count), RECUSB_CARD_INVALID);
}

// The window registered by the port open outlives CloseUSBPort; only the next GetDeviceInfo scan
// clears it.
TEST_F(Kq70usbTest, PortOpenRegistersTheWindowAndAScanRemovesIt) {
  EXPECT_EQ(notificationWindow(), 0x1234u);
  EXPECT_EQ(CloseUSBPort(0), RECUSB_OK);
  EXPECT_EQ(notificationWindow(), 0x1234u);
  dev_->script(IOCTL_PH5_GET_DEV_DATA, bytesAnswer({'K', 'Q'}));
  std::uint32_t count = 0;
  DeviceInfo* array = nullptr;
  EXPECT_EQ(GetDeviceInfo(&count, &array), RECUSB_OK);
  EXPECT_EQ(notificationWindow(), 0u);
}

// With RECUSB_NO_DATA in the first byte the caller's buffer stays untouched. After a start, the
// all-0x5A result shows that the 64 copied bytes are taken from past the four leading bytes.
TEST_F(Kq70usbTest, EncodeDataBeforeARecordingCopiesNothing) {
  std::vector<std::uint8_t> answer(kEncodeDataBytes, 0x5A);
  answer[0] = RECUSB_NO_DATA, answer[1] = answer[2] = answer[3] = 0;
  dev_->script(IOCTL_PH5_GET_ENCODE_DATA, bytesAnswer(answer));
  std::vector<std::uint8_t> buffer(64, 0xEE);
  EXPECT_EQ(GetEncodeData(buffer.data()), RECUSB_NO_DATA);
  EXPECT_EQ(buffer, std::vector<std::uint8_t>(64, 0xEE));

  EXPECT_EQ(StartDSSRecording(2, 1), RECUSB_OK);
  EXPECT_EQ(dev_->sent(IOCTL_PH5_START_RECORDING)[0].input, (std::vector<std::uint8_t>{2, 1}));
  answer[0] = RECUSB_DATA_READY;
  dev_->script(IOCTL_PH5_GET_ENCODE_DATA, bytesAnswer(answer));
  EXPECT_EQ(GetEncodeData(buffer.data()), RECUSB_DATA_READY);
  EXPECT_EQ(buffer, std::vector<std::uint8_t>(64, 0x5A));
}

// Mode 9 gives 0x0B and a single 1000 ms pause, and mode 10 gives 0x0C. When status 243 refuses
// mode 10, RECUSB_WRITE_PROTECTED is returned and the output reads 0x0B.
TEST_F(Kq70usbTest, PowerModes) {
  std::uint32_t out = 0;
  EXPECT_EQ(SetCOMPower(9, &out), RECUSB_OK);
  EXPECT_EQ(out, 0x0Bu);
  EXPECT_EQ(slept_, (std::vector<unsigned>{1000}));
  EXPECT_EQ(SetCOMPower(10, &out), RECUSB_OK);
  EXPECT_EQ(out, 0x0Cu);
  dev_->script(IOCTL_PH5_GET_LAST_STATUS, statusAnswer(243));
  EXPECT_EQ(SetCOMPower(10, &out), RECUSB_WRITE_PROTECTED);
  EXPECT_EQ(out, 0x0Bu);
}

// The reply's folder bytes start at offset 4, so folder 1 reads 4. On the second call the third
// status poll reports 244. GetFolderInfo then returns RECUSB_CARD_FULL, with folder 1 updated to
// 0x99 and the first eight bytes of folders 2 and 3 kept from before.
TEST_F(Kq70usbTest, FolderInfoStopsAtTheFirstFailedStatus) {
  FolderInfo* table = nullptr;
  std::vector<std::uint8_t> reply(12, 0);
  for (int i = 4; i < 12; ++i) reply[i] = static_cast<std::uint8_t>(i);
  dev_->script(IOCTL_PH5_GET_DEV_DATA, bytesAnswer(reply));
  ASSERT_EQ(GetFolderInfo(&table), RECUSB_OK);
  EXPECT_EQ(table[0].bytes[0], 4);
  FolderInfo before2 = table[1], before3 = table[2];
  reply[4] = 0x99;
  dev_->script(IOCTL_PH5_GET_DEV_DATA, bytesAnswer(reply));
  dev_->script(IOCTL_PH5_GET_LAST_STATUS, statusAnswer(0)); // folder 1 command
  dev_->script(IOCTL_PH5_GET_LAST_STATUS, statusAnswer(0)); // folder 1 reply
  dev_->script(IOCTL_PH5_GET_LAST_STATUS, statusAnswer(244));
  EXPECT_EQ(GetFolderInfo(&table), RECUSB_CARD_FULL);
  EXPECT_EQ(table[0].bytes[0], 0x99);
  EXPECT_EQ(std::memcmp(&table[1], &before2, 8), 0);
  EXPECT_EQ(std::memcmp(&table[2], &before3, 8), 0);
}

// Two busy failures and then success make three STOP sends. A bus reset that is busy on every
// attempt ends in RECUSB_NO_RESPONSE once the retries run out.
TEST_F(Kq70usbTest, StopIsRepeatedWhileBusyAndGivesUpOnEndlessBusy) {
  dev_->scriptTimes(IOCTL_PH5_STOP, failAnswer(device::kStatusDeviceBusy), 2);
  EXPECT_EQ(StopPH5(), RECUSB_OK);
  EXPECT_EQ(dev_->sent(IOCTL_PH5_STOP).size(), 3u);
  dev_->setDefault(IOCTL_PH5_BUS_RESET, failAnswer(device::kStatusDeviceBusy));
  EXPECT_EQ(BusResetPH5(), RECUSB_NO_RESPONSE);
  // The locks were released: the next call runs.
  std::uint32_t count = 0;
  EXPECT_EQ(GetDSSFileNum(1, &count), RECUSB_OK);
}

// GetDeviceInfo2 opens the device once more while the fixture's handle is still held, and port 0
// then opens from the new table.
TEST_F(Kq70usbTest, RescanKeepingOldHandlesUntilDone) {
  dev_->script(IOCTL_PH5_GET_DEV_DATA, bytesAnswer({'K', 'Q'}));
  int opensBefore = dev_->opens();
  std::uint32_t count = 0;
  DeviceInfo* array = nullptr;
  EXPECT_EQ(GetDeviceInfo2(&count, &array), RECUSB_OK);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(dev_->opens(), opensBefore + 1);
  // The connect step of this scan also polls the status.
  auto codes = dev_->sent();
  ASSERT_GE(codes.size(), 2u);
  EXPECT_EQ(codes[0].code, IOCTL_PH5_CONNECT);
  EXPECT_EQ(codes[1].code, IOCTL_PH5_GET_LAST_STATUS);
  EXPECT_EQ(InitUSBPortEx(0, 0), RECUSB_OK);
}

// Bytes are little-endian: folder 3 is one byte, file 0x0102 is 2,1 and chunk 1024 is 0,4,0,0; the
// size reply 0x00,0x10 gives 4096. The delete carries 0x0BB8 (3000) as its timeout, and its status
// poll sends 0x9C40 (40000).
TEST_F(Kq70usbTest, OpenSendsFolderNumberAndChunk) {
  dev_->script(IOCTL_PH5_GET_DEV_DATA, bytesAnswer({0x00, 0x10, 0, 0}));
  TransferInfo info{};
  EXPECT_EQ(OpenPH5File(3, 0x0102, 1024, &info), RECUSB_OK);
  EXPECT_EQ(info.size, 4096u);
  EXPECT_EQ(dev_->sent(IOCTL_PH5_SET_TARGET_FILE)[0].input, (std::vector<std::uint8_t>{3, 2, 1, 0, 4, 0, 0}));
  EXPECT_EQ(DeletePH5File(1, 0xFFFF), RECUSB_OK);
  auto del = dev_->sent(IOCTL_PH5_DELETE_FILE);
  EXPECT_EQ(del[0].input, (std::vector<std::uint8_t>{1, 0xFF, 0xFF, 0xB8, 0x0B}));
  auto statuses = dev_->sent(IOCTL_PH5_GET_LAST_STATUS);
  EXPECT_EQ(statuses.back().input, (std::vector<std::uint8_t>{0x40, 0x9C, 0, 0}));
}

TEST_F(Kq70usbTest, UploadSendsItsHeaderAndWritesUntilTheEnd) {
  DssUploadHeader header{};
  for (int i = 0; i < 16; ++i) header.bytes[i] = static_cast<std::uint8_t>(0xA0 + i);
  TransferInfo info{700, 5, 1}; // the caller gives the size; position and end flag start afresh
  EXPECT_EQ(OpenDSSFileUP(2, 100, &info, &header), RECUSB_OK);
  EXPECT_EQ(info.size, 700u);
  EXPECT_EQ(info.position, 0u);
  EXPECT_EQ(info.endFlag, 0u);
  auto open = dev_->sent(IOCTL_PH5_OPEN_UPLOAD_FILE);
  ASSERT_EQ(open.size(), 1u);
  // The open input is seven leading bytes, holding 2 and 100, followed by the 16 header bytes.
  ASSERT_EQ(open[0].input.size(), 23u);
  EXPECT_EQ(std::vector<std::uint8_t>(open[0].input.begin(), open[0].input.begin() + 7),
            (std::vector<std::uint8_t>{2, 0, 0, 100, 0, 0, 0}));
  EXPECT_EQ(0, std::memcmp(open[0].input.data() + 7, header.bytes, 16));

  // A chunk below 512 writes 512-byte chunks: 512, then the rest rounded up to 512.
  std::vector<std::uint8_t> data(512, 7);
  EXPECT_EQ(WriteDSSFile(data.data(), &info), RECUSB_OK);
  EXPECT_EQ(info.position, 512u);
  // The second write finds 188 bytes left, below the 512 chunk. It sends a zero-padded 512-byte
  // block, sets the end flag and puts the position at 700.
  EXPECT_EQ(WriteDSSFile(data.data(), &info), RECUSB_OK);
  EXPECT_EQ(info.endFlag, 1u);
  EXPECT_EQ(info.position, 700u);
  auto writes = dev_->sent(IOCTL_PH5_WRITE_DATA);
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[1].input.size(), 512u);
  // With the end flag set, no further write is accepted.
  EXPECT_EQ(WriteDSSFile(data.data(), &info), RECUSB_GENERAL_ERROR);

  // A refused open zeroes the record and leaves no chunk to write with.
  dev_->script(IOCTL_PH5_GET_LAST_STATUS, statusAnswer(243));
  info = {700, 0, 0};
  // Status 243 refuses the open, which zeroes the record; the write after it fails even with the
  // size put back.
  EXPECT_EQ(OpenDSSFileUP(2, 512, &info, &header), RECUSB_WRITE_PROTECTED);
  EXPECT_EQ(info.size, 0u);
  info.size = 700;
  EXPECT_EQ(WriteDSSFile(data.data(), &info), RECUSB_GENERAL_ERROR);
}

} // namespace
} // namespace quenbar::kq70usb
