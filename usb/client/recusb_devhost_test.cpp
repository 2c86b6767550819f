// End to end through devhost: devhost runs TMXUSB over a simulated WAV-family recorder and the
// DSS driver simulator module in a child process; this process binds BKUSB and KQ70USB by name
// and works both recorders as the player does.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/state_root.h"
#include "platform/base/wait_for.h"
#include "platform/dll/library.h"
#include "sim/devhost_testing/tmx_client.h"
#include "sim/dss_driver/dss_recorder.h"
#include "usb/bkusb/bkusb.h"
#include "usb/client/testing/library_by_name.h"
#include "usb/kq70usb/kq70usb.h"

namespace {

using namespace quenbar;
using devhost::testing::randomBytes;
using devhost::testing::wavRecorderArgs;
using devhost::testing::writeRecorderFolder;
namespace fs = std::filesystem;

using recusb::testing::entry;

class RecusbDevhost : public ::testing::Test {
protected:
  void SetUp() override {
    writeRecorderFolder(dir_, {{"A/001.raw", a1_}, {"A/002.raw", a2_}, {"B/001.raw", b1_}});
    std::vector<std::string> args = wavRecorderArgs(dir_, base::lastingDir() / "devhost.log");
    args.push_back("--sim-module=dss_driver_sim:recorders=1;content=generated");
    host_ = std::make_unique<devhost::testing::DevhostProcess>(args);
    ASSERT_TRUE(host_->started());
    ASSERT_TRUE(host_->waitUntilServing({"\\\\.\\TMX0", "\\\\.\\PH50"}));
  }
  void TearDown() override {
    if (host_) {
      EXPECT_EQ(host_->stop(), 0);
    }
  }

