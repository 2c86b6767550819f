// KQ70USB end to end against the DSS driver simulator served in this process: scan, port,
// listings, chunked reads, deletion, clock, recording stream, the simulator's faults, and the
// device-change notice of a port-open.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/win/message_loop.h"
#include "platform/win/messages.h"
#include "platform/win/post_message.h"
#include "platform/win/test_process.h"
#include "platform/win/window.h"
#include "proto/ph5_ioctl.h"
#include "sim/dss_driver/dss_driver.h"
#include "usb/kq70usb/kq70usb.h"
#include "usb/kq70usb/kq70usb_module.h"

namespace quenbar::kq70usb {
namespace {

// Each test starts with one simulated recorder served only in this process, a sleeper that returns
// at once, no poster, one scan and a port opened with window 0, so no change notice is registered.
class Kq70SimTest : public ::testing::Test {
protected:
  void SetUp() override {
    frame().setSleeper([](unsigned) {});
    frame().setPoster(nullptr);
    sim::DssDriverOptions options;
    options.socket = false;
    ASSERT_TRUE(driver_.start(options));
    recorder_ = driver_.recorder(0);
    std::uint32_t count = 0;
    DeviceInfo* array = nullptr;
    ASSERT_EQ(GetDeviceInfo(&count, &array), RECUSB_OK);
    ASSERT_EQ(count, 1u);
    // strnlen caps the id at its 8 bytes, because a full id carries no terminator.
    EXPECT_EQ(std::string(array[0].id, strnlen(array[0].id, 8)), "KQ-70");
    ASSERT_EQ(InitUSBPortEx(0, 0), RECUSB_OK);
  }
  void TearDown() override {
    CloseUSBPort(0);
    driver_.stop();
  }

  // Stops at the first failing read, so a broken transfer cannot loop forever. The number of read
  // calls is reported through calls.
  std::vector<std::uint8_t> readWhole(int folder, int number, int* calls = nullptr) {
    TransferInfo info{};
    EXPECT_EQ(OpenPH5File(folder, number, 512, &info), RECUSB_OK);
    std::vector<std::uint8_t> out;
    std::vector<std::uint8_t> chunk(512);
    int n = 0;
    while (!info.endFlag) {
      std::uint32_t got = 0;
      int r = ReadPH5File(chunk.data(), &info, &got);
      EXPECT_EQ(r, RECUSB_OK);
      if (r != RECUSB_OK) break;
      out.insert(out.end(), chunk.begin(), chunk.begin() + got);
      ++n;
    }
    if (calls) *calls = n;
    return out;
  }

