// Tests of BKUSB's exports against a scripted TMXUSB device served in-process.
#include "usb/bkusb/bkusb.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "proto/tmx_ioctl.h"
#include "usb/bkusb/bkusb_module.h"
#include "usb/recusb/testing/scripted_device.h"

namespace quenbar::bkusb {
namespace {

using namespace quenbar::tmxusb;
using recusb::testing::bytesAnswer;
using recusb::testing::failAnswer;
using recusb::testing::le32;
using recusb::testing::ServedScript;
using recusb::testing::statusAnswer;

// The frame is process-wide, so each test scans and opens port 0 here and the destructor closes
// and unplugs, keeping one test's state out of the next.
class BkusbTest : public ::testing::Test {
protected:
  BkusbTest() : dev_("TMX0", IOCTL_TMX_GET_LAST_STATUS) {
    // Sleeps are recorded instead of slept, so tests run at once and can still assert on the 2000
    // ms waits.
    frame().setSleeper([this](unsigned ms) { slept_.push_back(ms); });
    frame().setPoster(nullptr);
    dev_->script(IOCTL_TMX_GET_DEV_DATA, bytesAnswer({'B', 'K', '-', '6', '1', '0', 'P', 'C'}));
    std::uint32_t count = 0;
    DeviceInfo* array = nullptr;
    EXPECT_EQ(TMXGetDeviceInfo(&count, &array), RECUSB_OK);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(TMXInitUSBPort(0, 0), RECUSB_OK);
    // Both logs are cleared after setup so each test sees only its own requests and sleeps.
    dev_->clearSent();
    slept_.clear();
  }
  ~BkusbTest() override {
    TMXCloseUSBPort(0);
    dev_.unplug();
  }

  // Opens a file of `size` bytes with the given chunk.
  void openFile(std::uint32_t size, std::uint32_t chunk, TransferInfo& info) {
    // The file size comes back as four little-endian bytes in the device-data answer and lands in
    // info.size.
    dev_->script(IOCTL_TMX_GET_DEV_DATA, bytesAnswer(le32(size)));
    ASSERT_EQ(TMXOpenFile(1, 7, chunk, &info), RECUSB_OK);
    ASSERT_EQ(info.size, size);
  }

