// A storage-class recorder handed to the dictation program: the command layer (a fake, until the
// real one is bound) reports a new recorder drive, the detector reads its identity, starts the
// dictation row's program (the simulated application) and answers its ready message with the
// recorder's hand-over code and device handle. And an updater of another process blocking the
// dictation launches.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <thread>

#include "lookwell/core/app_rows.h"
#include "lookwell/core/command_layer_client.h"
#include "lookwell/core/testing/detector_harness.h"
#include "lookwell/core/testing/recording_starter.h"
#include "lookwell/core/testing/registry.h"
#include "platform/base/state_root.h"
#include "platform/base/wait_for.h"

namespace quenbar::lookwell {
namespace {

using namespace testing;
namespace fs = std::filesystem;

class IdentityOnlyZel final : public ZelCommandSink {
public:
  std::uint32_t zelSendCommand(std::uint16_t, std::uint32_t message, std::uint32_t, void* params) override {
    if (message == MCI_OPEN) static_cast<OpenParms*>(params)->deviceId = 1;
    if (message == MCI_DVR_GETRIO)
      std::memcpy(static_cast<std::uint8_t*>(static_cast<GetRioParms*>(params)->buffer) + 12, "PH-7100 ", 8);
    return 0;
  }
};

bool logHas(const fs::path& file, const std::string& wanted) {
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);)
    if (line == wanted) return true;
  return false;
}

TEST(StorageHandOver, ANewStorageRecorderReachesTheDictationProgram) {
  fs::path programs = base::lastingDir() / "PendrelB";
  installOutsideApp(programs, "Quillpane.exe");
  setMachineString(kKeyPendrelB, "Path", programs.string());
  fs::path log = base::lastingDir() / "dictation.log";
  setenv("QUENBAR_SIM_APP_LOG", log.c_str(), 1);
  setenv("QUENBAR_SIM_APP_SECONDS", "2", 1);

  DetectorHarness detector;
  RegisterInstalledApps(detector.app);
  ASSERT_EQ(detector.app.m_nAutoRunSingleEdition, 1);
  IdentityOnlyZel zel;
  CommandLayerClient client(&zel);
  client.Open(detector.Window());
  StorageDrives drives(client, *detector.devices, detector.flags);
  drives.OnConnectedDevices(0, DriveTable{}); // the first list: nothing starts

  DriveTable table{};
  table[5] = 0x0005; // drive E, generic kind
  drives.OnConnectedDevices(1, table);
  ASSERT_TRUE(detector.pumpUntil([&] { return logHas(log, "handover 256 5"); }));
  EXPECT_TRUE(logHas(log, "start Quillpane.exe"));
  EXPECT_EQ(std::string(detector.devices->m_drives[4].modelName), "PH-7100 ");
  detector.pumpUntil([&] { return logHas(log, "released"); });
}

TEST(Updaters, AnUpdaterRunningInAnotherProcessBlocksTheDictationLaunches) {
  setUserString(rowKey(kRowPH5), "PATH", "/opt/c/Quillpane.exe");
  auto starter = std::make_shared<RecordingStarter>();
  DetectorServices services;
  services.starter = starter;
  services.os = OsCode{1281, 1281};
  DetectorHarness detector(services);
  std::optional<os::Process> updater = os::startProcess(outsideAppProgram(), {"hold-mutex", "CDUPDATE", "20"});
  ASSERT_TRUE(updater);
  ASSERT_TRUE(base::waitFor("the updater holding its mutex", [] { return sync::NamedMutex::exists("CDUPDATE"); }));
  EXPECT_FALSE(detector.devices->LaunchPH5Row());
  updater->kill();
  updater->wait();
  EXPECT_FALSE(sync::NamedMutex::exists("CDUPDATE")); // a dead holder leaves no name behind
  EXPECT_TRUE(detector.devices->LaunchPH5Row());
  EXPECT_EQ(starter->started().size(), 1u);
}

} // namespace
} // namespace quenbar::lookwell
