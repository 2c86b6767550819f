// Tests of the access libraries' shared frame against scripted devices served in-process.
#include "usb/recusb/recusb_frame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

#include "platform/device/nt_status.h"
#include "proto/tmx_ioctl.h"
#include "usb/recusb/testing/scripted_device.h"

namespace quenbar::recusb {
namespace {

using namespace quenbar::tmxusb;
using testing::bytesAnswer;
using testing::failAnswer;
using testing::ServedScript;
using testing::statusAnswer;

// The test family, in FamilyCodes field order: the name prefix, connect, device information,
// status, reply, driver status and file data codes, then no card-result mapping. stopUnanswering
// stays 0, so no scan built on these codes ever sends a stop to a silent device.
constexpr FamilyCodes kCodes{
    "\\\\.\\TMX",           IOCTL_TMX_CONNECT,           IOCTL_TMX_GET_DEVICE_INFO, IOCTL_TMX_GET_LAST_STATUS,
    IOCTL_TMX_GET_DEV_DATA, IOCTL_TMX_GET_DRIVER_STATUS, IOCTL_TMX_GET_FILE_DATA,   false};

// Pads an identification to the 8 bytes a table entry holds, cutting longer ones: "BK" becomes
// 'B', 'K' and six zero bytes.
std::vector<std::uint8_t> idBytes(const char* id) {
  std::vector<std::uint8_t> b(8, 0);
  std::memcpy(b.data(), id, std::min<std::size_t>(8, std::strlen(id)));
  return b;
}

class FrameTest : public ::testing::Test {
protected:
  // The sleeper records each pause instead of waiting, so tests run at once and can count pauses;
  // the poster records every state post for comparison.
  FrameTest() : frame_(kCodes) {
    frame_.setSleeper([this](unsigned ms) { slept_.push_back(ms); });
    frame_.setPoster([this](std::uintptr_t w, std::uint32_t m, std::uintptr_t wp) { posts_.push_back({w, m, wp}); });
  }

  // Scans and opens the port of device 0 with window 0x77.
  void openPort(ServedScript& dev) {
    // The scan must find an identification reply to keep the device in its table.
    dev->script(IOCTL_TMX_GET_DEV_DATA, bytesAnswer(idBytes("BK-610PC")));
    std::uint32_t count = 0;
    void* array = nullptr;
    // The Guard is released when the helper returns, so each test takes its own afterwards.
    Frame::Guard lock(frame_);
    ASSERT_EQ(frame_.scan(&count, &array, false, false), RECUSB_OK);
    ASSERT_EQ(frame_.portOpen(0x77, 0), RECUSB_OK);
    // Forgets the scan and open requests so later checks see only the test's own.
    dev->clearSent();
  }