  ServedScript dev_;
  std::vector<unsigned> slept_;
};

// For 1000 bytes in 512-byte chunks: the first read gives 512, the second 1000 - 512 = 488, with
// end of data and position 1000.
TEST_F(BkusbTest, ReadsAFileInChunksUntilTheEndOfData) {
  TransferInfo info{};
  openFile(1000, 512, info);
  auto target = dev_->sent(IOCTL_TMX_SET_TARGET_FILE);
  ASSERT_EQ(target.size(), 1u);
  EXPECT_EQ(target[0].input, (std::vector<std::uint8_t>{1, 7, 0}));

  std::vector<std::uint8_t> buffer(512);
  std::uint32_t got = 0;
  EXPECT_EQ(TMXReadFile(buffer.data(), &info, &got), RECUSB_OK);
  EXPECT_EQ(got, 512u);
  auto start = dev_->sent(IOCTL_TMX_READ_FILE);
  ASSERT_EQ(start.size(), 1u);
  // The chunk 512 appears as 0x00, 0x02, 0x00, 0x00, low byte first.
  EXPECT_EQ(start[0].input, (std::vector<std::uint8_t>{0, 2, 0, 0, 1, 0, 0, 0}));

  dev_->script(IOCTL_TMX_GET_DRIVER_STATUS, bytesAnswer({0x80}));
  EXPECT_EQ(TMXReadFile(buffer.data(), &info, &got), RECUSB_OK);
  EXPECT_EQ(got, 488u);
  EXPECT_EQ(info.endFlag, 1u);
  EXPECT_EQ(info.position, 1000u);
  auto data = dev_->sent(IOCTL_TMX_GET_FILE_DATA);
  ASSERT_EQ(data.size(), 2u);
  // The last read still asks for a whole 512-byte block, although only 488 bytes remain, and no
  // second read request is sent.
  EXPECT_EQ(data[1].outputSize, 512u);
  EXPECT_EQ(dev_->sent(IOCTL_TMX_READ_FILE).size(), 1u);
  // Nothing more to read.
  EXPECT_EQ(TMXReadFile(buffer.data(), &info, &got), RECUSB_GENERAL_ERROR);
}

// When the remainder arrives without the 0x80 end bit in the driver status, the read is a
// communication error and endFlag stays 0.
TEST_F(BkusbTest, LastChunkWithoutEndOfDataIsACommunicationError) {
  TransferInfo info{};
  openFile(1000, 512, info);
  std::vector<std::uint8_t> buffer(512);
  std::uint32_t got = 0;
  EXPECT_EQ(TMXReadFile(buffer.data(), &info, &got), RECUSB_OK);
  dev_->script(IOCTL_TMX_GET_DRIVER_STATUS, bytesAnswer({0x00}));
  EXPECT_EQ(TMXReadFile(buffer.data(), &info, &got), RECUSB_COMM_ERROR);
  EXPECT_EQ(info.endFlag, 0u);
}

// A 4096-byte chunk over a 300-byte file requests one 512-byte block and reports 300 bytes.
TEST_F(BkusbTest, LargeChunkOnASmallFileStillReads) {
  TransferInfo info{};
  openFile(300, 4096, info);
  std::vector<std::uint8_t> buffer(4096);
  std::uint32_t got = 0;
  dev_->script(IOCTL_TMX_GET_DRIVER_STATUS, bytesAnswer({0x80}));
  EXPECT_EQ(TMXReadFile(buffer.data(), &info, &got), RECUSB_OK);
  EXPECT_EQ(got, 300u);
  EXPECT_EQ(info.endFlag, 1u);
  EXPECT_EQ(dev_->sent(IOCTL_TMX_GET_FILE_DATA)[0].outputSize, 512u);
}

// A 100-byte answer fails the read, resets got from 7 to 0 and leaves position at 0, so a retry
// reads the same chunk and reaches 512.
TEST_F(BkusbTest, ShortFileDataLeavesThePositionAlone) {
  TransferInfo info{};
  openFile(2048, 512, info);
  std::vector<std::uint8_t> buffer(512);
  std::uint32_t got = 7;
  dev_->script(IOCTL_TMX_GET_FILE_DATA, bytesAnswer(std::vector<std::uint8_t>(100), false));
  EXPECT_EQ(TMXReadFile(buffer.data(), &info, &got), RECUSB_COMM_ERROR);
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(info.position, 0u);
  EXPECT_EQ(TMXReadFile(buffer.data(), &info, &got), RECUSB_OK);
  EXPECT_EQ(info.position, 512u);
}

// The open reports no file for status 1 and zeroes the record; setting size afterwards does not
// make a read possible, so the frame keeps its own open state.
TEST_F(BkusbTest, FailedOpenZeroesTheRecord) {
  TransferInfo info{1, 2, 3};
  dev_->script(IOCTL_TMX_GET_LAST_STATUS, statusAnswer(1));
  EXPECT_EQ(TMXOpenFile(1, 99, 512, &info), RECUSB_NO_FILE);
  EXPECT_EQ(info.size, 0u);
  EXPECT_EQ(info.position, 0u);
  std::vector<std::uint8_t> buffer(512);
  std::uint32_t got = 0;
  info.size = 1000;
  EXPECT_EQ(TMXReadFile(buffer.data(), &info, &got), RECUSB_GENERAL_ERROR);
}

TEST_F(BkusbTest, PictureFillerArrivesAsZerosAndIsNotCounted) {
  TransferInfo info{};
  openFile(1000, 512, info);
  std::vector<std::uint8_t> first(512, 0x11);
  first[0] = 0xFF, first[1] = 0xD8;
  // The remainder is 488 bytes: the end marker, then 100 filler bytes inside the file.
  std::vector<std::uint8_t> last(512, 0x22);
  // The marker ends at index 387, so bytes 388..511 are zeroed; 100 of them lie below the 488
  // counted bytes, so got is 488 - 100 = 388.
  last[386] = 0xFF, last[387] = 0xD9;
  dev_->script(IOCTL_TMX_GET_FILE_DATA, bytesAnswer(first));
  dev_->script(IOCTL_TMX_GET_FILE_DATA, bytesAnswer(last));
  dev_->script(IOCTL_TMX_GET_DRIVER_STATUS, bytesAnswer({0x80}));
  std::vector<std::uint8_t> buffer(512);
  std::uint32_t got = 0;
  EXPECT_EQ(TMXReadFile(buffer.data(), &info, &got), RECUSB_OK);
  EXPECT_EQ(TMXReadFile(buffer.data(), &info, &got), RECUSB_OK);
  EXPECT_EQ(got, 388u);
  for (int i = 388; i < 488; ++i) ASSERT_EQ(buffer[i], 0) << i;
  EXPECT_EQ(buffer[387], 0xD9);
}

// Status 1 maps to no-file on the first query but to end-of-list on the next one.
TEST_F(BkusbTest, VoiceListEndsAreMapped) {
  VoiceFileInfo record{};
  dev_->script(IOCTL_TMX_GET_LAST_STATUS, statusAnswer(7)); // an unknown result: general error
  EXPECT_EQ(TMXGetVoiceFileInfoFirst(2, &record), RECUSB_NO_FILE);
  dev_->script(IOCTL_TMX_GET_LAST_STATUS, statusAnswer(1));
  EXPECT_EQ(TMXGetVoiceFileInfoFirst(2, &record), RECUSB_NO_FILE);
  EXPECT_EQ(TMXGetVoiceFileInfoFirst(2, &record), RECUSB_OK);
  dev_->script(IOCTL_TMX_GET_LAST_STATUS, statusAnswer(1));
  EXPECT_EQ(TMXGetVoiceFileInfoNext(2, &record), RECUSB_END_OF_LIST);
  auto first = dev_->sent(IOCTL_TMX_VOICE_FILE_INFO_FIRST);
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(first[0].input, le32(2));
}

TEST_F(BkusbTest, ClockIsSentAsTwelveDigits) {
  // Two digits each for year, month, day, hour, minute and second: 2006-03-05 14:07:09 becomes
  // "060305140709".
  RecorderSystemTime time{2006, 3, 0, 5, 14, 7, 9, 0};
  EXPECT_EQ(TMXSetPCTime(&time), RECUSB_OK);
  auto sent = dev_->sent(IOCTL_TMX_SET_PC_TIME);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(std::string(sent[0].input.begin(), sent[0].input.end()), "060305140709");
  EXPECT_EQ(slept_, (std::vector<unsigned>{2000}));
  // A CRC failure maps to a communication error and still records a second 2000 ms wait.
  dev_->script(IOCTL_TMX_SET_PC_TIME, failAnswer(device::kStatusCrcError));
  EXPECT_EQ(TMXSetPCTime(&time), RECUSB_COMM_ERROR);
  EXPECT_EQ(slept_, (std::vector<unsigned>{2000, 2000}));
}

// Only the first two bytes count: 0xFF 0xFF gives 65535, the 0x12 0x34 after it is ignored, and
// 0xDEADBEEF is overwritten.
TEST_F(BkusbTest, FileCountIsSixteenBits) {
  dev_->script(IOCTL_TMX_GET_DEV_DATA, bytesAnswer({0xFF, 0xFF, 0x12, 0x34}));
  std::uint32_t count = 0xDEADBEEF;
  EXPECT_EQ(TMXGetFileNum(1, &count), RECUSB_OK);
  EXPECT_EQ(count, 65535u);
}

TEST_F(BkusbTest, RecordingStartSendsModeFlagExtraThenTheStream) {
  EXPECT_EQ(TMXStartRecording(1, 2, 0), RECUSB_OK);
  auto start = dev_->sent(IOCTL_TMX_START_RECORDING);
  ASSERT_EQ(start.size(), 1u);
  EXPECT_EQ(start[0].input, (std::vector<std::uint8_t>{2, 1, 0}));
  EXPECT_EQ(dev_->commandCodes().back(), IOCTL_TMX_START_STREAM);
  // Status 244 after the start is the recorder's refusal and gives a general error.
  dev_->script(IOCTL_TMX_GET_LAST_STATUS, statusAnswer(244));
  EXPECT_EQ(TMXStartRecording(1, 0, 0), RECUSB_GENERAL_ERROR);

  // A recording answer is 4 status bytes then 512 data bytes; the status byte comes back as the
  // call's result.
  std::vector<std::uint8_t> answer(516, 0x33);
  answer[0] = RECUSB_DATA_READY, answer[1] = answer[2] = answer[3] = 0;
  dev_->script(IOCTL_TMX_GET_RECORDING_DATA, bytesAnswer(answer));
  std::vector<std::uint8_t> block(512);
  EXPECT_EQ(TMXGetRecordingData(block.data()), RECUSB_DATA_READY);
  EXPECT_EQ(block[511], 0x33);
  EXPECT_EQ(TMXStop(), RECUSB_OK);
}

// A start whose request the system fails gives the system's mapped error, not the recorder's
// refusal: the start request itself, its status poll, or the stream request after it.
TEST_F(BkusbTest, StartsPassOnTheSystemErrorOfAFailedRequest) {
  struct Case {
    bool monitor;
    std::uint32_t failing;
    device::NtStatus status;
    int expected;
  };
  constexpr auto kRecording = IOCTL_TMX_START_RECORDING, kMonitor = IOCTL_TMX_START_MONITOR,
                 kStatus = IOCTL_TMX_GET_LAST_STATUS, kStream = IOCTL_TMX_START_STREAM;
  const Case cases[] = {
      {false, kRecording, device::kStatusInvalidParameter, RECUSB_WIN32_ERROR}, // error 87
      {true, kMonitor, device::kStatusInvalidParameter, RECUSB_WIN32_ERROR},
      {false, kRecording, device::kStatusCrcError, RECUSB_COMM_ERROR},
      {true, kMonitor, device::kStatusCancelled, RECUSB_NO_RESPONSE},
      {false, kStatus, device::kStatusInvalidParameter, RECUSB_WIN32_ERROR},
      {true, kStatus, device::kStatusCrcError, RECUSB_COMM_ERROR},
      {false, kStream, device::kStatusInvalidParameter, RECUSB_WIN32_ERROR},
      {true, kStream, device::kStatusInvalidParameter, RECUSB_WIN32_ERROR},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << (c.monitor ? "TMXStartMonitor" : "TMXStartRecording(1, 3, 0)")
                                      << ", failing request 0x" << std::hex << c.failing);
    // Cleared for each case so the stream check sees only this case's requests.
    dev_->clearSent();
    dev_->script(c.failing, failAnswer(c.status));
    EXPECT_EQ(c.monitor ? TMXStartMonitor() : TMXStartRecording(1, 3, 0), c.expected);
    // When the stream request itself is the one that fails, it was sent, so only the other cases
    // check that none went out.
    if (c.failing != kStream) {
      EXPECT_TRUE(dev_->sent(kStream).empty()) << "no stream after a failed start";
    }
  }
  // The recorder's own refusal of the start stays a general error.
  dev_->script(IOCTL_TMX_GET_LAST_STATUS, statusAnswer(244));
  EXPECT_EQ(TMXStartRecording(1, 3, 0), RECUSB_GENERAL_ERROR);
}

TEST_F(BkusbTest, MonitorStreamClassifiesPictureBlocks) {
  EXPECT_EQ(TMXStartMonitor(), RECUSB_OK);
  EXPECT_EQ(dev_->commandCodes().back(), IOCTL_TMX_START_STREAM);

  // Monitor data: status, audio, picture; the picture's end marker 0xFF 0xD9 with 0xD9 at 100.
  std::vector<std::uint8_t> monitor(1031, 0);
  monitor[0] = RECUSB_DATA_READY;
  monitor[4] = 0x44;
  monitor[516 + 99] = 0xFF;
  monitor[516 + 100] = 0xD9;
  dev_->script(IOCTL_TMX_GET_REC_MONITOR_DATA, bytesAnswer(monitor));
  std::vector<std::uint8_t> audio(512), picture(512);
  PictureBlockInfo info{};
  EXPECT_EQ(TMXGetRecMonitorData(audio.data(), picture.data(), &info), RECUSB_DATA_READY);
  EXPECT_EQ(audio[0], 0x44);
  EXPECT_EQ(info.kind, 2);
  EXPECT_EQ(static_cast<int>(info.position), 99); // a packed field: compared by value
  // A 100-byte answer is too short and fails with a communication error.
  dev_->script(IOCTL_TMX_GET_REC_MONITOR_DATA, bytesAnswer(std::vector<std::uint8_t>(100, 0), false));
  EXPECT_EQ(TMXGetRecMonitorData(audio.data(), picture.data(), &info), RECUSB_COMM_ERROR);

  // Picture data: a block that begins a picture, then "none yet", which copies nothing.
  std::vector<std::uint8_t> start(516, 0x11);
  start[0] = RECUSB_DATA_READY, start[1] = start[2] = start[3] = 0;
  start[4] = 0xFF, start[5] = 0xD8;
  dev_->script(IOCTL_TMX_GET_RECORDING_DATA, bytesAnswer(start));
  std::vector<std::uint8_t> block(512, 0);
  EXPECT_EQ(TMXGetPictureData(block.data(), &info), RECUSB_DATA_READY);
  EXPECT_EQ(info.kind, 0);
  EXPECT_EQ(block[1], 0xD8);
  std::vector<std::uint8_t> none(516, 0x77);
  none[0] = RECUSB_NO_DATA, none[1] = none[2] = none[3] = 0;
  dev_->script(IOCTL_TMX_GET_RECORDING_DATA, bytesAnswer(none));
  std::fill(block.begin(), block.end(), 0);
  EXPECT_EQ(TMXGetPictureData(block.data(), &info), RECUSB_NO_DATA);
  EXPECT_EQ(block[10], 0);

  dev_->script(IOCTL_TMX_GET_LAST_STATUS, statusAnswer(243));
  EXPECT_EQ(TMXStartMonitor(), RECUSB_GENERAL_ERROR);
}

// Before any playback start there is no data; after the 0x80 end bit the next call gives no-data,
// and only one playback-data request goes out across all the calls.
TEST_F(BkusbTest, PlaybackReadsBlocksUntilTheEnd) {
  std::vector<std::uint8_t> block(512);
  EXPECT_EQ(TMXGetPlaybackData(block.data()), RECUSB_NO_DATA);
  EXPECT_EQ(TMXStartPlayback(1, 3, 0), RECUSB_OK);
  EXPECT_EQ(TMXGetPlaybackData(block.data()), RECUSB_DATA_READY);
  dev_->script(IOCTL_TMX_GET_DRIVER_STATUS, bytesAnswer({0x80}));
  EXPECT_EQ(TMXGetPlaybackData(block.data()), RECUSB_DATA_READY);
  EXPECT_EQ(TMXGetPlaybackData(block.data()), RECUSB_NO_DATA);
  EXPECT_EQ(dev_->sent(IOCTL_TMX_GET_PLAYBACK_DATA).size(), 1u);
}

// 1200 bytes in 512-byte chunks take three writes, 512 + 512 + 176, and only the third sets
// endFlag.
TEST_F(BkusbTest, UploadWritesChunksAndPollsAtTheEnd) {
  UploadFileHeader header{1, 2, 1200, 9};
  TransferInfo info{};
  EXPECT_EQ(TMXOpenUploadFile(4, 512, &info, &header), RECUSB_OK);
  EXPECT_EQ(info.size, 1200u);
  auto open = dev_->sent(IOCTL_TMX_OPEN_UPLOAD_FILE);
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(open[0].input.size(), 20u);
  EXPECT_EQ(open[0].input[0], 4);
  EXPECT_EQ(open[0].input[15], 0xB0); // 1200 = 0x4B0 at bytes 15..18
  EXPECT_EQ(open[0].input[19], 9);
  std::vector<std::uint8_t> data(512, 1);
  EXPECT_EQ(TMXWriteFile(data.data(), &info), RECUSB_OK);
  EXPECT_EQ(TMXWriteFile(data.data(), &info), RECUSB_OK);
  EXPECT_EQ(info.endFlag, 0u);
  EXPECT_EQ(TMXWriteFile(data.data(), &info), RECUSB_OK);
  EXPECT_EQ(info.endFlag, 1u);
  EXPECT_EQ(dev_->sent(IOCTL_TMX_WRITE_FILE).size(), 3u);
}

// The last chunk of an upload is sent as whole blocks, but the caller's buffer ends with the file:
// the bytes past it go out as zeros and are never read (the buffer here ends at a guard page).
TEST_F(BkusbTest, TheUploadsLastChunkNeverReadsPastTheCallersBuffer) {
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  void* pages = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(pages, MAP_FAILED);
  // The second page is made inaccessible, so any read past the first page's end would fault the
  // test.
  ASSERT_EQ(mprotect(static_cast<char*>(pages) + page, page, PROT_NONE), 0);
  UploadFileHeader header{1, 2, 1200, 9};
  TransferInfo info{};
  ASSERT_EQ(TMXOpenUploadFile(4, 1024, &info, &header), RECUSB_OK);
  std::uint8_t* whole = static_cast<std::uint8_t*>(pages);
  std::memset(whole, 1, 1024);
  EXPECT_EQ(TMXWriteFile(whole, &info), RECUSB_OK);
  EXPECT_EQ(info.position, 1024u);
  // The 176 bytes left after 1024 (1200 - 1024) are placed so they end exactly at the guard page.
  std::uint8_t* tail = static_cast<std::uint8_t*>(pages) + page - 176;
  std::memset(tail, 7, 176);
  EXPECT_EQ(TMXWriteFile(tail, &info), RECUSB_OK);
  EXPECT_EQ(info.endFlag, 1u);
  munmap(pages, 2 * page);
  auto writes = dev_->sent(IOCTL_TMX_WRITE_FILE);
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[0].input, std::vector<std::uint8_t>(1024, 1));
  std::vector<std::uint8_t> last(512, 0);
  std::fill_n(last.begin(), 176, 7);
  EXPECT_EQ(writes[1].input, last);
}

