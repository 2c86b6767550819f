// The WAV family through the real libusb road: `devhost --usb` drives TMXUSB over libusb and the
// kernel's usbfs interface, here emulated (umockdev) with the simulated WAV-family recorder behind
// it; this process works the recorder through BKUSB and the player's transfer engine, as it does
// on the simulated road.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include "platform/base/state_root.h"
#include "platform/base/wait_for.h"
#include "platform/dll/library.h"
#include "platform/text/message_box.h"
#include "player/core/file_ope_worker.h"
#include "player/core/transfer_engine.h"
#include "player/core/transfer_test_support.h"
#include "programs/devhost/usb_ids_setting.h"
#include "sim/umockdev/usbfs_device.h"
#include "sim/wav_recorder/wav_recorder.h"
#include "usb/client/device_ctrl.h"
#include "usb/client/testing/library_by_name.h"

namespace {

using namespace quenbar;
using namespace quenbar::player;
using namespace quenbar::player::testing;
using devhost::testing::DevhostProcess;
using devhost::testing::randomBytes;
using devhost::testing::waitForDevice;
using recusb::testing::entry;
using sim::umockdev::Testbed;
using sim::umockdev::UsbfsDevice;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kTmx0 = "\\\\.\\TMX0";

// The recorder's folders as BKUSB reads them: every recording of folders A, B, C and S, in
// listing order, or the first failing result.
struct Listing {
  int failure = RECUSB_OK;
  std::vector<std::vector<std::uint8_t>> folders[4];
  bool operator==(const Listing& o) const {
    return failure == o.failure && std::equal(std::begin(folders), std::end(folders), std::begin(o.folders));
  }
};

class Bkusb {
public:
  Bkusb() : lib_(dll::Library::load("BKUSB.DLL")) {
    scan = entry<decltype(&TMXGetDeviceInfo)>(lib_, "TMXGetDeviceInfo");
    init = entry<decltype(&TMXInitUSBPort)>(lib_, "TMXInitUSBPort");
    close = entry<decltype(&TMXCloseUSBPort)>(lib_, "TMXCloseUSBPort");
    count = entry<decltype(&TMXGetFileNum)>(lib_, "TMXGetFileNum");
    first = entry<decltype(&TMXGetVoiceFileInfoFirst)>(lib_, "TMXGetVoiceFileInfoFirst");
    next = entry<decltype(&TMXGetVoiceFileInfoNext)>(lib_, "TMXGetVoiceFileInfoNext");
    open = entry<decltype(&TMXOpenFile)>(lib_, "TMXOpenFile");
    read = entry<decltype(&TMXReadFile)>(lib_, "TMXReadFile");
  }
  bool ok() const { return scan && init && close && count && first && next && open && read; }

  int connect() {
    std::uint32_t devices = 0;
    DeviceInfo* array = nullptr;
    if (int r = scan(&devices, &array); r != RECUSB_OK) return r;
    return devices == 1 ? init(0, 0) : RECUSB_NOT_CONNECTED;
  }

  // A whole file in 512-byte reads: RECUSB_OK with the data, or the first failing result.
  int readFile(int folder, std::uint16_t number, std::vector<std::uint8_t>& data) {
    data.clear();
    TransferInfo info{};
    if (int r = open(folder, number, 512, &info); r != RECUSB_OK) return r;
    std::vector<std::uint8_t> chunk(512);
    for (int reads = 0; !info.endFlag && reads < 10000; ++reads) {
      std::uint32_t got = 0;
      if (int r = read(chunk.data(), &info, &got); r != RECUSB_OK) return r;
      data.insert(data.end(), chunk.begin(), chunk.begin() + got);
    }
    return RECUSB_OK;
  }

  Listing readAll() {
    Listing l;
    for (int folder = 1; folder <= 4 && l.failure == RECUSB_OK; ++folder) {
      VoiceFileInfo record{};
      for (int r = first(folder, &record); r == RECUSB_OK; r = next(folder, &record)) {
        std::vector<std::uint8_t> data;
        if (int e = readFile(folder, record.fileNumber, data); e != RECUSB_OK) {
          l.failure = e;
          break;
        }
        l.folders[folder - 1].push_back(std::move(data));
      }
    }
    return l;
  }