  sim::DssDriver driver_;
  std::shared_ptr<sim::DssRecorder> recorder_;
};

TEST_F(Kq70SimTest, ListsEveryFolderAndReadsRecordingsExactly) {
  for (int folder = 1; folder <= 3; ++folder) {
    auto expected = recorder_->recordings(folder);
    std::uint32_t count = 0;
    ASSERT_EQ(GetDSSFileNum(folder, &count), RECUSB_OK);
    EXPECT_EQ(count, expected.size());
    std::vector<DssFileInfo> listed;
    DssFileInfo record{};
    int r = GetDSSFileInfoFirst(folder, &record);
    while (r == RECUSB_OK) {
      listed.push_back(record);
      r = GetDSSFileInfoNext(folder, &record);
    }
    EXPECT_EQ(r, RECUSB_END_OF_LIST);
    ASSERT_EQ(listed.size(), expected.size());
    for (std::size_t i = 0; i < listed.size(); ++i) {
      EXPECT_EQ(std::memcmp(&listed[i], &expected[i].info, sizeof(DssFileInfo)), 0);
      int calls = 0;
      EXPECT_EQ(readWhole(folder, listed[i].fileNumber, &calls), expected[i].data);
      // One read per 512 bytes, rounded up; a 1300-byte recording takes (1300 + 511) / 512 = 3
      // reads.
      EXPECT_EQ(calls, static_cast<int>((expected[i].data.size() + 511) / 512));
    }
  }
}

TEST_F(Kq70SimTest, DeletesAFolderAndSetsTheClock) {
  ASSERT_FALSE(recorder_->recordings(1).empty());
  // File number 0xFFFF empties folder 1 alone, which the still-filled folder 2 confirms.
  EXPECT_EQ(DeletePH5File(1, 0xFFFF), RECUSB_OK);
  EXPECT_TRUE(recorder_->recordings(1).empty());
  DssFileInfo record{};
  EXPECT_EQ(GetDSSFileInfoFirst(1, &record), RECUSB_NO_FILE);
  EXPECT_FALSE(recorder_->recordings(2).empty());

  RecorderSystemTime time{2026, 12, 2, 16, 4, 5, 6, 0};
  EXPECT_EQ(SetPCTimeToPH5(&time), RECUSB_OK);
  EXPECT_EQ(recorder_->clockText(), "261216040506");
}

TEST_F(Kq70SimTest, RecordingStreamRunsUntilStop) {
  // Every fifth answer is no-data. The loop collects 4 * 512 = 2048 bytes, which is 2048 / 64 = 32
  // frames, matching the recorder's count after the stop.
  recorder_->setNoDataEvery(5);
  EXPECT_EQ(StartDSSRecording(0, 1), RECUSB_OK);
  std::vector<std::uint8_t> block;
  std::vector<std::uint8_t> frame64(64);
  int noData = 0;
  while (block.size() < 4 * 512) {
    int r = GetEncodeData(frame64.data());
    if (r == RECUSB_NO_DATA) {
      ++noData;
      continue;
    }
    ASSERT_EQ(r, RECUSB_DATA_READY);
    block.insert(block.end(), frame64.begin(), frame64.end());
  }
  EXPECT_GT(noData, 0);
  EXPECT_TRUE(recorder_->streaming());
  EXPECT_EQ(StopPH5(), RECUSB_OK);
  EXPECT_FALSE(recorder_->streaming());
  EXPECT_EQ(recorder_->recordedFrames(), 32u);
}

// Three invalid statuses in a row give RECUSB_NO_RESPONSE while two still end in RECUSB_OK; device
// results 241 and 244 map to no card and card full; short replies and CRC errors give
// RECUSB_COMM_ERROR; a cancelled request gives RECUSB_NO_RESPONSE.
TEST_F(Kq70SimTest, FaultsGiveThePartsResults) {
  std::uint32_t count = 0;
  recorder_->injectInvalidStatus(3);
  EXPECT_EQ(GetDSSFileNum(1, &count), RECUSB_NO_RESPONSE);
  recorder_->injectInvalidStatus(2);
  EXPECT_EQ(GetDSSFileNum(1, &count), RECUSB_OK);
  recorder_->injectDeviceResult(241);
  EXPECT_EQ(GetDSSFileNum(1, &count), RECUSB_NO_CARD);
  recorder_->injectDeviceResult(244);
  EXPECT_EQ(GetDSSFileNum(1, &count), RECUSB_CARD_FULL);
  recorder_->injectShortReply();
  EXPECT_EQ(GetDSSFileNum(1, &count), RECUSB_COMM_ERROR);
  recorder_->injectFailure(ph5::IOCTL_PH5_GET_FILE_NUM, device::kStatusCrcError);
  EXPECT_EQ(GetDSSFileNum(1, &count), RECUSB_COMM_ERROR);
  recorder_->injectFailure(ph5::IOCTL_PH5_GET_FILE_NUM, device::kStatusCancelled);
  EXPECT_EQ(GetDSSFileNum(1, &count), RECUSB_NO_RESPONSE);
  recorder_->injectBusy(3);
  EXPECT_EQ(StopPH5(), RECUSB_OK);
  recorder_->setBusyForever(true);
  EXPECT_EQ(StopPH5(), RECUSB_NO_RESPONSE);
  recorder_->setBusyForever(false);
  // Out-of-range folders and files.
  EXPECT_EQ(GetDSSFileNum(0, &count), RECUSB_WIN32_ERROR);
  EXPECT_EQ(GetDSSFileNum(4, &count), RECUSB_WIN32_ERROR);
  TransferInfo info{};
  EXPECT_EQ(OpenPH5File(1, 999, 512, &info), RECUSB_NO_FILE);
  EXPECT_EQ(info.size, 0u);
  EXPECT_EQ(GetDSSFileNum(1, &count), RECUSB_OK);
}

// After the recorder is unplugged, a read fails with nothing delivered, a stop fails too, and a
// scan clears both outputs (count goes from 7 to 0, array to null).
TEST_F(Kq70SimTest, RecorderPulledOutMidTransfer) {
  auto first = recorder_->recordings(1).at(0);
  TransferInfo info{};
  ASSERT_EQ(OpenPH5File(1, first.info.fileNumber, 512, &info), RECUSB_OK);
  std::vector<std::uint8_t> chunk(512);
  std::uint32_t got = 0;
  ASSERT_EQ(ReadPH5File(chunk.data(), &info, &got), RECUSB_OK);
  driver_.unplug(0);
  EXPECT_EQ(ReadPH5File(chunk.data(), &info, &got), RECUSB_WIN32_ERROR);
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(StopPH5(), RECUSB_WIN32_ERROR);
  std::uint32_t count = 7;
  DeviceInfo* array = nullptr;
  EXPECT_EQ(GetDeviceInfo(&count, &array), RECUSB_NOT_CONNECTED);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(array, nullptr);
}

TEST_F(Kq70SimTest, RecordsAndDatabasesRoundTrip) {
  RecorderDatabase db{};
  for (std::size_t i = 0; i < sizeof db.bytes; ++i) db.bytes[i] = static_cast<std::uint8_t>(i);
  EXPECT_EQ(UploadDataBase(&db), RECUSB_OK);
  RecorderDatabase back{};
  EXPECT_EQ(DownloadDataBase(&back), RECUSB_OK);
  EXPECT_EQ(std::memcmp(&db, &back, sizeof db), 0);
  FolderInfo folder{{1, 2, 3, 4, 5, 6, 7, 8}};
  EXPECT_EQ(SetFolderInfo(2, &folder), RECUSB_OK);
  FolderInfo* table = nullptr;
  EXPECT_EQ(GetFolderInfo(&table), RECUSB_OK);
  // The table is indexed from 0, so folder 2 is table[1].
  EXPECT_EQ(std::memcmp(&table[1], &folder, 8), 0);
  RecorderInfo info{};
  info.bytes[63] = 9;
  EXPECT_EQ(SetRecoderInfo(&info), RECUSB_OK);
  RecorderInfo got{};
  EXPECT_EQ(GetRecoderInfo(&got), RECUSB_OK);
  EXPECT_EQ(got.bytes[63], 9);
}

TEST_F(Kq70SimTest, PlaybackDeliversTheRecording) {
  auto first = recorder_->recordings(2).at(0);
  ASSERT_EQ(PlayPH5Ex(2, first.info.fileNumber, 0), RECUSB_OK);
  std::vector<std::uint8_t> played, block(512);
  // The guard caps the loop at 10000 blocks in case the end is never reported.
  for (int guard = 0; guard < 10000; ++guard) {
    int r = GetEncodeDataEx(block.data());
    if (r == RECUSB_NO_DATA) break;
    ASSERT_EQ(r, RECUSB_DATA_READY);
    played.insert(played.end(), block.begin(), block.end());
  }
  EXPECT_EQ(played, first.data);
}

// The window a port-open registers hears of its device's removal (WM_DEVICECHANGE with
// DBT_DEVICEREMOVECOMPLETE), whether it is a window of this process or of another; the port close
// leaves the registration in place and a scan removes it.
class Kq70DeviceChange : public ::testing::Test {
protected:
  // Default options also serve the driver to other processes, which the peer-process test needs.
  void SetUp() override {
    frame().setSleeper([](unsigned) {});
    frame().setPoster(nullptr);
    ASSERT_TRUE(driver_.start(sim::DssDriverOptions{})); // served to other processes too
    ASSERT_EQ(scan(), 1u);
  }
  void TearDown() override {
    CloseUSBPort(0);
    driver_.stop();
  }
  static std::uint32_t scan() {
    std::uint32_t count = 0;
    DeviceInfo* array = nullptr;
    GetDeviceInfo(&count, &array);
    return count;
  }