// Each null argument is refused with a general error before any request, so the sent log stays
// empty.
TEST_F(BkusbTest, BadArgumentsAnswerWithoutTouchingTheDevice) {
  std::vector<std::uint8_t> buffer(512);
  TransferInfo info{};
  std::uint32_t got = 0;
  EXPECT_EQ(TMXGetVoiceFileInfoFirst(1, nullptr), RECUSB_GENERAL_ERROR);
  EXPECT_EQ(TMXGetFileNum(1, nullptr), RECUSB_GENERAL_ERROR);
  EXPECT_EQ(TMXOpenFile(1, 1, 512, nullptr), RECUSB_GENERAL_ERROR);
  EXPECT_EQ(TMXReadFile(nullptr, &info, &got), RECUSB_GENERAL_ERROR);
  EXPECT_EQ(TMXReadFile(buffer.data(), nullptr, &got), RECUSB_GENERAL_ERROR);
  EXPECT_EQ(TMXReadFile(buffer.data(), &info, nullptr), RECUSB_GENERAL_ERROR);
  EXPECT_EQ(TMXGetRecordingData(nullptr), RECUSB_GENERAL_ERROR);
  EXPECT_EQ(TMXSetPCTime(nullptr), RECUSB_GENERAL_ERROR);
  EXPECT_EQ(TMXGetDeviceInfo(nullptr, nullptr), RECUSB_GENERAL_ERROR);
  EXPECT_TRUE(dev_->sent().empty());
  // A folder the driver refuses is its invalid-parameter error.
  dev_->script(IOCTL_TMX_GET_FILE_NUM, failAnswer(device::kStatusInvalidParameter));
  std::uint32_t count = 0;
  EXPECT_EQ(TMXGetFileNum(9, &count), RECUSB_WIN32_ERROR);
}

// After the port is closed, calls give a general error, confirm gives no-response, and a second
// close reports close-failed.
TEST_F(BkusbTest, WithoutAPortCallsReportGeneralErrorAndConfirmNoResponse) {
  TMXCloseUSBPort(0);
  std::uint32_t count = 0;
  EXPECT_EQ(TMXGetFileNum(1, &count), RECUSB_GENERAL_ERROR);
  EXPECT_EQ(TMXConectConfirm(), RECUSB_NO_RESPONSE);
  EXPECT_EQ(TMXStop(), RECUSB_GENERAL_ERROR);
  EXPECT_EQ(TMXCloseUSBPort(0), RECUSB_CLOSE_FAILED);
}

} // namespace
} // namespace quenbar::bkusb
