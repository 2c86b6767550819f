// The detector's application and hidden frame on the offscreen platform: start-up (single
// instance, the install mark while resident), the frame found by class and title, the tray
// icon's menu and clicks, the commands' single dialogs, closing that only hides, quitting, the
// hand-over answered to a program's window, and device changes ignored while the console is away.
#include "lookwell/windows/main_frame.h"

#include <gtest/gtest.h>

#include <QDesktopServices>
#include <QDialog>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextBrowser>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "lookwell/core/app_rows.h"
#include "lookwell/core/testing/fake_library.h"
#include "lookwell/core/testing/registry.h"
#include "lookwell/windows/detector_ids.h"
#include "lookwell/windows/dialog_runner.h"
#include "lookwell/windows/lookwell_app.h"
#include "platform/os/session_events.h"
#include "platform/os/special_folders.h"
#include "platform/qt/qt_test_app.h"
#include "platform/text/message_box.h"
#include "platform/win/messages.h"
#include "platform/win/post_message.h"
#include "platform/win/window_directory.h"
#include "proto/detector_messages.h"

#if QUENBAR_TEST_LOGIND
#include "platform/os/testing/fake_login.h"
#endif

namespace quenbar::lookwell {
namespace {

namespace fs = std::filesystem;
using qt::testing::processEventsUntil;

// A program's top-level window that records what it is sent.
class ProgramWindow : public qt::MessageWindow<QWidget> {
public:
  // The title is set to the class name so the window can be told apart when windows are listed.
  explicit ProgramWindow(std::string_view className) : qt::MessageWindow<QWidget>(className) {
    setWindowTitle(QString::fromUtf8(className.data(), qsizetype(className.size())));
  }
  std::intptr_t onMessage(std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam) override {
    // Every message is recorded in arrival order and answered with 0.
    received.push_back({msg, wParam, lParam});
    return 0;
  }
  struct Received {
    std::uint32_t msg;
    std::uintptr_t wParam;
    std::intptr_t lParam;
  };
  std::vector<Received> received;
};

class DetectorTest : public ::testing::Test {
protected:
  void SetUp() override {
    qt::testing::testApp();
    // The test's startup folders live under QUENBAR_ROOT, which must be set in the environment.
    startup = fs::path(std::getenv("QUENBAR_ROOT")) / "startup";
    fs::create_directories(startup / "user");
    fs::create_directories(startup / "all");
  }

  AppOptions options() {
    AppOptions o;
    // Points both obsolete-shortcut folders into the test tree, so no real startup folder is
    // touched.
    o.startupFolders = StartupFolders{startup / "user", startup / "all"};
    return o;
  }

  // Starts a detector with `args`; false when it ended at once.
  bool start(std::vector<std::string> args = {}) {
    // Each start replaces the previous application object; TearDown ends whichever one is left.
    app = std::make_unique<CLookwellApp>(options());
    return app->InitInstance(args);
  }

  void tray(std::intptr_t mouse, std::uintptr_t id = 2) {
    // Posts what the tray icon would send: the icon id (2 is the detector's own) in wParam and the
    // mouse message in lParam.
    win::postMessage(app->mainFrame()->hwnd(), win::WM_USER, id, mouse);
  }

  void TearDown() override {
    // ExitInstance runs only when a test created an application, and before the object is
    // destroyed.
    if (app) app->ExitInstance();
    app.reset();
  }

  fs::path startup;
  ScriptedDialogs dialogs;
  // Dialogs and menus go through the scripted runner, which answers them in queue order and
  // records their ids.
  ScopedDialogRunner runner{&dialogs};
  // The watchers report recorder libraries this build may lack.
  text::ScriptedMessageBoxes boxes;
  text::ScopedMessageBoxRunner boxRunner{&boxes};
  std::unique_ptr<CLookwellApp> app;
};

TEST_F(DetectorTest, StartsHiddenAndIsFoundByClassAndTitleWithItsTrayIcon) {
  ASSERT_TRUE(start());
  CMainFrame* frame = app->mainFrame();
  ASSERT_NE(frame, nullptr);
  EXPECT_FALSE(frame->isVisible());
  auto found = win::findWindowsByClass(kFrameClass);
  // Exactly one window of the frame's class may exist, so the handle found is this frame's.
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].handle, frame->hwnd());
  EXPECT_EQ(found[0].title, "Lookwell");
  EXPECT_TRUE(frame->trayIcon().visible());
  // The tray tooltip is not the window title: "Lookwell3" against "Lookwell".
  EXPECT_EQ(frame->trayIcon().tooltip(), "Lookwell3");
  EXPECT_NE(frame->findChild<QPlainTextEdit*>(ControlName(IDW_LOG)), nullptr);
}

