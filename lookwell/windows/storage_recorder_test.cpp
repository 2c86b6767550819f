// Storage-class recorders through the real command layer: the detector (application and frame,
// offscreen) binds ZelAPI by name, whose recorder driver reaches simulated recorders through the
// storage service; a recorder on a new drive is handed to the dictation program (the simulated
// application), while the recorders of the first drive list start nothing; the program handed a
// recorder receives its buttons. And the drive list, whose parameter is an address, is refused
// from another process.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>

#include <QLabel>

#include "lookwell/core/app_rows.h"
#include "lookwell/core/testing/detector_harness.h"
#include "lookwell/core/testing/registry.h"
#include "lookwell/core/zel_api_sink.h"
#include "lookwell/windows/detector_dialogs.h"
#include "lookwell/windows/detector_ids.h"
#include "lookwell/windows/dialog_runner.h"
#include "lookwell/windows/lookwell_app.h"
#include "lookwell/windows/main_frame.h"
#include "platform/base/state_root.h"
#include "platform/os/process.h"
#include "platform/qt/qt_test_app.h"
#include "platform/text/message_box.h"
#include "platform/win/messages.h"
#include "platform/win/post_message.h"
#include "platform/win/window_directory.h"
#include "proto/storage_recorder.h"
#include "proto/storage_service.h"
#include "sim/storage_recorder/drive_fixture.h"
#include "sim/storage_service/storage_service.h"

namespace quenbar::lookwell {
namespace {

namespace fs = std::filesystem;
using qt::testing::processEventsUntil;

bool logHas(const fs::path& file, const std::string& wanted) {
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);)
    if (line == wanted) return true;
  return false;
}

fs::path drivesFolder() {
  fs::path folder = base::lastingDir() / "drives";
  fs::create_directories(folder);
  return folder;
}

class StorageRecorders : public ::testing::Test {
protected:
  void SetUp() override {
    qt::testing::testApp();
    // G holds a recorder from the start; E is an ordinary drive until a recorder appears behind it
    // (the storage library's drive check goes by the answer of the last drive, so that is G).
    fs::path e = fixture.addDrive('E', nullptr, false);
    fs::path g = fixture.addDrive('G', nullptr, true);
    // The storage library in the driver finds the drives and the service through the environment.
    setenv("QUENBAR_DRIVE_MAP", ("E=" + e.string() + ";G=" + g.string()).c_str(), 1);
    setenv("QUENBAR_KESTROM_ROAD", "service", 1);
    service.setRecorder('G', std::make_shared<sim::StorageRecorder>());
    ASSERT_TRUE(service.start(sim::serviceSocketPath()));

    fs::path programs = base::lastingDir() / "PendrelB";
    testing::installOutsideApp(programs, "Quillpane.exe");
    testing::setMachineString(kKeyPendrelB, "Path", programs.string());
    fs::remove(log); // the tests of one run share the folder
    setenv("QUENBAR_SIM_APP_LOG", log.c_str(), 1);

    std::uint32_t error = 0;
    sink = ZelApiSink::Load(&error);
    ASSERT_NE(sink, nullptr) << "ZelAPI did not load: " << error;
    AppOptions options;
    options.startupFolders = StartupFolders{base::lastingDir() / "user", base::lastingDir() / "all"};
    options.commandLayer = sink.get();
    app = std::make_unique<CLookwellApp>(std::move(options));
    ASSERT_TRUE(app->InitInstance(std::vector<std::string>{}));
  }

  // Ends the dictation program as its user would, once it has what the test looks at, and waits
  // until the detector has handled its release.
  void closeDictationProgram() {
    for (const win::WindowInfo& w : win::findWindowsByClass("Dictation"))
      win::postMessage(w.handle, win::WM_CLOSE, 0, 0);
    const FrameMessages& messages = app->mainFrame()->messages();
    ASSERT_TRUE(processEventsUntil([&] { return logHas(log, "released") && messages.m_bRepostPending == 1; }));
  }

  // The detector handles a release once more when its repost falls due (1.2 s on), and after each
  // the next drive list counts as the first: a recorder that arrives before the repost's list has
  // been read passes as one that was there all along. Waits until it has been read.
  void waitForTheReleasesRepost() {
    const FrameMessages& messages = app->mainFrame()->messages();
    ASSERT_TRUE(processEventsUntil(
        [&] { return messages.m_bRepostPending == 0 && app->storageDrives()->m_bInitialDriveList == 0; }));
  }

  void TearDown() override {
    if (app) app->ExitInstance(); // closes the command layer's device
    app.reset();
    service.stop();
  }

  fs::path log = base::lastingDir() / "dictation.log";
  sim::DriveFixture fixture{drivesFolder()};
  sim::StorageService service;
  ScriptedDialogs dialogs;
  ScopedDialogRunner runner{&dialogs};
  text::ScriptedMessageBoxes boxes;
  text::ScopedMessageBoxRunner boxRunner{&boxes};
  std::unique_ptr<ZelApiSink> sink;
  std::unique_ptr<CLookwellApp> app;
};