  fs::path dir_ = base::lastingDir() / "recorder";
  std::vector<std::uint8_t> a1_ = randomBytes(50000, 1), a2_ = randomBytes(600, 2), b1_ = randomBytes(1200, 3);
  std::unique_ptr<devhost::testing::DevhostProcess> host_;
};

TEST_F(RecusbDevhost, BkusbWorksTheWavRecorderThroughTmxusb) {
  dll::Library lib = dll::Library::load("BKUSB.DLL");
  ASSERT_TRUE(lib.valid());
  auto scan = entry<decltype(&TMXGetDeviceInfo)>(lib, "TMXGetDeviceInfo");
  auto init = entry<decltype(&TMXInitUSBPort)>(lib, "TMXInitUSBPort");
  auto count = entry<decltype(&TMXGetFileNum)>(lib, "TMXGetFileNum");
  auto first = entry<decltype(&TMXGetVoiceFileInfoFirst)>(lib, "TMXGetVoiceFileInfoFirst");
  auto next = entry<decltype(&TMXGetVoiceFileInfoNext)>(lib, "TMXGetVoiceFileInfoNext");
  auto open = entry<decltype(&TMXOpenFile)>(lib, "TMXOpenFile");
  auto read = entry<decltype(&TMXReadFile)>(lib, "TMXReadFile");
  auto del = entry<decltype(&TMXDeleteFile)>(lib, "TMXDeleteFile");
  auto setTime = entry<decltype(&TMXSetPCTime)>(lib, "TMXSetPCTime");
  auto startRec = entry<decltype(&TMXStartRecording)>(lib, "TMXStartRecording");
  auto recData = entry<decltype(&TMXGetRecordingData)>(lib, "TMXGetRecordingData");
  auto stop = entry<decltype(&TMXStop)>(lib, "TMXStop");
  auto close = entry<decltype(&TMXCloseUSBPort)>(lib, "TMXCloseUSBPort");
  ASSERT_TRUE(scan && init && count && first && next && open && read && del && setTime && startRec && recData && stop &&
              close);

  std::uint32_t devices = 0;
  DeviceInfo* array = nullptr;
  ASSERT_EQ(scan(&devices, &array), RECUSB_OK);
  ASSERT_EQ(devices, 1u);
  ASSERT_EQ(init(0, 0), RECUSB_OK);

  const std::vector<std::vector<std::uint8_t>> expected[4] = {{a1_, a2_}, {b1_}, {}, {}};
  for (int folder = 1; folder <= 4; ++folder) {
    std::uint32_t files = 0;
    ASSERT_EQ(count(folder, &files), RECUSB_OK);
    EXPECT_EQ(files, expected[folder - 1].size());
    VoiceFileInfo record{};
    std::size_t i = 0;
    int r = first(folder, &record);
    for (; r == RECUSB_OK; r = next(folder, &record), ++i) {
      ASSERT_LT(i, expected[folder - 1].size());
      std::vector<std::uint8_t> data;
      ASSERT_NO_FATAL_FAILURE(recusb::testing::readWholeFile(open, read, folder, record.fileNumber, data));
      EXPECT_EQ(data, expected[folder - 1][i]) << folder << " " << i;
    }
    EXPECT_EQ(r, i == 0 ? RECUSB_NO_FILE : RECUSB_END_OF_LIST) << folder;
    EXPECT_EQ(i, expected[folder - 1].size());
  }

  EXPECT_EQ(del(2, 0xFFFF), RECUSB_OK);
  std::uint32_t files = 9;
  EXPECT_EQ(count(2, &files), RECUSB_OK);
  EXPECT_EQ(files, 0u);
  RecorderSystemTime time{2026, 12, 3, 16, 4, 5, 6, 0};
  EXPECT_EQ(setTime(&time), RECUSB_OK);

  ASSERT_EQ(startRec(1, 0, 0), RECUSB_OK);
  std::vector<std::uint8_t> block(512);
  int blocks = 0;
  for (int tries = 0; blocks < 3 && tries < 100000; ++tries) {
    int r = recData(block.data());
    ASSERT_TRUE(r == RECUSB_DATA_READY || r == RECUSB_NO_DATA) << r;
    if (r == RECUSB_DATA_READY) ++blocks;
  }
  EXPECT_EQ(blocks, 3);
  EXPECT_EQ(stop(), RECUSB_OK);
  auto busReset = entry<decltype(&TMXBusReset)>(lib, "TMXBusReset");
  ASSERT_NE(busReset, nullptr);
  EXPECT_EQ(busReset(), RECUSB_OK);
  EXPECT_EQ(count(1, &files), RECUSB_OK); // the dialogue is still in step
  EXPECT_EQ(files, 2u);
  EXPECT_EQ(close(0), RECUSB_OK);
}

// A peer process (recusb_peer) working the WAV recorder; killed by its pid if it outlives the test.
class Peer {
public:
  Peer(const fs::path& dir, int rounds, std::string mode) {
    std::string program = (base::executableDir() / "recusb_peer").string(), d = dir.string(),
                n = std::to_string(rounds);
    char* argv[] = {program.data(), d.data(), n.data(), mode.data(), nullptr};
    if (::posix_spawn(&pid_, argv[0], nullptr, nullptr, argv, environ) != 0) pid_ = -1;
  }
  ~Peer() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  // The exit status, or -1 when it did not end by the deadline.
  int wait(std::chrono::milliseconds deadline = base::kWaitLimit) {
    if (pid_ <= 0) return -1;
    int status = 0;
    pid_t r = 0;
    if (!base::waitFor([&] { return (r = ::waitpid(pid_, &status, WNOHANG)) != 0; }, deadline,
                       std::chrono::milliseconds(20)) ||
        r != pid_)
      return -1;
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  bool started() const { return pid_ > 0; }

private:
  pid_t pid_ = -1;
};

TEST_F(RecusbDevhost, TwoProcessesShareTheWavRecorderWithoutMixingTheirDialogues) {
  // Each call is one command/status/reply/status dialogue; the two processes' calls interleave
  // call by call and each still gets its own answers. Sequences that span calls (a listing walk,
  // a file transfer) hold the recorder itself: processes share those only through the session
  // mutexes.
  Peer player(dir_, 200, "count"), detector(dir_, 200, "count");
  ASSERT_TRUE(player.started() && detector.started());
  EXPECT_EQ(player.wait(std::chrono::seconds(60)), 0);
  EXPECT_EQ(detector.wait(std::chrono::seconds(60)), 0);
}

// A second player starting while the first records straight from the recorder: its first scan
// meets a recorder that answers no connect, and must leave the other program's stream running.
TEST_F(RecusbDevhost, ASecondPlayersFirstScanLeavesTheFirstPlayersRecordingRunning) {
  dll::Library lib = dll::Library::load("BKUSB.DLL");
  ASSERT_TRUE(lib.valid());
  auto scan = entry<decltype(&TMXGetDeviceInfo)>(lib, "TMXGetDeviceInfo");
  auto init = entry<decltype(&TMXInitUSBPort)>(lib, "TMXInitUSBPort");
  auto startRec = entry<decltype(&TMXStartRecording)>(lib, "TMXStartRecording");
  auto recData = entry<decltype(&TMXGetRecordingData)>(lib, "TMXGetRecordingData");
  auto stop = entry<decltype(&TMXStop)>(lib, "TMXStop");
  ASSERT_TRUE(scan && init && startRec && recData && stop);
  std::uint32_t devices = 0;
  DeviceInfo* array = nullptr;
  ASSERT_EQ(scan(&devices, &array), RECUSB_OK);
  ASSERT_EQ(init(0, 0), RECUSB_OK);
  ASSERT_EQ(startRec(1, 0, 0), RECUSB_OK);
  std::vector<std::uint8_t> block(512);
  // Blocks of the running recording until `wanted` more came; false when the stream failed.
  auto record = [&](int wanted) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (wanted > 0 && std::chrono::steady_clock::now() < until) {
      int r = recData(block.data());
      if (r == RECUSB_DATA_READY)
        --wanted;
      else if (r != RECUSB_NO_DATA)
        return false;
    }
    return wanted == 0;
  };
  ASSERT_TRUE(record(3));

