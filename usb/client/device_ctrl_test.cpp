// The device controller against the real BKUSB and KQ70USB, the DSS driver simulator and a
// scripted WAV-family device, all served to the libraries through the device namespace. Message
// boxes are scripted only to prove that the controller never shows one.
#include "usb/client/device_ctrl.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "platform/base/state_root.h"
#include "platform/base/wait_for.h"
#include "platform/dll/library.h"
#include "platform/os/version.h"
#include "platform/text/message_box.h"
#include "platform/win/window.h"
#include "platform/win/window_directory.h"
#include "proto/ph5_ioctl.h"
#include "proto/tmx_ioctl.h"
#include "sim/dss_driver/dss_driver.h"
#include "usb/recusb/testing/scripted_device.h"

namespace {

using namespace quenbar;
using namespace quenbar::usbclient;
using recusb::testing::bytesAnswer;
using recusb::testing::ServedScript;

// Serves a scripted WAV-family recorder as TMX0 to other processes' libraries too.
class ServedWav {
public:
  explicit ServedWav(const char* id)
      : device_(std::make_shared<recusb::testing::ScriptedDevice>(tmxusb::IOCTL_TMX_GET_LAST_STATUS)) {
    setId(id);
    served_ = device::serveDevice("TMX0", device_);
  }
  ~ServedWav() {
    if (served_) served_->stop();
  }
  // Pads or cuts the id to exactly 8 bytes and makes it the standing answer to every GET_DEV_DATA
  // request. "BK-610PC" fills all 8, a 5-character id leaves 3 zero bytes, and a 10-character one
  // loses its last 2. Calling it again while the device is served changes what the next scan
  // reads, which is how the session test makes the same device report a different recorder.
  void setId(const char* id) {
    std::vector<std::uint8_t> bytes(8, 0);
    std::memcpy(bytes.data(), id, std::min<std::size_t>(8, std::strlen(id)));
    device_->setDefault(tmxusb::IOCTL_TMX_GET_DEV_DATA, bytesAnswer(bytes));
  }
  bool serving() const { return served_ != nullptr; }

private:
  std::shared_ptr<recusb::testing::ScriptedDevice> device_;
  std::unique_ptr<device::ServedDevice> served_;
};

// Asks a forked child whether the name exists and reads the answer from its exit code (0 yes, 1
// no), so the check runs in a process other than the one holding the mutex. A child that ends
// abnormally counts as no. The child leaves by _exit, so it runs none of the exit handlers or test
// teardown it inherited.
bool existsInAnotherProcess(const char* name) {
  pid_t child = fork();
  if (child == 0) _exit(sync::NamedMutex::exists(name) ? 0 : 1);
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

class DeviceCtrlTest : public ::testing::Test {
protected:
  // Every message box the controller tries to show goes to boxes_, so a count of zero proves it
  // stayed silent. The library folder is reset so a folder set by an earlier test does not carry
  // over.
  void SetUp() override {
    text::setMessageBoxRunner(&boxes_);
    dll::setLibraryFolder({});
  }
  void TearDown() override {
    // The runner is cleared while boxes_ still exists, so nothing later reaches a runner that
    // points at a destroyed member.
    text::setMessageBoxRunner(nullptr);
    dll::setLibraryFolder({});
  }
  text::ScriptedMessageBoxes boxes_;
};

// The names are checked while the controller lives and again after its scope ends, so the
// controller must both create and release the two session mutexes. The OS codes match the XP row
// of the OsCodes table below.
TEST_F(DeviceCtrlTest, BindsBothLibrariesAndHoldsTheSessionMutexes) {
  {
    CDssDeviceCtrl ctrl;
    EXPECT_TRUE(ctrl.Dss().IsBound());
    EXPECT_TRUE(ctrl.Wav().IsBound());
    EXPECT_EQ(boxes_.count(), 0u);
    EXPECT_EQ(ctrl.Dss().SessionMutexName(), "Global\\QUENBAR-TREMMICK-KQ70");
    EXPECT_EQ(ctrl.OsGeneration(), 1280);
    EXPECT_EQ(ctrl.OsDetailed(), 0x501);
    EXPECT_TRUE(existsInAnotherProcess("QUENBAR-TREMMICK-KQ70"));
    EXPECT_TRUE(existsInAnotherProcess("QUENBAR-TREMMICK-BKPC"));
  }
  EXPECT_FALSE(existsInAnotherProcess("QUENBAR-TREMMICK-KQ70"));
  EXPECT_FALSE(existsInAnotherProcess("QUENBAR-TREMMICK-BKPC"));
}

TEST_F(DeviceCtrlTest, DssRecorderAttachAndDetach) {
  sim::DssDriver driver;
  CDssDeviceCtrl ctrl;
  // Resetting before the simulator starts records no recorder, so the first change event finds
  // nothing new and returns 0; after start, the same event reports an attach of the DSS family.
  ctrl.ResetDeviceStates(0);
  EXPECT_EQ(ctrl.OnDeviceChange(7), 0);
  ASSERT_TRUE(driver.start({}));
  EXPECT_EQ(ctrl.OnDeviceChange(7), kDeviceAttached | kFamilyDss);
  // Only the first 5 bytes of the id are compared.
  EXPECT_EQ(std::string(ctrl.DssState().deviceId, 5), "KQ-70");
  EXPECT_EQ(ctrl.Dss().InitUSBPort(0, 0), RECUSB_OK);
  EXPECT_EQ(ctrl.DssState().portOpen, 1);
  std::uint32_t count = 0;
  EXPECT_EQ(ctrl.Dss().GetFileNum(1, &count), RECUSB_OK);
  EXPECT_EQ(count, driver.recorder(0)->recordings(1).size());
  // The same recorder: no change, and its port stays open across the scan, so a command that
  // follows needs no new open.
  EXPECT_EQ(ctrl.OnDeviceChange(7), 0);
  EXPECT_EQ(ctrl.DssState().portOpen, 1);
  count = 0;
  EXPECT_EQ(ctrl.Dss().GetFileNum(1, &count), RECUSB_OK);
  EXPECT_EQ(count, driver.recorder(0)->recordings(1).size());
  // After the unplug the scan reports a detach and clears every per-device field, including the
  // open port, the session, the count and the id.
  driver.unplug(0);
  EXPECT_EQ(ctrl.OnDeviceChange(7), kDeviceDetached | kFamilyDss);
  EXPECT_EQ(ctrl.DssState().connected, 0);
  EXPECT_EQ(ctrl.DssState().portOpen, 0);
  EXPECT_EQ(ctrl.DssState().session, 0);
  EXPECT_EQ(ctrl.DssState().lastCount, 0u);
  EXPECT_EQ(ctrl.DssState().deviceId[0], 0);
}

TEST_F(DeviceCtrlTest, AnotherWavRecorderAndTheSessionDeferral) {
  ServedWav wav("BK-610PC");
  ASSERT_TRUE(wav.serving());
  CDssDeviceCtrl ctrl;
  ctrl.ResetDeviceStates(0);
  // The first scan sees BK-610PC as an attach; after setId the same device answers BK-620PC, and
  // the next scan reports a change of the WAV family rather than a detach and an attach.
  EXPECT_EQ(ctrl.OnDeviceChange(7), kDeviceAttached | kFamilyWav);
  wav.setId("BK-620PC");
  EXPECT_EQ(ctrl.OnDeviceChange(7), kDeviceChanged | kFamilyWav);
  EXPECT_EQ(std::string(ctrl.WavState().deviceId, 8), "BK-620PC");

  EXPECT_EQ(ctrl.Wav().InitUSBPort(0, 0), RECUSB_OK);
  VoiceFileInfo record{};
  // A listing walk marks a session. While the session runs, a change event scans nothing and the
  // poll is recorded as deferred; Stop ends the session, and the next event clears the deferral.
  EXPECT_EQ(ctrl.Wav().GetFileInfoFirst(1, &record), RECUSB_OK);
  EXPECT_EQ(ctrl.WavState().session, 1);
  EXPECT_EQ(ctrl.OnDeviceChange(7), 0);
  EXPECT_TRUE(ctrl.IsPollDeferred());
  EXPECT_EQ(ctrl.Wav().Stop(), RECUSB_OK);
  EXPECT_EQ(ctrl.WavState().session, 0);
  // The port is open and the recorder answers: nothing is scanned.
  EXPECT_EQ(ctrl.OnDeviceChange(7), 0);
  EXPECT_FALSE(ctrl.IsPollDeferred());
  // With the device marked busy, an explicit poll also returns 0.
  ctrl.SetDeviceBusy(true);
  EXPECT_EQ(ctrl.PollDevices(), 0);
}

// The device poll on its own thread every few milliseconds while transfers run as the player's
// worker runs them (device busy, the port opened when closed, every recording read whole): no
// scan lands inside a transfer, and each comes out byte for byte.
TEST_F(DeviceCtrlTest, TransfersBesideAFastPollComeOutWhole) {
  sim::DssDriver driver;
  ASSERT_TRUE(driver.start({}));
  CDssDeviceCtrl ctrl;
  ctrl.ResetDeviceStates(0);
  ASSERT_EQ(ctrl.DssState().connected, 1);
  std::atomic<int> polls{0};
  // The poller is declared after ctrl, so at scope end the jthread requests stop and joins before
  // ctrl is destroyed, and no poll runs against a destroyed controller.
  std::jthread poller([&](std::stop_token stop) {
    while (!stop.stop_requested()) {
      ctrl.PollDevices();
      ++polls;
      std::this_thread::sleep_for(std::chrono::milliseconds(2)); // the poll interval
    }
  });
  const auto expected = driver.recorder(0)->recordings(1);
  ASSERT_FALSE(expected.empty());
  // Each of the 12 rounds marks the device busy, opens the port only when it is closed, lists
  // folder 1 completely and then reads every listed file in 512-byte chunks.
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE(round);
    ctrl.SetDeviceBusy(true);
    if (!ctrl.DssState().portOpen) {
      ASSERT_EQ(ctrl.Dss().InitUSBPort(0, 0), RECUSB_OK);
    }
    std::vector<int> numbers;
    DssFileInfo record{};
    for (int r = ctrl.Dss().GetFileInfoFirst(1, &record); r == RECUSB_OK; r = ctrl.Dss().GetFileInfoNext(1, &record))
      numbers.push_back(record.fileNumber);
    ASSERT_EQ(numbers.size(), expected.size());
    std::size_t i = 0;
    for (int number : numbers) {
      TransferInfo info{};
      ASSERT_EQ(ctrl.Dss().OpenFile(1, number, 512, &info), RECUSB_OK);
      std::vector<std::uint8_t> data, chunk(512);
      while (!info.endFlag) {
        std::uint32_t got = 0;
        ASSERT_EQ(ctrl.Dss().ReadFile(chunk.data(), &info, &got), RECUSB_OK);
        // Only the got bytes of each chunk are kept, so a short last chunk adds no padding; the
        // loop ends on endFlag, not on a short read.
        data.insert(data.end(), chunk.begin(), chunk.begin() + got);
      }
      // Files are matched to the simulator's recordings by position, so the listing order must
      // equal the recordings' order.
      EXPECT_EQ(data, expected[i].data);
      ++i;
    }
    EXPECT_EQ(i, expected.size());
    ctrl.Dss().Stop();
    ctrl.SetDeviceBusy(false);
    // Polls run between the transfers too, as they do in the player.
    const int seen = polls.load();
    // Waiting for two more polls than were counted means at least one whole poll began after busy
    // was cleared, because the first increment may belong to a poll already running. With seen at
    // 40, reaching 42 means poll 42 started after poll 41 ended, and poll 41 ended after busy went
    // false.
    ASSERT_TRUE(base::waitFor([&] { return polls.load() > seen + 1; }, std::chrono::seconds(30)));
  }
  // After all 12 rounds the recorder is still connected, so no poll in any round marked it gone.
  EXPECT_EQ(ctrl.DssState().connected, 1);
}

TEST_F(DeviceCtrlTest, StopWithoutASessionSendsNothing) {
  sim::DssDriver driver;
  ASSERT_TRUE(driver.start({}));
  CDssDeviceCtrl ctrl;
  ctrl.ResetDeviceStates(0);
  ASSERT_EQ(ctrl.DssState().connected, 1);
  ASSERT_EQ(ctrl.Dss().InitUSBPort(0, 0), RECUSB_OK);
  // The port is open but no listing or transfer has begun, so Stop reports success and the
  // recorder receives no STOP request at all.
  EXPECT_EQ(ctrl.Dss().Stop(), RECUSB_OK);
  EXPECT_EQ(driver.recorder(0)->requestCount(ph5::IOCTL_PH5_STOP), 0u);
}

TEST_F(DeviceCtrlTest, DisabledWrapperRefusesDataCalls) {
  sim::DssDriver driver;
  ASSERT_TRUE(driver.start({}));
  CDssDeviceCtrl ctrl;
  ctrl.ResetDeviceStates(0);
  ASSERT_EQ(ctrl.Dss().InitUSBPort(0, 0), RECUSB_OK);
  // Disabling happens after the port is open. The GET_FILE_NUM count that stays at 0 shows that
  // the refusals happen before any request reaches the recorder.
  ctrl.Dss().SetEnabled(false);
  ctrl.Wav().SetEnabled(false);
  std::uint32_t count = 0;
  TransferInfo info{};
  std::uint8_t buffer[512];
  std::uint32_t got = 0;
  EXPECT_EQ(ctrl.Dss().GetFileNum(1, &count), RECUSB_NOT_CONNECTED);
  EXPECT_EQ(ctrl.Dss().OpenFile(1, 1, 512, &info), RECUSB_NOT_CONNECTED);
  EXPECT_EQ(ctrl.Dss().ReadFile(buffer, &info, &got), RECUSB_NOT_CONNECTED);
  EXPECT_EQ(ctrl.Wav().ReadFile(buffer, &info, &got), RECUSB_NOT_CONNECTED);
  EXPECT_EQ(ctrl.Wav().DeleteFile(1, 0xFFFF), RECUSB_NOT_CONNECTED);
  EXPECT_EQ(ctrl.PollDevices(), 0);
  EXPECT_EQ(driver.recorder(0)->requestCount(ph5::IOCTL_PH5_GET_FILE_NUM), 0u);
}

TEST_F(DeviceCtrlTest, MissingWavLibraryLeavesTheFamilyUnbound) {
  auto folder = base::lastingDir() / "libs";
  std::filesystem::create_directories(folder);
  // The link points into the default folder, read before the new folder is set, and BKUSB is
  // simply absent.
  std::filesystem::create_symlink(dll::libraryFolder() / "libKQ70USB.so", folder / "libKQ70USB.so");
  dll::setLibraryFolder(folder);
  ServedWav wav("BK-610PC");
  CDssDeviceCtrl ctrl;
  EXPECT_TRUE(ctrl.Dss().IsBound());
  EXPECT_FALSE(ctrl.Wav().IsBound());
  EXPECT_EQ(ctrl.Dss().BindResult(), BindStatus::kBound);
  EXPECT_EQ(ctrl.Wav().BindResult(), BindStatus::kLibraryMissing);
  EXPECT_EQ(boxes_.count(), 0u);
  ctrl.ResetDeviceStates(0);
  EXPECT_EQ(ctrl.PollDevices(), 0);
  std::uint32_t count = 0;
  // Calls through the unbound WAV wrapper return RECUSB_OK and leave the family disconnected, even
  // though a WAV recorder is being served.
  EXPECT_EQ(ctrl.Wav().GetFileNum(1, &count), RECUSB_OK);
  EXPECT_EQ(ctrl.Wav().InitUSBPort(0, 0), RECUSB_OK);
  EXPECT_EQ(ctrl.WavState().connected, 0);
}

TEST_F(DeviceCtrlTest, NoLibrariesAtAll) {
  auto folder = base::lastingDir() / "empty";
  std::filesystem::create_directories(folder);
  dll::setLibraryFolder(folder);
  CDssDeviceCtrl ctrl;
  ctrl.ResetDeviceStates(0);
  EXPECT_EQ(ctrl.Dss().BindResult(), BindStatus::kLibraryMissing);
  EXPECT_EQ(ctrl.Wav().BindResult(), BindStatus::kLibraryMissing);
  EXPECT_EQ(boxes_.count(), 0u);
  EXPECT_EQ(ctrl.PollDevices(), 0);
  std::uint32_t count = 0;
  // With nothing bound, these calls return 0.
  EXPECT_EQ(ctrl.Dss().GetFileNum(1, &count), 0);
  EXPECT_EQ(ctrl.Dss().Stop(), 0);
  EXPECT_EQ(ctrl.Dss().CloseUSBPort(0), 0);
}

TEST_F(DeviceCtrlTest, LibraryWithoutTheFamilysExportsStaysUnbound) {
  // KQ70USB under BKUSB's name loads, but has none of the WAV family's exports.
  auto folder = base::lastingDir() / "swapped";
  std::filesystem::create_directories(folder);
  std::filesystem::create_symlink(dll::libraryFolder() / "libKQ70USB.so", folder / "libBKUSB.so");
  dll::setLibraryFolder(folder);
  CDssDeviceCtrl ctrl;
  EXPECT_FALSE(ctrl.Wav().IsBound());
  // The file loads under BKUSB's name, so the WAV family gets kEntriesMissing rather than
  // kLibraryMissing; KQ70USB's own name is absent from the folder, so the DSS family reports
  // kLibraryMissing.
  EXPECT_EQ(ctrl.Wav().BindResult(), BindStatus::kEntriesMissing);
  EXPECT_EQ(ctrl.Dss().BindResult(), BindStatus::kLibraryMissing);
  EXPECT_EQ(boxes_.count(), 0u);
  ctrl.ResetDeviceStates(0);
  EXPECT_EQ(ctrl.PollDevices(), 0);
}

TEST(OsCodes, PerProfile) {
  struct Case {
    const char* profile;
    int generation, detailed;
  } cases[] = {{"98", 512, 512}, {"ME", 512, 592}, {"2000", 1280, 0x500}, {"XP", 1280, 0x501}, {"Vista-x64-SP1", 0, 0}};
  for (const auto& c : cases) {
    ASSERT_TRUE(os::selectVersionProfile(c.profile));
    OsCodes codes = ComputeOsCodes();
    EXPECT_EQ(codes.generation, c.generation) << c.profile;
    EXPECT_EQ(codes.detailed, c.detailed) << c.profile;
  }
  // Restores XP, the profile whose codes 1280 and 0x501 the controller tests expect.
  os::selectVersionProfile("XP");
}

TEST(FindWindowByTitle, CountsPrefixMatchesAndKeepsTheLast) {
  auto proc = [](auto, auto, auto, auto) -> std::intptr_t { return 0; };
  auto a = win::createWindow(proc, {true, "DetectorFrame", "  Lookwell Detector  "});
  auto b = win::createWindow(proc, {true, "Other", "lookwell 2"});
  auto c = win::createWindow(proc, {true, "Other", "Player"});
  win::WindowHandle found = 0;
  // Both titles that start with LOOKWELL in any case match, the first one despite its leading
  // spaces, while Player does not. The count is 2 and the handle returned is the last match, b.
  EXPECT_EQ(CDssDeviceCtrl::FindWindowByTitle("LOOKWELL", &found), 2);
  EXPECT_EQ(found, b);
  // Passing b as the third argument leaves only a, which is counted once and returned.
  EXPECT_EQ(CDssDeviceCtrl::FindWindowByTitle("LOOKWELL", &found, b), 1);
  EXPECT_EQ(found, a);
  // A null out-pointer is accepted when nothing matches.
  EXPECT_EQ(CDssDeviceCtrl::FindWindowByTitle("NOBODY", nullptr), 0);
  for (auto w : {a, b, c}) win::destroyWindow(w);
}

} // namespace