  decltype(&TMXGetDeviceInfo) scan = nullptr;
  decltype(&TMXInitUSBPort) init = nullptr;
  decltype(&TMXCloseUSBPort) close = nullptr;
  decltype(&TMXGetFileNum) count = nullptr;
  decltype(&TMXGetVoiceFileInfoFirst) first = nullptr;
  decltype(&TMXGetVoiceFileInfoNext) next = nullptr;
  decltype(&TMXOpenFile) open = nullptr;
  decltype(&TMXReadFile) read = nullptr;

private:
  dll::Library lib_;
};

// A recorder whose interface has its pipes in another order: not the device the driver speaks to.
class OtherPipes : public sim::WavRecorder {
public:
  using WavRecorder::WavRecorder;
  usb::Configuration configuration() const override {
    auto c = WavRecorder::configuration();
    std::swap(c.pipes[0], c.pipes[1]);
    return c;
  }
};

class DevhostUsbfs : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(Testbed::active()) << "run under umockdev-wrapper";
    text::setMessageBoxRunner(&boxes_);
    dir_ = base::lastingDir() / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(dir_);
    content_ = dir_ / "recorder";
    download_ = dir_ / "Message";
    for (const char* sub : {"FolderA", "FolderB", "FolderC", "Schedule"}) fs::create_directories(download_ / sub);
    writeWavContent(content_, wav_);
    std::string error;
    ASSERT_TRUE(devhost::addUsbId({0xFFFF, 0x0001}, &error)) << error; // the simulated recorder's ids
  }
  void TearDown() override {
    ctrl_.reset();
    if (host_) {
      EXPECT_EQ(host_->stop(), 0);
    }
    text::setMessageBoxRunner(nullptr);
  }

  // The recorder of the content folder behind a new usbfs node at `address`.
  void plug(int address, std::shared_ptr<sim::WavRecorder> recorder = nullptr) {
    recorder_ = recorder ? recorder : std::make_shared<sim::WavRecorder>(sim::contentFromFolder(content_));
    usbfs_ = std::make_unique<UsbfsDevice>(testbed_, recorder_, 1, 1, address);
    ASSERT_TRUE(usbfs_->plug());
  }

  void startDevhost(std::vector<std::string> args) {
    args.push_back("--no-speech");
    args.push_back("--log=" + (dir_ / "devhost.log").string());
    host_ = std::make_unique<DevhostProcess>(args);
    ASSERT_TRUE(host_->started());
    ASSERT_TRUE(host_->waitForLine("ready"));
  }

  void startController() {
    ctrl_ = std::make_unique<CDssDeviceCtrl>();
    ctrl_->ResetDeviceStates(0);
    ctrl_->PollDevices();
    ASSERT_EQ(ctrl_->WavState().connected, 1);
  }

  TransferEnvironment env() {
    TransferEnvironment e;
    e.device = ctrl_.get();
    e.resampling = converter_.fn();
    e.downloadPath = download_.string();
    e.folderNames[0] = "A";
    e.folderNames[1] = "B";
    e.folderNames[2] = "C";
    e.folderNames[3] = "S";
    return e;
  }

  int transfer(int request, int folder) {
    CTransferEngine engine({RECORDER_KIND_WAV, request, folder, ""}, env());
    NullProgressSink sink;
    std::atomic<bool> cancel{false};
    int r = engine.run(sink, cancel);
    failed_ = engine.m_bFailed;
    return r;
  }

  std::vector<fs::path> filesUnder(const fs::path& dir) {
    std::vector<fs::path> out;
    for (auto& e : fs::recursive_directory_iterator(dir))
      if (e.is_regular_file()) out.push_back(fs::relative(e.path(), dir));
    std::sort(out.begin(), out.end());
    return out;
  }

  Listing expectedListing() const {
    Listing l;
    const int folderOf[] = {1, 1, 2, 4, 4};
    for (std::size_t i = 0; i < wav_.size(); ++i) l.folders[folderOf[i] - 1].push_back(wav_[i].data);
    return l;
  }

  // Folder A: a long recording (98 units) and one of exactly one block; B one; C none; S two.
  std::vector<WavRecording> wav_ = {
      {"A/001.raw", randomBytes(50000, 1), makeRecord(1, 0)},
      {"A/002.raw", randomBytes(512, 2), makeRecord(2, 2)},
      {"B/001.raw", randomBytes(3000, 3), makeRecord(1, 1)},
      {"S/001.raw", randomBytes(2000, 4), makeRecord(1, 0, 7, 12, 20, 1, 5)},
      {"S/002.raw", randomBytes(1500, 5), makeRecord(2, 2, 7, 12, 21, 1, 5)},
  };
  const char* wavFiles_[5] = {"FolderA/KQ_A0001.wav", "FolderA/KQ_A0002.wav", "FolderB/KQ_B0001.wav",
                              "Schedule/20080105/KQ_S0001.wav", "Schedule/20080105/KQ_S0002.wav"};
  text::ScriptedMessageBoxes boxes_;
  BoundConverter converter_;
  Testbed testbed_;
  fs::path dir_, content_, download_;
  std::shared_ptr<sim::WavRecorder> recorder_;
  std::unique_ptr<UsbfsDevice> usbfs_;
  std::unique_ptr<DevhostProcess> host_;
  std::unique_ptr<CDssDeviceCtrl> ctrl_;
  bool failed_ = false;
};