  Peer second(dir_, 1, "scan");
  ASSERT_TRUE(second.started());
  EXPECT_EQ(second.wait(std::chrono::seconds(60)), 0);
  EXPECT_TRUE(record(20)) << "the second player's scan cut the recording";
  EXPECT_EQ(stop(), RECUSB_OK);
}

TEST_F(RecusbDevhost, AVanishedDevhostEndsTheCallWithAnErrorAndFreesTheLibrary) {
  dll::Library lib = dll::Library::load("BKUSB.DLL");
  ASSERT_TRUE(lib.valid());
  auto scan = entry<decltype(&TMXGetDeviceInfo)>(lib, "TMXGetDeviceInfo");
  auto init = entry<decltype(&TMXInitUSBPort)>(lib, "TMXInitUSBPort");
  auto open = entry<decltype(&TMXOpenFile)>(lib, "TMXOpenFile");
  auto read = entry<decltype(&TMXReadFile)>(lib, "TMXReadFile");
  auto count = entry<decltype(&TMXGetFileNum)>(lib, "TMXGetFileNum");
  ASSERT_TRUE(scan && init && open && read && count);
  std::uint32_t devices = 0;
  DeviceInfo* array = nullptr;
  ASSERT_EQ(scan(&devices, &array), RECUSB_OK);
  ASSERT_EQ(init(0, 0), RECUSB_OK);
  TransferInfo info{};
  ASSERT_EQ(open(1, 1, 512, &info), RECUSB_OK);
  std::vector<std::uint8_t> chunk(512);
  std::uint32_t got = 0;
  ASSERT_EQ(read(chunk.data(), &info, &got), RECUSB_OK);

  // devhost dies in the middle of a transfer: the next read ends with the system's error for a
  // vanished device, and the library's lock is free for the next calls.
  host_->signal(SIGKILL);
  host_->stop();
  host_.reset();
  EXPECT_EQ(read(chunk.data(), &info, &got), RECUSB_WIN32_ERROR);
  EXPECT_EQ(got, 0u);
  EXPECT_FALSE(info.endFlag);
  std::uint32_t files = 0;
  EXPECT_EQ(count(1, &files), RECUSB_WIN32_ERROR);
  EXPECT_EQ(scan(&devices, &array), RECUSB_NOT_CONNECTED);
  EXPECT_EQ(devices, 0u);
  EXPECT_EQ(array, nullptr);
}

TEST_F(RecusbDevhost, Kq70usbWorksTheDssSimulatorModule) {
  // The module's generated content is deterministic: the same recorder built here holds it too.
  sim::DssRecorder reference;
  reference.addGeneratedContent(1);
  dll::Library lib = dll::Library::load("KQ70USB.DLL");
  ASSERT_TRUE(lib.valid());
  auto scan = entry<decltype(&GetDeviceInfo)>(lib, "GetDeviceInfo");
  auto init = entry<decltype(&InitUSBPortEx)>(lib, "InitUSBPortEx");
  auto first = entry<decltype(&GetDSSFileInfoFirst)>(lib, "GetDSSFileInfoFirst");
  auto next = entry<decltype(&GetDSSFileInfoNext)>(lib, "GetDSSFileInfoNext");
  auto open = entry<decltype(&OpenPH5File)>(lib, "OpenPH5File");
  auto read = entry<decltype(&ReadPH5File)>(lib, "ReadPH5File");
  auto del = entry<decltype(&DeletePH5File)>(lib, "DeletePH5File");
  auto num = entry<decltype(&GetDSSFileNum)>(lib, "GetDSSFileNum");
  ASSERT_TRUE(scan && init && first && next && open && read && del && num);
  std::uint32_t devices = 0;
  DeviceInfo* array = nullptr;
  ASSERT_EQ(scan(&devices, &array), RECUSB_OK);
  ASSERT_EQ(devices, 1u);
  ASSERT_EQ(init(0, 0), RECUSB_OK);
  ASSERT_NO_FATAL_FAILURE(recusb::testing::expectDssFoldersRead(
      first, next, open, read, [&](int folder) { return reference.recordings(folder); }));
  EXPECT_EQ(del(1, 0xFFFF), RECUSB_OK);
  std::uint32_t files = 9;
  EXPECT_EQ(num(1, &files), RECUSB_OK);
  EXPECT_EQ(files, 0u);
}

} // namespace