  sim::DssDriver driver_;
};

TEST_F(Kq70DeviceChange, AWindowOfThisProcessHearsTheRemoval) {
  std::vector<std::pair<std::uintptr_t, std::intptr_t>> seen;
  const win::WindowHandle window =
      win::createWindow([&](win::WindowHandle, std::uint32_t m, std::uintptr_t wp, std::intptr_t lp) {
        if (m == win::WM_DEVICECHANGE) seen.emplace_back(wp, lp);
        return std::intptr_t{0};
      });
  ASSERT_NE(window, win::kNoWindow);
  // The port is closed before the unplug, to show that closing the port leaves the window
  // registered.
  ASSERT_EQ(InitUSBPortEx(window, 0), RECUSB_OK);
  EXPECT_EQ(CloseUSBPort(0), RECUSB_OK);
  driver_.unplug(0);
  win::Message m;
  while (seen.empty() && win::getMessageFor(m, std::chrono::seconds(10))) win::dispatchMessage(m);
  ASSERT_EQ(seen.size(), 1u) << "the registered window heard nothing";
  EXPECT_EQ(seen[0].first, win::DBT_DEVICEREMOVECOMPLETE);
  EXPECT_EQ(seen[0].second, 0);
  win::destroyWindow(window);
}

TEST_F(Kq70DeviceChange, AWindowOfAnotherProcessHearsTheRemovalUntilAScanRemovesTheRegistration) {
  win::testing::PeerProcess peer({"devicechange", "Kq70Watch"});
  const std::string ready = peer.readLine();
  ASSERT_EQ(ready.rfind("ready ", 0), 0u) << ready;
  // The peer prints "ready " followed by its window handle, which this process then registers.
  const win::WindowHandle window = std::stoull(ready.substr(6));
  ASSERT_EQ(InitUSBPortEx(window, 0), RECUSB_OK);
  std::shared_ptr<sim::DssRecorder> recorder = driver_.recorder(0);
  driver_.unplug(0);
  EXPECT_EQ(peer.readLine(), "devicechange " + std::to_string(win::DBT_DEVICEREMOVECOMPLETE) + " 0");

  // Back and scanned, the recorder is no longer registered: its next removal is not told.
  ASSERT_TRUE(driver_.plug(0, recorder));
  // The scan removes the registration made by the port-open, so the next unplug must send no
  // notice.
  ASSERT_EQ(scan(), 1u);
  driver_.unplug(0);
  // 300 ms gives a wrongly sent notice time to arrive; after it, WM_CLOSE ends the peer, and an
  // empty line means it heard nothing.
  std::this_thread::sleep_for(std::chrono::milliseconds(300)); // does NOT get a notice within this
  win::postMessage(window, win::WM_CLOSE, 0, 0);
  EXPECT_EQ(peer.readLine(), "") << "a removal after the scan was told";
  EXPECT_EQ(peer.wait(), 0);
}

} // namespace
} // namespace quenbar::kq70usb