TEST_F(DevhostUsbfs, EveryRecordingReadsAsOnTheSimulatedRoadAndTransfersToTheSameWav) {
  Bkusb bk;
  ASSERT_TRUE(bk.ok());
  // The simulated road first: devhost's own bus with the same content folder.
  ASSERT_NO_FATAL_FAILURE(startDevhost({"--simulate-wav=" + content_.string()}));
  ASSERT_TRUE(waitForDevice(kTmx0, true));
  ASSERT_EQ(bk.connect(), RECUSB_OK);
  const Listing simulated = bk.readAll();
  EXPECT_EQ(bk.close(0), RECUSB_OK);
  EXPECT_EQ(host_->stop(), 0);
  ASSERT_TRUE(waitForDevice(kTmx0, false));
  ASSERT_EQ(simulated.failure, RECUSB_OK);
  ASSERT_TRUE(simulated == expectedListing());

  // The usbfs road.
  ASSERT_NO_FATAL_FAILURE(plug(2));
  ASSERT_NO_FATAL_FAILURE(startDevhost({"--usb"}));
  ASSERT_TRUE(host_->waitForLine("serving TMX0"));
  ASSERT_EQ(bk.connect(), RECUSB_OK);
  const Listing real = bk.readAll();
  EXPECT_EQ(real.failure, RECUSB_OK);
  EXPECT_TRUE(real == simulated) << "a recording read through usbfs differs from the simulated road";
  EXPECT_EQ(bk.close(0), RECUSB_OK);

  // The player's transfer engine writes the WAV files the simulated road writes.
  ASSERT_NO_FATAL_FAILURE(startController());
  ASSERT_EQ(transfer(kRequestAll, 1), kOpeDone);
  for (std::size_t i = 0; i < wav_.size(); ++i) {
    SCOPED_TRACE(wavFiles_[i]);
    auto ref = referenceWav(dir_ / "reference.wav", wav_[i].record, RECORDER_KIND_WAV, wav_[i].data, converter_.fn());
    ASSERT_FALSE(ref.empty());
    EXPECT_TRUE(readFileBytes(download_ / wavFiles_[i]) == ref);
  }
}

// The faults the driver exists to survive, as usbfs reports them.
TEST_F(DevhostUsbfs, StallSilenceAndDamagedUnitsThroughUsbfs) {
  Bkusb bk;
  ASSERT_TRUE(bk.ok());
  ASSERT_NO_FATAL_FAILURE(plug(2));
  std::mutex m;
  std::vector<std::string> fired;
  recorder_->setFaultObserver([&](const std::string& f) {
    std::lock_guard lock(m);
    fired.push_back(f);
  });
  ASSERT_NO_FATAL_FAILURE(startDevhost({"--usb"}));
  ASSERT_TRUE(host_->waitForLine("serving TMX0"));
  ASSERT_EQ(bk.connect(), RECUSB_OK);
  std::vector<std::uint8_t> data;

  // A stalled data pipe fails the read in hand; the pipe is reset and the next read works.
  sim::Faults stall;
  stall.stall[sim::kDataPipe] = 1;
  recorder_->setFaults(stall);
  EXPECT_NE(bk.readFile(1, 1, data), RECUSB_OK);
  // The driver's recovery thread resets the pipe after the request has failed; a read sent before
  // that would find the endpoint still halted, as a real one stays until its halt is cleared.
  base::waitFor([&] { return recorder_->pipeResets(sim::kDataPipe) != 0; }, base::kWaitLimit, 1ms);
  ASSERT_GE(recorder_->pipeResets(sim::kDataPipe), 1u);
  ASSERT_EQ(bk.readFile(1, 1, data), RECUSB_OK); // a halted endpoint would stall it again
  EXPECT_TRUE(data == wav_[0].data);

  // A status pipe that stays silent: the status read ends at its time-out, the pipe is aborted,
  // and the recorder answers the next request.
  sim::Faults silence;
  silence.silence[sim::kStatusPipe] = 1;
  recorder_->setFaults(silence);
  std::uint32_t files = 0;
  const auto begin = std::chrono::steady_clock::now();
  bk.count(2, &files); // may fail or succeed on a later status; it returns
  // The driver gives a pipe 3 s; the upper bound leaves a loaded machine room but fails a read
  // that waited out a second one.
  const auto waited = std::chrono::steady_clock::now() - begin;
  EXPECT_GE(waited, 2500ms) << "the silent status read ended before its time-out";
  EXPECT_LT(waited, 3000ms + 3000ms) << "the silent status read outlasted its time-out";
  {
    std::lock_guard lock(m);
    EXPECT_NE(std::find(fired.begin(), fired.end(), "silence 2"), fired.end());
  }
  files = 0;
  ASSERT_EQ(bk.count(2, &files), RECUSB_OK);
  EXPECT_EQ(files, 1u);

  // One flipped bit in a unit is corrected; two in one half fail the read; the next one works.
  sim::Faults one;
  one.flips = {{1, 300, 5}};
  recorder_->setFaults(one);
  ASSERT_EQ(bk.readFile(2, 1, data), RECUSB_OK);
  EXPECT_TRUE(data == wav_[2].data);
  sim::Faults two;
  two.flips = {{0, 102, 3}, {0, 103, 1}};
  recorder_->setFaults(two);
  EXPECT_NE(bk.readFile(4, 1, data), RECUSB_OK);
  ASSERT_EQ(bk.readFile(4, 1, data), RECUSB_OK);
  EXPECT_TRUE(data == wav_[3].data);
  EXPECT_EQ(bk.close(0), RECUSB_OK);
}

