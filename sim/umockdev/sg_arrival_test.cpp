// A storage recorder's arrival in the real programs: the detector program runs under the
// emulation, beside an emulated SCSI recorder. Mounting the recorder's volume makes the driver in
// the detector (through its watcher of the mount table) scan it over SG_IO and post its drive
// list; the detector asks the recorder's identity and starts its row's application, which gets
// the hand-over. Unmounting makes the recorder leave: mounted again, it arrives again. Each mount
// happens once: an arrival missed is a failure, not a reason to mount again.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>

#include "lookwell/core/app_rows.h"
#include "lookwell/core/testing/detector_harness.h"
#include "lookwell/core/testing/registry.h"
#include "platform/base/state_root.h"
#include "platform/base/wait_for.h"
#include "platform/keys/key.h"
#include "platform/os/process.h"
#include "platform/win/messages.h"
#include "platform/win/post_message.h"
#include "platform/win/window_directory.h"
#include "sim/umockdev/sg_testbed.h"

namespace quenbar::sim::umockdev {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

fs::path buildProgram(const char* name) {
  std::error_code ec;
  return fs::read_symlink("/proc/self/exe", ec).parent_path().parent_path() / "bin" / name;
}

int linesStartingWith(const fs::path& file, const std::string& start) {
  std::ifstream in(file);
  int n = 0;
  for (std::string line; std::getline(in, line);) n += line.rfind(start, 0) == 0;
  return n;
}

int linesEqualTo(const fs::path& file, const std::string& wanted) {
  std::ifstream in(file);
  int n = 0;
  for (std::string line; std::getline(in, line);) n += line == wanted;
  return n;
}

using base::waitFor;

// The drives the detector's driver holds a recorder on, by its cache of drive handles.
int recorderDrivesCached() {
  int n = 0;
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    keys::Key key;
    std::uint32_t handle = 0;
    if (keys::openKey(keys::Hive::CurrentUser, std::string("Software\\Quenbar\\Lookwell\\Zel\\Drive") + letter,
                      keys::Access::Read, key) == keys::kErrorSuccess &&
        key.readDword("DeviceHandle", handle) == keys::kErrorSuccess && handle != 0)
      ++n;
  }
  return n;
}

struct RunningDetector {
  std::optional<os::Process> process;
  ~RunningDetector() {
    if (process && !process->finished()) {
      process->kill();
      process->wait(10s);
    }
  }
};

