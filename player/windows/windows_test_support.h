// Shared set-up of the player's window tests: the offscreen application, scripted message boxes
// and dialogs, a download folder under the test's state root, and a frame built without the
// start-up checks.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "platform/qt/japanese_ui.h"
#include "platform/qt/qt_test_app.h"
#include "platform/text/message_box.h"
#include "player/core/settings_profile.h"
#include "player/windows/dialog_runner.h"
#include "player/windows/dictation_app.h"
#include "player/windows/main_frame.h"
#include "player/windows/splash_wnd.h"

namespace quenbar::player::testing {

inline std::filesystem::path stateRoot() {
  const char* root = std::getenv("QUENBAR_ROOT");
  return root ? std::filesystem::path(root) : std::filesystem::temp_directory_path();
}

class FrameTest : public ::testing::Test {
protected:
  void SetUp() override {
    qt::testing::testApp();
    qt::applyJapaneseUi(); // the font, texts and locale the player runs with
    // Every test its own download folder: the tests of one process share the state root.
    download = stateRoot() / "download" / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::filesystem::remove_all(download);
    std::filesystem::create_directories(download);
    profile::writeString("Download\\InstallSetting", "ProgramPath", (stateRoot() / "program").string());
    profile::writeString("Download\\InstallSetting", "DownloadPath", download.string());
    CSplashWnd::EnableSplashScreen(false);
  }
  void TearDown() override {
    app.reset();
    QCoreApplication::processEvents();
  }

  // The application object and its frame; the splash time is cut to `splashMs`.
  CMainFrame* makeFrame(int splashMs = 0) {
    app.reset(); // one controller (and its session mutexes) at a time
    app = std::make_unique<CDictationApp>();
    app->m_nSplashMinimumMs = splashMs;
    EXPECT_TRUE(app->bindConverter());
    app->initDevices();
    CMainFrame* frame = app->createMainFrame();
    if (frame) qt::testing::processEventsUntil([frame] { return frame->startupFinished(); });
    return frame;
  }

  std::filesystem::path download;
  text::ScriptedMessageBoxes boxes;
  text::ScopedMessageBoxRunner useBoxes{&boxes};
  ScriptedDialogs dialogs;
  ScopedDialogRunner useDialogs{&dialogs};
  std::unique_ptr<CDictationApp> app;
};

} // namespace quenbar::player::testing