// Unplugged mid-transfer: the call in flight fails at once, the partial file goes, the device
// leaves the namespace; plugged in again, it works.
TEST_F(DevhostUsbfs, UnpluggedMidTransferThenPluggedInAgain) {
  ASSERT_NO_FATAL_FAILURE(plug(2));
  std::mutex m;
  std::condition_variable cv;
  bool unplugged = false;
  UsbfsDevice* device = usbfs_.get();
  recorder_->setUnplugRequest([&, device] {
    device->disconnect(); // at once, as the cable goes; the testbed learns it below
    std::lock_guard lock(m);
    unplugged = true;
    cv.notify_all();
  });
  sim::Faults faults;
  faults.unplugAfterUnits = 20; // of the 98 of A/001
  recorder_->setFaults(faults);
  ASSERT_NO_FATAL_FAILURE(startDevhost({"--usb"}));
  ASSERT_TRUE(host_->waitForLine("serving TMX0"));
  ASSERT_NO_FATAL_FAILURE(startController());

  EXPECT_EQ(transfer(kRequestA, 1), kOpeStopped);
  EXPECT_TRUE(failed_);
  {
    std::unique_lock lock(m);
    ASSERT_TRUE(cv.wait_for(lock, base::kWaitLimit, [&] { return unplugged; }));
  }
  EXPECT_TRUE(filesUnder(download_ / "FolderA").empty()) << filesUnder(download_ / "FolderA").front();
  usbfs_->unplug();
  ASSERT_TRUE(host_->waitForLine("withdrawn TMX0"));
  EXPECT_TRUE(waitForDevice(kTmx0, false));

  // Plugged in again, at a new address.
  ctrl_.reset();
  ASSERT_NO_FATAL_FAILURE(plug(3));
  ASSERT_TRUE(host_->waitForLine("serving TMX0"));
  ASSERT_NO_FATAL_FAILURE(startController());
  ASSERT_EQ(transfer(kRequestA, 1), kOpeDone);
  auto ref = referenceWav(dir_ / "reference.wav", wav_[0].record, RECORDER_KIND_WAV, wav_[0].data, converter_.fn());
  EXPECT_TRUE(readFileBytes(download_ / wavFiles_[0]) == ref);
}

// A device whose pipes are not the recorder's three is refused at attach, with a message.
TEST_F(DevhostUsbfs, ADeviceWithOtherPipesIsNotDriven) {
  ASSERT_NO_FATAL_FAILURE(plug(2, std::make_shared<OtherPipes>(sim::contentFromFolder(content_))));
  ASSERT_NO_FATAL_FAILURE(startDevhost({"--usb"}));
  ASSERT_TRUE(host_->waitForLine("not driven usb:"));
  EXPECT_FALSE(waitForDevice(kTmx0, true, 500ms));
  EXPECT_EQ(host_->stop(), 0);
  host_.reset();
  std::ifstream log(dir_ / "devhost.log");
  std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("not driven"), std::string::npos) << text;
  EXPECT_EQ(recorder_->pipeResets(0) + recorder_->pipeResets(1) + recorder_->pipeResets(2), 0u);
}

} // namespace