TEST_F(DetectorTest, ASecondDetectorEndsButTheInstallMarkIsWrittenWhileOneIsResident) {
  ASSERT_TRUE(start());
  EXPECT_TRUE(app->holdsInstanceMutex());

  CLookwellApp second(options());
  // While the first detector holds the instance mutex, a second one ends at once without building
  // a frame.
  EXPECT_FALSE(second.InitInstance(std::vector<std::string>{}));
  EXPECT_EQ(second.mainFrame(), nullptr);

  // With this path set, the "/dss" run writes DSSInstall = 1 even though it stops right away.
  lookwell::testing::setMachineString("SOFTWARE\\QUENBAR\\PendrelC\\Dictation Module\\Directories", "Path", "/opt/c");
  CLookwellApp mark(options());
  EXPECT_FALSE(mark.InitInstance(std::vector<std::string>{"/dss"}));
  mark.ExitInstance();
  EXPECT_EQ(lookwell::testing::userDword("SOFTWARE\\QUENBAR\\Lookwell", "DSSInstall"), 1u);
  EXPECT_EQ(win::findWindowsByClass(kFrameClass).size(), 1u) << "the mark's own frame is gone again";
}

TEST_F(DetectorTest, ObsoleteShortcutsAreRemovedFromTheAllUsersFolder) {
  std::ofstream(startup / "all" / "Lookwell 2.lnk") << "x";
  std::ofstream(startup / "user" / "Lookwell.lnk") << "x";
  ASSERT_TRUE(start());
  EXPECT_FALSE(fs::exists(startup / "all" / "Lookwell 2.lnk"));
  // The user folder's shortcut is left in place, and only the all-users one is removed.
  EXPECT_TRUE(fs::exists(startup / "user" / "Lookwell.lnk")) << "only Windows ME looks in the user's folder";
}

TEST_F(DetectorTest, TheTrayMenuFollowsItsTableAndExitEndsTheDetector) {
  ASSERT_TRUE(start());
  bool ended = false;
  app->mainFrame()->onClosedForGood = [&] { ended = true; };
  // The choice is queued before the right-click, so the tray menu returns ID_FRAME_QUIT as soon as
  // it opens.
  dialogs.queueMenuChoice(ID_FRAME_QUIT);
  tray(kMouseRButtonUp);
  ASSERT_TRUE(processEventsUntil([&] { return ended; }));
  ASSERT_EQ(dialogs.menus.size(), 1u);
  // The menu's item texts are compared exactly, with "-" standing for separators.
  EXPECT_EQ(dialogs.menus[0], (std::vector<std::string>{"設定...", "-", "ﾄﾋﾟｯｸ検索", "ﾊﾞｰｼﾞｮﾝ情報", "-", "終了"}));
  EXPECT_FALSE(app->mainFrame()->trayIcon().visible());
}