TEST_F(StorageRecorders, ARecorderOnANewDriveIsHandedToTheDictationProgram) {
  StorageDrives& drives = *app->storageDrives();
  ASSERT_NE(app->commandLayer()->DeviceId(), 0) << "the command layer's device did not open";
  // The first list: G is recorded, nothing is started for it.
  ASSERT_TRUE(processEventsUntil([&] { return drives.m_bInitialDriveList == 0; }));
  EXPECT_EQ(drives.m_driveTable[7], 7u);
  EXPECT_FALSE(fs::exists(log));

  // A recorder appears behind E; the driver's rescan posts the list with it.
  service.setRecorder('E', std::make_shared<sim::StorageRecorder>());
  EXPECT_EQ(app->commandLayer()->Refresh(kMciWait), 0);
  ASSERT_TRUE(processEventsUntil([&] { return logHas(log, "handover 256 5"); }))
      << "the dictation program got no hand-over";
  EXPECT_TRUE(logHas(log, "start Quillpane.exe"));
  EXPECT_EQ(drives.m_driveTable[5], 5u);
  EXPECT_STREQ(app->devices()->m_drives[4].modelName, "PH-7100") << "the model read from the recorder";
  EXPECT_EQ(app->devices()->PendingHandOverCode(), 0u) << "answered once, then no longer pending";
  closeDictationProgram();
}

// The buttons of a recorder go to the program that enables them, never to the detector: the
// detector hands the recorder to the dictation program, which as a client of the command layer in
// its own process enables the recorder's buttons and receives each press and release.
TEST_F(StorageRecorders, TheDictationProgramHandedTheRecorderReceivesItsButtons) {
  StorageDrives& drives = *app->storageDrives();
  ASSERT_TRUE(processEventsUntil([&] { return drives.m_bInitialDriveList == 0; }));
  setenv("QUENBAR_SIM_APP_BUTTONS", "1", 1);
  auto recorder = std::make_shared<sim::StorageRecorder>();
  recorder->scriptButtons({{0, 0, 0, 0, 0, 0, 0, 0}, {0x01, 0, 0, 0, 0, 0, 0, 0}, {0x02, 0, 0x01, 0, 0, 0, 0, 0}});
  service.setRecorder('E', recorder);
  EXPECT_EQ(app->commandLayer()->Refresh(kMciWait), 0);
  ASSERT_TRUE(processEventsUntil([&] { return logHas(log, "handover 256 5"); }));
  ASSERT_TRUE(processEventsUntil([&] { return logHas(log, "buttons 0"); })) << "buttonenable failed";
  // Releases before presses, each with the poll as its source (lParam 1).
  ASSERT_TRUE(processEventsUntil([&] { return logHas(log, "button 16 1 1"); })) << "the buttons did not arrive";
  std::vector<std::string> buttons;
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);)
    if (line.rfind("button ", 0) == 0) buttons.push_back(line);
  EXPECT_EQ(buttons, (std::vector<std::string>{"button 0 1 1", "button 0 2 1", "button 1 1 1", "button 16 1 1"}));
  // Closed, the program closes its command layer and ends.
  closeDictationProgram();
  unsetenv("QUENBAR_SIM_APP_BUTTONS");
}

// A recorder whose RMEN object holds `at23` at byte 23 and `at30` at byte 30, written into its
// configuration block as the recorder keeps it.
std::shared_ptr<sim::StorageRecorder> recorderWithRmen(std::uint8_t at23, std::uint8_t at30) {
  sim::StorageRecorderSettings settings;
  settings.model = "PH-6400";
  auto recorder = std::make_shared<sim::StorageRecorder>(settings);
  std::vector<std::uint8_t> zel = recorder->zel();
  const std::string tag = recorder->bigEndian() ? "RMEN" : "NEMR";
  auto found = std::search(zel.begin(), zel.end(), tag.begin(), tag.end());
  if (found == zel.end()) return nullptr;
  const std::size_t at = static_cast<std::size_t>(found - zel.begin());
  zel[at + 23] = at23;
  zel[at + 30] = at30;
  const auto n = static_cast<std::uint16_t>(zel.size());
  const std::array<std::uint8_t, 6> cdb{proto::kCdbWrite, proto::kSubZel, std::uint8_t(n >> 8), std::uint8_t(n), 0, 0};
  if (!recorder->execute(cdb, sim::CdbDirection::Out, zel).good) return nullptr;
  return recorder;
}

