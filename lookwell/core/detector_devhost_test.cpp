// The detector against devhost and the real access libraries: the WAV and DSS family watchers poll
// BKUSB and KQ70USB over the device namespace under their session mutexes, and a recorder plugged
// in starts the player's row, whose program announces itself and receives the hand-over.
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>

#include "lookwell/core/app_rows.h"
#include "lookwell/core/recorder_watcher.h"
#include "lookwell/core/testing/detector_harness.h"
#include "lookwell/core/testing/registry.h"
#include "platform/base/state_root.h"
#include "proto/detector_messages.h"
#include "proto/shared_names.h"
#include "sim/devhost_testing/tmx_client.h"

namespace quenbar::lookwell {
namespace {

using namespace testing;
namespace fs = std::filesystem;
using devhost::testing::DevhostProcess;

std::vector<std::string> readLines(const fs::path& file) {
  std::vector<std::string> lines;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool hasLine(const fs::path& file, const std::string& line) {
  for (const std::string& l : readLines(file))
    if (l == line) return true;
  return false;
}

TEST(DetectorDevhost, WatchersSeeBothFamiliesAndKeepOffAFamilyThePlayerHolds) {
  DevhostProcess host({"--simulate-default", "--no-speech", "--log=" + (base::lastingDir() / "devhost.log").string()});
  ASSERT_TRUE(host.waitUntilServing({"\\\\.\\TMX0", "\\\\.\\PH50"}));
  BKPCWatcher wav;
  KQ70Watcher dss;
  ASSERT_TRUE(wav.IsBound());
  ASSERT_TRUE(dss.IsBound());
  WatcherState wavState, dssState;
  {
    // The player's guards for its whole run: only the WAV family's name is the detector's too.
    sync::NamedMutex bkpc = sync::NamedMutex::create("Global\\QUENBAR-TREMMICK-BKPC", false);
    sync::NamedMutex kq70 = sync::NamedMutex::create("Global\\QUENBAR-TREMMICK-KQ70", false);
    EXPECT_EQ(wav.Poll(wavState), WATCH_NONE);
    EXPECT_EQ(wavState.connected, 0u);
    EXPECT_EQ(dss.Poll(dssState), WATCH_ARRIVED);
  }
  EXPECT_EQ(wav.Poll(wavState), WATCH_ARRIVED);
  EXPECT_EQ(wavState.deviceCount, 1u);
  EXPECT_EQ(wav.Poll(wavState), WATCH_NONE);

  host.signal(SIGUSR1); // a second WAV recorder: no arrival
  ASSERT_TRUE(host.waitForLine("serving"));
  EXPECT_EQ(wav.Poll(wavState), WATCH_NONE);
  EXPECT_EQ(wavState.deviceCount, 2u);
  host.signal(SIGUSR2);
  ASSERT_TRUE(host.waitForLine("withdrawn"));
  EXPECT_NE(wav.Poll(wavState), WATCH_REMOVED); // one is still there
  host.signal(SIGUSR2);
  ASSERT_TRUE(host.waitForLine("withdrawn"));
  EXPECT_EQ(wav.Poll(wavState), WATCH_REMOVED);
  EXPECT_EQ(wavState.connected, 0u);
  EXPECT_EQ(host.stop(), 0);
}

TEST(DetectorDevhost, APluggedRecorderStartsThePlayerWhichGetsTheHandOver) {
  fs::path programs = base::lastingDir() / "Program Files" / "Vossdel";
  installOutsideApp(programs, "VSL.exe");
  setMachineString(kKeyPlayer, "Path", programs.string());
  setMachineDword(kKeyPlayerLanguages, "Language", 0);
  setUserDword("Software\\Quenbar\\Vossdel\\Download", "Auto", 1);
  fs::path log = base::lastingDir() / "player.log";
  setenv("QUENBAR_SIM_APP_LOG", log.c_str(), 1);
  setenv("QUENBAR_SIM_APP_SECONDS", "3", 1);

  DevhostProcess host({"--no-speech", "--log=" + (base::lastingDir() / "devhost.log").string()});
  ASSERT_TRUE(host.waitForLine("ready"));
  DetectorHarness detector;
  RegisterInstalledApps(detector.app);
  ASSERT_EQ(detector.app.m_nAutoRunPlayer, 1);
  detector.devices->Init(detector.app.m_nInstalledApps, detector.Window());
  ASSERT_NE(detector.devices->WatcherBKPC(), nullptr);

  host.signal(SIGUSR1);
  ASSERT_TRUE(detector.pumpUntil([&] { return hasLine(log, "auto-transfer"); }))
      << "player log: " << readLines(log).size() << " lines";
  std::vector<std::string> lines = readLines(log);
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0], "start VSL.exe"); // no arguments
  EXPECT_EQ(lines[1], "handover " + std::to_string(WATCH_ARRIVED | FAMILY_BKPC) + " 0");
  EXPECT_EQ(detector.devices->PendingHandOverCode(), 0u);

  // The player ends and announces its release; the detector refreshes its running bits.
  EXPECT_TRUE(detector.pumpUntil([&] { return hasLine(log, "released"); }));
  EXPECT_TRUE(detector.pumpUntil([&] { return detector.devices->RunningApps() == 0; }));
  EXPECT_EQ(host.stop(), 0);
}

} // namespace
} // namespace quenbar::lookwell