  struct Post {
    std::uintptr_t window;
    std::uint32_t message;
    std::uintptr_t wParam;
  };
  Frame frame_;
  std::vector<unsigned> slept_;
  std::vector<Post> posts_;
};

TEST_F(FrameTest, ScanWithNoDeviceReportsNotConnected) {
  // Count and array start non-empty to show the scan clears both on failure.
  std::uint32_t count = 5;
  void* array = &count;
  Frame::Guard lock(frame_);
  EXPECT_EQ(frame_.scan(&count, &array, false, false), RECUSB_NOT_CONNECTED);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(array, nullptr);
}

TEST_F(FrameTest, ScanKeepsGoodDevicesAndReportsTheLastError) {
  ServedScript dev0("TMX0", IOCTL_TMX_GET_LAST_STATUS);
  ServedScript dev1("TMX1", IOCTL_TMX_GET_LAST_STATUS);
  dev0->script(IOCTL_TMX_GET_DEV_DATA, bytesAnswer(idBytes("BK-610PC")));
  // Device 1 fails its information request with a CRC error, which maps to RECUSB_COMM_ERROR; the
  // scan still returns that error though device 0 was kept.
  dev1->script(IOCTL_TMX_GET_DEVICE_INFO, failAnswer(device::kStatusCrcError));
  std::uint32_t count = 0;
  void* array = nullptr;
  Frame::Guard lock(frame_);
  EXPECT_EQ(frame_.scan(&count, &array, false, false), RECUSB_COMM_ERROR);
  ASSERT_EQ(count, 1u);
  ASSERT_NE(array, nullptr);
  EXPECT_EQ(std::memcmp(array, "BK-610PC", 8), 0);
  // The scan sends connect, then the information request, and waits 300 ms per device seen.
  auto codes = dev0->commandCodes();
  ASSERT_GE(codes.size(), 3u);
  EXPECT_EQ(codes[0], IOCTL_TMX_CONNECT);
  EXPECT_EQ(codes[1], IOCTL_TMX_GET_DEVICE_INFO);
  EXPECT_EQ(codes[2], IOCTL_TMX_GET_DEV_DATA);
  // Two devices answered their connect, so two 300 ms pauses.
  EXPECT_EQ(std::count(slept_.begin(), slept_.end(), 300u), 2);
  // The failed device's handle is closed, the good one is index 0.
  EXPECT_EQ(frame_.portOpen(0, 1), RECUSB_GENERAL_ERROR);
  EXPECT_EQ(frame_.portOpen(0, 0), RECUSB_OK);
}

// A recorder left streaming by a client that ended without its stop answers nothing until it
// is stopped: a family that names a stop request has the process's first scan send it and ask
// once more. A device that answers is never sent it, nor is any device in a later scan (the
// stream may be another running program's recording by then).
TEST(FrameScan, ADeviceThatDoesNotAnswerIsStoppedAndAskedOnceMore) {
  // A copy of the test codes that names a stop request, enabling the first scan's retry.
  FamilyCodes codes = kCodes;
  codes.stopUnanswering = IOCTL_TMX_STOP;
  Frame frame(codes);
  frame.setSleeper([](unsigned) {});
  ServedScript left("TMX0", IOCTL_TMX_GET_LAST_STATUS);
  ServedScript idle("TMX1", IOCTL_TMX_GET_LAST_STATUS);
  // A device that still does not answer after the stop is not asked a third time.
  ServedScript dead("TMX2", IOCTL_TMX_GET_LAST_STATUS);
  // Three busy answers are scripted but only two connects may be sent: the first, and the one
  // after the stop.
  for (int i = 0; i < 3; ++i) dead->script(IOCTL_TMX_CONNECT, failAnswer(device::kStatusDeviceBusy));
  left->script(IOCTL_TMX_CONNECT, failAnswer(device::kStatusDeviceBusy));
  left->script(IOCTL_TMX_GET_DEV_DATA, bytesAnswer(idBytes("BK-610PC")));
  idle->script(IOCTL_TMX_GET_DEV_DATA, bytesAnswer(idBytes("BK-620PC")));
  std::uint32_t count = 0;
  void* array = nullptr;
  Frame::Guard lock(frame);
  // Only the count is checked: the left and idle devices are kept, the dead one is not.
  frame.scan(&count, &array, false, false);
  EXPECT_EQ(count, 2u);
  auto sent = left->commandCodes();
  ASSERT_GE(sent.size(), 5u);
  EXPECT_EQ(sent[0], IOCTL_TMX_CONNECT);
  EXPECT_EQ(sent[1], IOCTL_TMX_STOP);
  EXPECT_EQ(sent[2], IOCTL_TMX_CONNECT);
  EXPECT_EQ(sent[3], IOCTL_TMX_GET_DEVICE_INFO);
  auto other = idle->commandCodes();
  EXPECT_EQ(std::count(other.begin(), other.end(), IOCTL_TMX_STOP), 0);
  auto tried = dead->commandCodes();
  EXPECT_EQ(std::count(tried.begin(), tried.end(), IOCTL_TMX_CONNECT), 2);

  // Streaming again, for a program that runs: a later scan leaves it alone.
  left->script(IOCTL_TMX_CONNECT, failAnswer(device::kStatusDeviceBusy));
  // Counts only what the second scan sends by skipping the earlier requests.
  const auto before = left->commandCodes().size();
  frame.scan(&count, &array, false, false);
  sent = left->commandCodes();
  EXPECT_EQ(std::count(sent.begin() + static_cast<std::ptrdiff_t>(before), sent.end(), IOCTL_TMX_STOP), 0);
}

TEST_F(FrameTest, ScanFailingOnStatusReportsTheStatusResult) {
  ServedScript dev0("TMX0", IOCTL_TMX_GET_LAST_STATUS);
  // The connect's status is read but does not decide the result; the information request's 243
  // maps to RECUSB_WRITE_PROTECTED.
  dev0->script(IOCTL_TMX_GET_LAST_STATUS, statusAnswer(241)); // the connect's: read, not decisive
  dev0->script(IOCTL_TMX_GET_LAST_STATUS, statusAnswer(243)); // the information request's
  std::uint32_t count = 0;
  void* array = nullptr;
  Frame::Guard lock(frame_);
  EXPECT_EQ(frame_.scan(&count, &array, false, false), RECUSB_WRITE_PROTECTED);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(array, nullptr);
}

TEST_F(FrameTest, StatusNeverValidGivesNoResponseAndPostsNothing) {
  ServedScript dev("TMX0", IOCTL_TMX_GET_LAST_STATUS);
  openPort(dev);
  // All three scripted answers count as invalid, and the poll gives up after exactly three status
  // requests with no post.
  dev->scriptTimes(IOCTL_TMX_GET_LAST_STATUS, statusAnswer(0, 0x01FF, 5), 3);
  posts_.clear();
  Frame::Guard lock(frame_);
  EXPECT_EQ(frame_.pollStatus(), RECUSB_NO_RESPONSE);
  EXPECT_TRUE(posts_.empty());
  EXPECT_EQ(dev->sent(IOCTL_TMX_GET_LAST_STATUS).size(), 3u);
}

TEST_F(FrameTest, StateWordChangesArePostedBitByBit) {
  ServedScript dev("TMX0", IOCTL_TMX_GET_LAST_STATUS);
  openPort(dev);
  posts_.clear();
  Frame::Guard lock(frame_);
  // Words 0x0001, 0x0003, 0, 0 are polled in turn against the word stored during openPort.
  dev->script(IOCTL_TMX_GET_LAST_STATUS, statusAnswer(0, 0x0001));
  dev->script(IOCTL_TMX_GET_LAST_STATUS, statusAnswer(0, 0x0003));
  dev->script(IOCTL_TMX_GET_LAST_STATUS, statusAnswer(0, 0x0000));
  dev->script(IOCTL_TMX_GET_LAST_STATUS, statusAnswer(0, 0x0000));
  for (int i = 0; i < 4; ++i) EXPECT_EQ(frame_.pollStatus(), RECUSB_OK);
  std::vector<std::uintptr_t> wParams;
  for (const auto& p : posts_) {
    EXPECT_EQ(p.window, 0x77u);
    EXPECT_EQ(p.message, UM_RECORDER_STATE);
    wParams.push_back(p.wParam);
  }
  // A bit that turns on posts its number, one that turns off posts it plus 0x8000: 0 to 0x0001
  // posts 1, 0x0001 to 0x0003 posts 2, 0x0003 to 0 posts 0x8001 and 0x8002, and 0 to 0 posts
  // nothing.
  EXPECT_EQ(wParams, (std::vector<std::uintptr_t>{1, 2, 0x8001, 0x8002}));
}

TEST_F(FrameTest, StateWordIsStoredWithoutAWindow) {
  ServedScript dev("TMX0", IOCTL_TMX_GET_LAST_STATUS);
  dev->script(IOCTL_TMX_GET_DEV_DATA, bytesAnswer(idBytes("BK")));
  // The scan's own status polls carry the word while no window is set.
  dev->setDefault(IOCTL_TMX_GET_LAST_STATUS, statusAnswer(0, 0x0004));
  std::uint32_t count = 0;
  void* array = nullptr;
  Frame::Guard lock(frame_);
  ASSERT_EQ(frame_.scan(&count, &array, false, false), RECUSB_OK);
  ASSERT_EQ(frame_.portOpen(0x77, 0), RECUSB_OK);
  EXPECT_EQ(frame_.pollStatus(), RECUSB_OK);
  EXPECT_TRUE(posts_.empty());
}

TEST_F(FrameTest, DeviceResultsMapPerFamily) {
  struct Case {
    std::uint8_t result;
    int wav;
    int dss;
  } cases[] = {{0, RECUSB_OK, RECUSB_OK},
               {1, RECUSB_NO_FILE, RECUSB_NO_FILE},
               {241, 241, RECUSB_NO_CARD},
               {242, 242, RECUSB_CARD_INVALID},
               {243, RECUSB_WRITE_PROTECTED, RECUSB_WRITE_PROTECTED},
               {244, RECUSB_CARD_FULL, RECUSB_CARD_FULL},
               {245, RECUSB_DEVICE_ERROR_261, RECUSB_DEVICE_ERROR_261},
               {246, RECUSB_GENERAL_ERROR, RECUSB_GENERAL_ERROR},
               {248, RECUSB_DEVICE_ERROR_259, RECUSB_DEVICE_ERROR_259},
               {7, RECUSB_GENERAL_ERROR, RECUSB_GENERAL_ERROR}};
  // This frame is only asked to map results, so it needs no device.
  FamilyCodes dssCodes = kCodes;
  dssCodes.mapCardResults = true;
  Frame dss(dssCodes);
  for (const auto& c : cases) {
    // With mapCardResults false, 241 and 242 come back unchanged.
    EXPECT_EQ(frame_.mapDeviceResult(c.result), c.wav) << int(c.result);
    EXPECT_EQ(dss.mapDeviceResult(c.result), c.dss) << int(c.result);
  }
}

TEST_F(FrameTest, SystemErrorsMapToResults) {
  struct Case {
    device::NtStatus status;
    int result;
  } cases[] = {{device::kStatusCrcError, RECUSB_COMM_ERROR},
               {device::kStatusCancelled, RECUSB_NO_RESPONSE},
               {device::kStatusInvalidParameter, RECUSB_WIN32_ERROR},
               {device::kStatusNotImplemented, RECUSB_WIN32_ERROR}};
  ServedScript dev("TMX0", IOCTL_TMX_GET_LAST_STATUS);
  openPort(dev);
  Frame::Guard lock(frame_);
  // Each case scripts one failing answer; invalid parameter and not implemented both fall to
  // RECUSB_WIN32_ERROR.
  for (const auto& c : cases) {
    dev->script(IOCTL_TMX_GET_FILE_NUM, failAnswer(c.status));
    EXPECT_EQ(frame_.dialogue(IOCTL_TMX_GET_FILE_NUM, nullptr, 0, nullptr, 0), c.result) << std::hex << c.status;
  }
}

TEST_F(FrameTest, ReplySizesAreRoundedToWholeTransfers) {
  // The reply request rounds up to a multiple of 64: 363 needs six units, 384 bytes; 2 needs one
  // unit; 65 needs two.
  EXPECT_EQ(Frame::replyRequestSize(363), 384u);
  EXPECT_EQ(Frame::replyRequestSize(2), 64u);
  EXPECT_EQ(Frame::replyRequestSize(64), 64u);
  EXPECT_EQ(Frame::replyRequestSize(65), 128u);
  EXPECT_EQ(Frame::replyRequestSize(4096), 4096u);

  ServedScript dev("TMX0", IOCTL_TMX_GET_LAST_STATUS);
  openPort(dev);
  Frame::Guard lock(frame_);
  std::uint8_t record[363];
  EXPECT_EQ(frame_.dialogue(IOCTL_TMX_VOICE_FILE_INFO_FIRST, nullptr, 0, record, sizeof record), RECUSB_OK);
  auto replies = dev->sent(IOCTL_TMX_GET_DEV_DATA);
  ASSERT_EQ(replies.size(), 1u);
  // The 363-byte record is asked for as 384 bytes.
  EXPECT_EQ(replies[0].outputSize, 384u);
  // A short reply is a communication error.
  dev->script(IOCTL_TMX_GET_DEV_DATA, bytesAnswer(std::vector<std::uint8_t>(100), false));
  // A 100-byte reply to a 363-byte request gives RECUSB_COMM_ERROR.
  EXPECT_EQ(frame_.dialogue(IOCTL_TMX_VOICE_FILE_INFO_FIRST, nullptr, 0, record, sizeof record), RECUSB_COMM_ERROR);
}

TEST_F(FrameTest, PortCloseAndOpenCheckTheirIndex) {
  ServedScript dev("TMX0", IOCTL_TMX_GET_LAST_STATUS);
  openPort(dev);
  Frame::Guard lock(frame_);
  // Only index 0 holds a device: negative, empty, last-slot and out-of-range indexes all fail,
  // with a different result for close and open.
  for (int index : {-1, 1, 15, 16, 1000}) {
    EXPECT_EQ(frame_.portClose(index), RECUSB_CLOSE_FAILED) << index;
    EXPECT_EQ(frame_.portOpen(0x77, index), RECUSB_GENERAL_ERROR) << index;
  }
  EXPECT_EQ(frame_.portClose(0), RECUSB_OK);
  EXPECT_EQ(frame_.current(), nullptr);
  // A second close of the same index fails, since the first cleared it.
  EXPECT_EQ(frame_.portClose(0), RECUSB_CLOSE_FAILED);
  // With no current device the dialogue fails before sending anything.
  EXPECT_EQ(frame_.dialogue(IOCTL_TMX_GET_FILE_NUM, nullptr, 0, nullptr, 0), RECUSB_GENERAL_ERROR);
}

TEST_F(FrameTest, PortOpenFailureClearsTheCurrentDevice) {
  ServedScript dev("TMX0", IOCTL_TMX_GET_LAST_STATUS);
  openPort(dev);
  Frame::Guard lock(frame_);
  // A failing status during open is returned raw (241, as this family does not map card results),
  // and the current device and window are both cleared.
  dev->script(IOCTL_TMX_GET_LAST_STATUS, statusAnswer(241));
  EXPECT_EQ(frame_.portOpen(0x77, 0), 241);
  EXPECT_EQ(frame_.current(), nullptr);
  EXPECT_EQ(frame_.notifyWindow(), 0u);
}

TEST_F(FrameTest, BusyIsRetriedABoundedNumberOfTimes) {
  ServedScript dev("TMX0", IOCTL_TMX_GET_LAST_STATUS);
  openPort(dev);
  Frame::Guard lock(frame_);
  // Two busy answers, then success: three stop requests in all, each with a 4-byte output.
  dev->scriptTimes(IOCTL_TMX_STOP, failAnswer(device::kStatusDeviceBusy), 2);
  EXPECT_EQ(frame_.repeatWhileBusy(IOCTL_TMX_STOP), RECUSB_OK);
  EXPECT_EQ(dev->sent(IOCTL_TMX_STOP).size(), 3u);
  EXPECT_EQ(dev->sent(IOCTL_TMX_STOP)[0].outputSize, 4u);

  dev->clearSent();
  dev->setDefault(IOCTL_TMX_STOP, failAnswer(device::kStatusDeviceBusy));
  EXPECT_EQ(frame_.repeatWhileBusy(IOCTL_TMX_STOP), RECUSB_NO_RESPONSE);
  // The first try plus kBusyRetries more, 101 sends, and no status request follows the give-up.
  EXPECT_EQ(dev->sent(IOCTL_TMX_STOP).size(), static_cast<std::size_t>(kBusyRetries + 1));
  EXPECT_TRUE(dev->sent(IOCTL_TMX_GET_LAST_STATUS).empty());
}

TEST_F(FrameTest, VanishedDeviceFailsCallsWithoutHanging) {
  ServedScript dev("TMX0", IOCTL_TMX_GET_LAST_STATUS);
  openPort(dev);
  // The device vanishes after its port opened; requests then fail with RECUSB_WIN32_ERROR instead
  // of blocking.
  dev.unplug();
  {
    Frame::Guard lock(frame_);
    EXPECT_EQ(frame_.dialogue(IOCTL_TMX_GET_FILE_NUM, nullptr, 0, nullptr, 0), RECUSB_WIN32_ERROR);
    EXPECT_EQ(frame_.pollStatus(), RECUSB_WIN32_ERROR);
  }
  // The locks were released: another call gets them.
  Frame::Guard again(frame_);
  EXPECT_EQ(frame_.portClose(0), RECUSB_OK);
}

TEST_F(FrameTest, CallsFromManyThreadsReachTheDeviceOneAtATime) {
  ServedScript dev("TMX0", IOCTL_TMX_GET_LAST_STATUS);
  openPort(dev);
  std::atomic<int> inFlight{0};
  std::atomic<bool> overlapped{false};
  // Runs on every request the device receives; a second request arriving while one is counted sets
  // overlapped, and the yield widens the window for that to happen.
  dev->setObserver([&](const testing::SentRequest&) {
    if (inFlight.fetch_add(1) != 0) overlapped = true;
    std::this_thread::yield();
    inFlight.fetch_sub(1);
  });
  std::vector<std::jthread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        Frame::Guard lock(frame_);
        std::uint16_t count = 0;
        EXPECT_EQ(frame_.dialogue(IOCTL_TMX_GET_FILE_NUM, nullptr, 0, &count, 2), RECUSB_OK);
      }
    });
  }
  // Clearing the jthreads joins them, so every dialogue has ended before the check.
  threads.clear();
  EXPECT_FALSE(overlapped);
}