// "Startup Confirm" on: a generic recorder is confirmed first unless its RMEN object exempts it
// (byte 23 set, or byte 30 0xFA); the objects come from the whole configuration block the driver
// reads from the recorder. The confirmation names the model the recorder reports.
TEST_F(StorageRecorders, TheStartConfirmationFollowsTheRecordersRmenObject) {
  struct Case {
    std::uint8_t at23, at30;
    bool confirmed;
  };
  const Case cases[] = {{0, 0x00, true}, {1, 0x00, false}, {0, 0xFA, false}};
  StorageDrives& drives = *app->storageDrives();
  ASSERT_TRUE(processEventsUntil([&] { return drives.m_bInitialDriveList == 0; }));
  testing::setUserDword(testing::rowKey(kRowPH6100), "Startup Confirm", 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "RMEN byte 23 " << int(c.at23) << ", byte 30 " << int(c.at30));
    fs::remove(log);
    dialogs.dialogs.clear();
    QString shown;
    if (c.confirmed) {
      dialogs.queue([&](QDialog& dialog) {
        if (auto* label = dialog.findChild<QLabel*>(ControlName(IDC_CONFIRM_MODEL))) shown = label->text();
        return kDialogOk;
      });
    }
    std::shared_ptr<sim::StorageRecorder> recorder = recorderWithRmen(c.at23, c.at30);
    ASSERT_NE(recorder, nullptr);
    service.setRecorder('E', recorder);
    EXPECT_EQ(app->commandLayer()->Refresh(kMciWait), 0);
    ASSERT_TRUE(processEventsUntil([&] { return logHas(log, "handover 256 5"); }));
    EXPECT_EQ(app->devices()->m_drives[4].rmen[23], c.at23) << "the RMEN object read from the recorder";
    EXPECT_EQ(app->devices()->m_drives[4].rmen[30], c.at30);
    const bool asked = std::find(dialogs.dialogs.begin(), dialogs.dialogs.end(),
                                 ControlName(IDD_START_CONFIRM).toStdString()) != dialogs.dialogs.end();
    EXPECT_EQ(asked, c.confirmed);
    if (c.confirmed) {
      EXPECT_EQ(shown.toStdString(), "PH-6400が接続されました。");
    }
    closeDictationProgram();
    // The recorder leaves, so the next one arrives as new.
    service.removeRecorder('E');
    EXPECT_EQ(app->commandLayer()->Refresh(kMciWait), 0);
    ASSERT_TRUE(processEventsUntil([&] { return drives.m_driveTable[5] == 0; }));
    waitForTheReleasesRepost();
  }
}

// The repost of a release asks for a refresh while the release's own refresh still reads the
// recorders (its list already taken): that refresh is not lost, so the list after the repost comes
// and a recorder plugged in afterwards is handed over, not taken for one that was there all along.
TEST_F(StorageRecorders, ARecorderPluggedInAfterAReleaseWhoseRefreshesMetIsHandedOver) {
  StorageDrives& drives = *app->storageDrives();
  ASSERT_TRUE(processEventsUntil([&] { return drives.m_bInitialDriveList == 0; }));
  service.setRecorder('E', std::make_shared<sim::StorageRecorder>());
  EXPECT_EQ(app->commandLayer()->Refresh(kMciWait), 0);
  ASSERT_TRUE(processEventsUntil([&] { return logHas(log, "handover 256 5"); }));
  service.removeRecorder('E'); // pulled out while the program has it

  // The release's refresh is held in its first serial number read until the repost is handled.
  std::atomic<bool> held{false};
  std::promise<void> letGo;
  std::shared_future<void> released = letGo.get_future().share();
  service.onCommand([&held, released](std::uint32_t code) {
    if (code == proto::RT5SVC_GET_SERIAL_ID && !held.exchange(true))
      released.wait_for(std::chrono::seconds(20)); // bounded, so a failing test still ends
  });
  closeDictationProgram();
  ASSERT_TRUE(processEventsUntil([&] { return held.load(); })) << "the release's refresh read no serial number";
  const FrameMessages& messages = app->mainFrame()->messages();
  ASSERT_TRUE(processEventsUntil([&] { return messages.m_bRepostPending == 0; })) << "the repost was not handled";
  letGo.set_value();
  waitForTheReleasesRepost();
  service.onCommand(nullptr);
  EXPECT_EQ(drives.m_driveTable[5], 0u);

  fs::remove(log);
  service.setRecorder('E', std::make_shared<sim::StorageRecorder>());
  EXPECT_EQ(app->commandLayer()->Refresh(kMciWait), 0);
  EXPECT_TRUE(processEventsUntil([&] { return logHas(log, "handover 256 5"); }))
      << "the recorder plugged in again was no arrival";
  closeDictationProgram();
}

TEST_F(StorageRecorders, ADriveListPostedByAnotherProcessIsDroppedUnread) {
  StorageDrives& drives = *app->storageDrives();
  ASSERT_TRUE(processEventsUntil([&] { return drives.m_bInitialDriveList == 0; }));
  const DriveTable before = drives.m_driveTable;
  // An address of nothing in this process: read, it would crash the detector.
  auto poster = os::startProcess(testing::outsideAppProgram(), {"post-detector", "1625", "1", "4096"});
  ASSERT_TRUE(poster);
  ASSERT_EQ(poster->wait(std::chrono::seconds(10)), 0);
  processEventsUntil([] { return false; }, 300);
  EXPECT_EQ(drives.m_driveTable, before);
  EXPECT_FALSE(fs::exists(log));
}

} // namespace
} // namespace quenbar::lookwell