TEST_F(DetectorTest, ADoubleClickOpensOneSettingsDialogAndOtherIconsAreIgnored) {
  ASSERT_TRUE(start());
  // Icon id 7 is not the detector's, so even a double-click is answered with 0 and nothing opens.
  EXPECT_EQ(app->mainFrame()->trayIcon().OnTrayNotification(7, kMouseLButtonDblClk), 0);
  EXPECT_EQ(app->mainFrame()->trayIcon().OnTrayNotification(2, 0x0201), 0) << "a plain button-down is no action";

  bool asked = false;
  dialogs.queue([&](QDialog&) {
    // While the dialog is open, a second double-click and the tray's settings command do nothing.
    app->mainFrame()->trayIcon().OnTrayNotification(2, kMouseLButtonDblClk);
    app->OnCommand(ID_APP_SETTINGS);
    asked = true;
    // Returning 2 ends the dialog with that code.
    return 2;
  });
  tray(kMouseLButtonDblClk);
  ASSERT_TRUE(processEventsUntil([&] { return asked; }));
  // One settings dialog (id "124") was recorded, although a second double-click and a settings
  // command came in while it was open.
  EXPECT_EQ(dialogs.dialogs, (std::vector<std::string>{"124"}));

  // Closed again, the command opens it once more; About has its own flag.
  app->OnCommand(ID_APP_SETTINGS);
  dialogs.queue([&](QDialog&) {
    app->OnCommand(ID_APP_ABOUT);
    return 1;
  });
  // About (id "100") opens once; the About request made from inside it does nothing, as its own
  // flag is set.
  app->OnCommand(ID_APP_ABOUT);
  EXPECT_EQ(dialogs.dialogs, (std::vector<std::string>{"124", "124", "100"}));
}

TEST_F(DetectorTest, ClosingTheOpenedFrameOnlyHidesItAndTheCloseMessageEndsIt) {
  ASSERT_TRUE(start());
  CMainFrame* frame = app->mainFrame();
  bool ended = false;
  frame->onClosedForGood = [&] { ended = true; };
  frame->OnCommand(ID_FRAME_OPEN);
  EXPECT_TRUE(frame->isVisible());
  frame->close(); // Alt+F4, the system menu or the frame's exit command
  EXPECT_FALSE(frame->isVisible());
  win::postMessage(frame->hwnd(), win::WM_CLOSE, 0, 0); // another program's close
  QCoreApplication::processEvents();
  // Neither the hide nor another program's WM_CLOSE ends the detector.
  EXPECT_FALSE(ended);
  EXPECT_TRUE(frame->trayIcon().visible());

  // Only the detector's own close message makes it quit and close for good.
  win::postMessage(frame->hwnd(), UM_DETECTOR_CLOSE, 0, 0);
  ASSERT_TRUE(processEventsUntil([&] { return ended; }));
  EXPECT_FALSE(frame->trayIcon().visible());
}

TEST_F(DetectorTest, ClearWindowIsEnabledOnlyWithTextInTheLog) {
  ASSERT_TRUE(start());
  CMainFrame* frame = app->mainFrame();
  EXPECT_FALSE(frame->IsClearEnabled());
  // "\n" makes two empty blocks, which is enough to enable Clear.
  frame->log()->setPlainText("\n");
  EXPECT_TRUE(frame->IsClearEnabled()) << "two empty lines";
  frame->log()->setPlainText("x");
  EXPECT_TRUE(frame->IsClearEnabled());
  frame->OnCommand(ID_VIEW_CLEAR);
  EXPECT_TRUE(frame->log()->toPlainText().isEmpty());
  EXPECT_FALSE(frame->IsClearEnabled());
}

TEST_F(DetectorTest, TheReadyMessageGetsTheHandOverOnceAndWithoutPendingNone) {
  ASSERT_TRUE(start());
  ProgramWindow player("Vossdel");
  const win::WindowHandle frame = app->mainFrame()->hwnd();

  win::postMessage(frame, UM_DETECTOR_PLAYER_READY, player.hwnd(), 0);
  // A condition that is never true simply pumps events for 200 ms.
  processEventsUntil([] { return false; }, 200);
  EXPECT_TRUE(player.received.empty()) << "no hand-over is pending";

  // These two values are what the program's window must receive as wParam and lParam.
  app->devices()->SetPendingHandOver(0x11, 0x20);
  win::postMessage(frame, UM_DETECTOR_PLAYER_READY, player.hwnd(), 0);
  // The second ready message finds nothing pending any more, so only one hand-over may arrive.
  win::postMessage(frame, UM_DETECTOR_PLAYER_READY, player.hwnd(), 0);
  ASSERT_TRUE(processEventsUntil([&] { return !player.received.empty(); }));
  processEventsUntil([] { return false; }, 200);
  ASSERT_EQ(player.received.size(), 1u);
  EXPECT_EQ(player.received[0].msg, UM_DETECTOR_HANDOVER_PLAYER);
  EXPECT_EQ(player.received[0].wParam, 0x11u);
  EXPECT_EQ(player.received[0].lParam, 0x20);
}