TEST_F(FrameTest, DebugStatusReadOpensTheDeviceDirectly) {
  ServedScript dev("TMX3", IOCTL_TMX_GET_LAST_STATUS);
  dev->script(IOCTL_TMX_GET_LAST_STATUS, statusAnswer(1, 0x0102));
  std::uint8_t out[4] = {};
  Frame::Guard lock(frame_);
  // No scan runs first: the status read opens device 3 by number.
  EXPECT_EQ(frame_.debugInterruptIn(3, out), RECUSB_OK);
  // The four bytes follow from the scripted result 1 and word 0x0102.
  EXPECT_EQ(out[0], 6);
  EXPECT_EQ(out[1], 1);
  EXPECT_EQ(out[2], 2);
  EXPECT_EQ(out[3], 1);
  // No device 2 is served, and a null output is refused.
  EXPECT_EQ(frame_.debugInterruptIn(2, out), RECUSB_GENERAL_ERROR);
  EXPECT_EQ(frame_.debugInterruptIn(3, nullptr), RECUSB_GENERAL_ERROR);
}

TEST(ChunkRule, ChunkIsAWholeNumberOfBlocksAndNeverZero) {
  struct Case {
    std::uint32_t requested, size, chunk;
  } cases[] = {{512, 1000, 512}, {100, 1000, 512},   {0, 1000, 512},     {4096, 1000, 512},
               {4096, 300, 512}, {4096, 5000, 4096}, {2048, 3000, 2048}, {1000, 5000, 512}};
  // A requested chunk that is a multiple of 512 and no larger than the size is kept (4096 of 5000,
  // 2048 of 3000); otherwise the result falls to 512, as for 100, 0 and 1000 requested, or a size
  // of 1000 or 300.
  for (const auto& c : cases) EXPECT_EQ(Frame::chunkFor(c.requested, c.size), c.chunk) << c.requested << " " << c.size;
}

} // namespace
} // namespace quenbar::recusb