TEST(RecorderArrival, MountingTheVolumeStartsTheRowsApplicationAndUnmountingMakesTheRecorderLeave) {
  if (!Testbed::active()) GTEST_SKIP() << "not under umockdev-wrapper: no emulated devices";
  if (!privateMountProblem().empty()) GTEST_SKIP() << privateMountProblem();
  ASSERT_TRUE(fs::exists(buildProgram("lookwell")));

  SgTestbed bed;
  StorageRecorderSettings settings;
  settings.identification = "QUENBAR DVR";
  ScsiLun recorder;
  recorder.recorder = std::make_shared<StorageRecorder>(settings);
  const std::string recorderNode = bed.addLun(recorder);
  // A plain stick is there from the start: the detector's first scan asks it, and it is no recorder.
  ScsiLun stick;
  stick.host = 7;
  stick.disk = "sdc";
  stick.diskMinor = 32;
  stick.sg = "sg2";
  stick.sgMinor = 2;
  const std::string stickNode = bed.addLun(stick);
  const fs::path volumes = base::lastingDir() / "volumes";
  Volume plain(stickNode, (volumes / "sdc").string());
  ASSERT_TRUE(plain.mounted()) << plain.problem();

  // The dictation program of the storage recorders' row, as the simulated application.
  const fs::path programs = base::lastingDir() / "PendrelB";
  lookwell::testing::installOutsideApp(programs, "Quillpane.exe");
  lookwell::testing::setMachineString(lookwell::kKeyPendrelB, "Path", programs.string());
  const fs::path log = base::lastingDir() / "dictation.log";
  setenv("QUENBAR_SIM_APP_LOG", log.c_str(), 1);
  setenv("QUENBAR_SIM_APP_SECONDS", "30", 1); // the test ends it
  setenv("QT_QPA_PLATFORM", "offscreen", 1);

  RunningDetector detector;
  detector.process = os::startProcess(buildProgram("lookwell"), {});
  ASSERT_TRUE(detector.process);
  // Every drive scan of the detector's driver asks the stick once.
  const auto stickScans = [&] {
    int n = 0;
    for (const SgCall& c : bed.calls()) n += c.node == "/dev/sg2" && c.cdb[0] == 0x12;
    return n;
  };
  const auto closeDictationProgram = [] {
    for (const win::WindowInfo& w : win::findWindowsByClass("Dictation"))
      win::postMessage(w.handle, win::WM_CLOSE, 0, 0);
  };
  const auto asked = [&](const std::string& node) {
    for (const SgCall& c : bed.calls())
      if (c.node == node && c.cdb[0] == 0x12) return true;
    return false;
  };
  // The first scan of the detector's driver has asked the stick.
  ASSERT_TRUE(waitFor([&] { return asked("/dev/sg2"); })) << "the detector's driver never scanned";
  EXPECT_FALSE(asked("/dev/sg1"));

  // Mounted once, the recorder arrives: the first mount must be seen, however soon after the
  // first scan it comes.
  std::unique_ptr<Volume> volume;
  const auto mount = [&](int starts) {
    volume = std::make_unique<Volume>(recorderNode, (volumes / "sdb").string());
    if (!volume->mounted()) return false;
    return waitFor([&] { return linesStartingWith(log, "start Quillpane.exe") >= starts; });
  };
  ASSERT_TRUE(mount(1)) << "the row's application was not started";
  // The row's command line: the program alone (no automatic download is set up).
  EXPECT_EQ(linesEqualTo(log, "start Quillpane.exe"), 1);
  ASSERT_TRUE(waitFor([&] { return linesStartingWith(log, "handover 256 ") == 1; })) << "no hand-over";
  // The detector asked the recorder who it is: identification and identity block, over its node.
  EXPECT_TRUE(asked("/dev/sg1"));
  bool identity = false;
  for (const SgCall& c : bed.calls())
    identity = identity || (c.node == "/dev/sg1" && c.cdb[0] == 0xE0 && c.cdb[1] == 0x07);
  EXPECT_TRUE(identity);
  // The program ends. The detector handles its release twice, the second time when the release's
  // repost falls due (1.2 s on), and each time forgets a pending hand-over and asks its driver to
  // refresh: a recorder that arrives before the second is done may lose its hand-over. Each
  // handling gets a scan of all drives of its own: a refresh the driver refuses as busy, while the
  // previous scan still runs, is asked again until it is taken, so the second handling shows as
  // the stick's second rescan.
  const int scans = stickScans();
  closeDictationProgram();
  ASSERT_TRUE(waitFor([&] { return linesStartingWith(log, "released") == 1; }));
  ASSERT_TRUE(waitFor(
      "the release handled twice", [&] { return stickScans() >= scans + 2; },
      [&] { return std::to_string(stickScans() - scans) + " rescans"; }));
  // A rescan clears the drives' cached handles while it asks them and writes them back after: the
  // recorder is cached again once the last one is over, so its going below is its own.
  ASSERT_TRUE(waitFor([] { return recorderDrivesCached() == 1; })) << "the rescan did not end";

  // Unmounted, the recorder leaves: mounted again, it is a new arrival.
  volume.reset();
  ASSERT_TRUE(waitFor([] { return recorderDrivesCached() == 0; })) << "the recorder did not leave";
  ASSERT_TRUE(mount(2)) << "the recorder mounted again was not a new arrival";
  ASSERT_TRUE(waitFor([&] { return linesStartingWith(log, "handover 256 ") == 2; }));
  EXPECT_EQ(linesEqualTo(log, "start Quillpane.exe"), 2);
  closeDictationProgram();
  EXPECT_TRUE(waitFor([&] { return linesStartingWith(log, "released") == 2; }));

  // The detector still shows the box that says the maker's PHX library is missing (that row's
  // family is not part of this build): its quit ends it all the same.
  ::kill(detector.process->pid(), SIGTERM);
  EXPECT_EQ(detector.process->wait(10s), 0) << "the detector did not end by its quit";
}

} // namespace
} // namespace quenbar::sim::umockdev