TEST_F(DetectorTest, TheConsoleSessionReachesTheFrameAndDeviceChangesAreAnsweredMeanwhile) {
  ASSERT_TRUE(start());
  const win::WindowHandle frame = app->mainFrame()->hwnd();
  // Raising a session event posts WM_WTSSESSION_CHANGE to the frame, as Create subscribed it.
  os::sessionEvents().raise(os::SessionEvent::ConsoleDisconnect);
  ASSERT_TRUE(processEventsUntil([&] { return app->frameFlags().m_bConsoleDisconnected == 1; }));
  // While the console is away, a device change is still answered with 1 right away.
  EXPECT_EQ(win::sendMessage(frame, win::WM_DEVICECHANGE, win::DBT_DEVNODES_CHANGED, 0), 1);
  os::sessionEvents().raise(os::SessionEvent::SessionLock);
  // The lock in between leaves the flag set; only ConsoleConnect clears it again.
  os::sessionEvents().raise(os::SessionEvent::ConsoleConnect);
  ASSERT_TRUE(processEventsUntil([&] { return app->frameFlags().m_bConsoleDisconnected == 0; }));
}

TEST_F(DetectorTest, TheSettingsUpdateTitlesANewAlbumRowAfterTheModelTheWatcherRead) {
  ASSERT_TRUE(start());
  // The album program is installed while the detector runs, after a Y-3 16 was seen.
  lookwell::testing::setMachineString(kKeyAlbum, "Path", "/opt/cvl");
  lookwell::testing::setMachineDword(kKeyAlbumLanguages, "Language", 1);
  // The model code fills all 8 bytes, padded with zeros, as the watcher would have stored it.
  std::memcpy(app->devices()->State(DeviceManager::kStateTMX).modelCode, "Y-3 16\0\0", 8);
  dialogs.queue([](QDialog& dialog) {
    auto* update = dialog.findChild<QPushButton*>(ControlName(IDC_UPDATE));
    // The button is clicked only when the dialog has it; the dialog then ends with code 2.
    if (update) update->click();
    return 2;
  });
  app->OnCommand(ID_APP_SETTINGS);
  // The new album row gets its name from the model read earlier, with no device seen again.
  EXPECT_EQ(lookwell::testing::userString(lookwell::testing::rowKey(kRowTMX), "APPNAME"), "Quenbar Corvalle (Y-60)");
}

TEST_F(DetectorTest, TheTraysTopicSearchOpensTheShippedHelpWithTheDesktopsHandler) {
  ASSERT_TRUE(start());
  // A text browser stands in for the desktop's handler of local files.
  QTextBrowser opened;
  // The test's handler never reports failure; it only loads the page into the browser.
  app->mainFrame()->openHelp = [&](const QUrl& url, const std::function<void()>&) { opened.setSource(url); };
  dialogs.queueMenuChoice(ID_HELP_TOPICS);
  tray(kMouseRButtonUp);
  processEventsUntil([&] { return !opened.source().isEmpty(); });
  const fs::path help = os::helpFolder() / "Lookwell2.html";
  EXPECT_EQ(opened.source(), QUrl::fromLocalFile(QString::fromStdString(help.string())));
  // The title and text come from the shipped page itself, so a wrong file would fail here.
  EXPECT_EQ(opened.documentTitle(), QStringLiteral("Lookwell ヘルプ"));
  // The start confirmation still shows when it is stored on: the page tells what it asks.
  EXPECT_TRUE(opened.toPlainText().contains(
      QStringLiteral("自動起動する場合はいずれかのキーを押すかこの画面をクリックしてください。")));
  // A page that was opened raises no message box.
  EXPECT_EQ(boxes.count(), 0u);

  // No program opens HTML pages: the detector says so and names the page.
  app->mainFrame()->openHelp = [](const QUrl&, const std::function<void()>& failed) { failed(); };
  dialogs.queueMenuChoice(ID_HELP_TOPICS);
  tray(kMouseRButtonUp);
  processEventsUntil([&] { return boxes.count() > 0; });
  ASSERT_EQ(boxes.count(), 1u);
  EXPECT_NE(boxes.boxes()[0].text.find("ﾍﾙﾌﾟを開けませんでした"), std::string::npos);
  EXPECT_NE(boxes.boxes()[0].text.find(help.string()), std::string::npos);
  // The box's text is the format with the page's full path put in for %s.
  EXPECT_EQ(boxes.boxes()[0].text,
            "ﾍﾙﾌﾟを開けませんでした。\nﾌﾞﾗｳｻﾞｰでﾍﾙﾌﾟ ﾌｧｲﾙを開いてください。\n\n   ﾌｧｲﾙの場所 [ " + help.string() +
                " ]");
}

#if QUENBAR_TEST_LOGIND
TEST_F(DetectorTest, BeforeTheSystemSleepsTheFrameClosesTheThreeFamiliesPorts) {
  if (!os::testing::PrivateMessageBus::installed()) GTEST_SKIP() << "dbus-daemon is not installed";
  os::testing::PrivateMessageBus bus;
  ASSERT_FALSE(bus.address().empty());
  os::testing::FakeLogin login(bus.address());
  ASSERT_TRUE(login.ok());
  // The detector finds the login manager where the system's bus would be.
  setenv("DBUS_SYSTEM_BUS_ADDRESS", bus.address().c_str(), 1);
  lookwell::testing::fakeModules().clear();
  // Looking the names up creates an empty entry for each module.
  for (const char* module : {"wrenusb.dll", "wrenusb1.dll", "ZUVUVU.dll", "TMXUSB.dll"})
    lookwell::testing::fakeModules()[module];
  lookwell::testing::setMachineString(kKeyPendrelD, "Path", "/opt/d");
  lookwell::testing::setMachineString(kKeyAlbum, "Path", "/opt/cvl");
  lookwell::testing::FakeLibraries libraries;
  AppOptions o = options();
  o.services.watchers.libraries = libraries.factory();
  // The watchers' waits return at once, so start-up does not sleep.
  o.services.watchers.sleep = [](std::chrono::milliseconds) {};
  app = std::make_unique<CLookwellApp>(std::move(o));
  const bool started = app->InitInstance(std::vector<std::string>{});
  unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
  ASSERT_TRUE(started);
  // The single inhibitor is the one taken by the frame's power monitor.
  ASSERT_EQ(login.inhibitorsHeld(), 1) << "the frame follows the login manager's sleep";

  // Announces the coming sleep; the frame must close the ports before the inhibitor is let go.
  login.prepareForSleep(true);
  // The frame answers on this thread; the sleep waits for that answer.
  ASSERT_TRUE(processEventsUntil([&] { return login.inhibitorsHeld() == 0; }));
  auto& modules = lookwell::testing::fakeModules();
  // Port 0 is closed once in each of the three families' modules; wrenusb.dll is not checked.
  EXPECT_EQ(modules["wrenusb1.dll"].closedPorts, std::vector<int>{0}) << "PH5";
  EXPECT_EQ(modules["ZUVUVU.dll"].closedPorts, std::vector<int>{0}) << "PHX";
  EXPECT_EQ(modules["TMXUSB.dll"].closedPorts, std::vector<int>{0}) << "TMX";
  login.prepareForSleep(false);
  // After waking, the monitor takes its inhibitor again.
  EXPECT_TRUE(processEventsUntil([&] { return login.inhibitorsHeld() == 1; }));
  EXPECT_EQ(modules["TMXUSB.dll"].closePortCalls, 1) << "nothing is closed on the way back";
}
#endif

} // namespace
} // namespace quenbar::lookwell
