// The frame's direct-recording command: playback stops, the frame is minimised while the dialog
// runs and comes back afterwards with the row that was current; F1 in the dialog opens the
// frame's help; the dialog's quality goes back into the settings.
#include <QLineEdit>
#include <QRadioButton>
#include <QTest>

#include "platform/win/messages.h"
#include "platform/win/post_message.h"
#include "player/core/adpcm_wave_test_util.h"
#include "player/res/command_ids.h"
#include "player/windows/frame_playback.h"
#include "player/windows/list_view.h"
#include "player/windows/wave_file_rec_dlg.h"
#include "player/windows/windows_test_support.h"

namespace quenbar::player::testing {
namespace {

namespace fs = std::filesystem;

class RecordingCommandTest : public FrameTest {
protected:
  // The frame showing a folder of two recordings, the second one current and playing.
  CMainFrame* frameWithPlayingRow() {
    CMainFrame* frame = makeFrame();
    if (!frame) return nullptr;
    frame->show();
    const fs::path folder = download / "A";
    fs::create_directories(folder);
    const auto* q = adpcmQualityFor(kQualityStandard);
    auto rec = adpcmtest::makeRecord(kQualityStandard);
    for (const char* name : {"one.wav", "two.wav"})
      EXPECT_TRUE(adpcmtest::writeWave(folder / name, &rec, kQualityStandard, RecordFamily::Wav,
                                       adpcmtest::speechLike(q->samplesPerSec * 3, q->samplesPerSec),
                                       q->sourceBufferSize));
    app->m_nActiveTree = 1;
    app->m_nDeviceKind = 0;
    app->m_strCurFolder = folder.string();
    frame->GetListView()->RefreshFileList();
    app->m_nDeviceKind = 1; // the PC folder tree's code of folder A
    frame->GetListView()->LoadCurrentFile(1);
    frame->onCommand(cmd::kPlay);
    EXPECT_EQ(frame->playback()->ctrl().m_bStopped, 0);
    // A recorder as the command sees one.
    app->m_DeviceCtrl->WavState().connected = 1;
    return frame;
  }
};

TEST_F(RecordingCommandTest, PlaybackStopsAndTheFrameStepsAsideThenComesBackToTheRememberedRow) {
  CMainFrame* frame = frameWithPlayingRow();
  ASSERT_NE(frame, nullptr);
  const std::string current = app->m_strCurFile;
  ASSERT_FALSE(current.empty());
  app->m_Settings.m_nRecordingQuality = kRecQualitySp;
  app->m_Settings.m_strHelpPath = (download / "no help").string();
  bool ran = false;
  dialogs.queue("1182", [&](QDialog& d) {
    auto& dialog = static_cast<CWaveFileRecDialog&>(d);
    ran = true;
    EXPECT_EQ(frame->m_pRecDialog, &dialog);
    EXPECT_TRUE(frame->isMinimized());
    EXPECT_EQ(frame->playback()->ctrl().m_bStopped, 1);
    EXPECT_EQ(app->m_Settings.m_strRecordingPath, (download / "Recording").string());
    EXPECT_TRUE(dialog.findChild<QRadioButton*>("1164")->isChecked());
    // F1 in the dialog is the frame's help (here: its message that the help file is missing).
    QTest::keyClick(dialog.findChild<QLineEdit*>("1077"), Qt::Key_F1);
    auto shown = boxes.boxes();
    EXPECT_EQ(shown.size(), 1u);
    EXPECT_TRUE(!shown.empty() && shown[0].text.find("Not Exist Html Help File") != std::string::npos);
    dialog.findChild<QRadioButton*>("1165")->setChecked(true);
    dialog.OnClose();
    return dialog.result();
  });
  frame->onCommand(cmd::kDirectRecording);
  ASSERT_TRUE(ran);
  EXPECT_EQ(frame->m_pRecDialog, nullptr);
  EXPECT_FALSE(frame->isMinimized());
  EXPECT_TRUE(frame->isVisible());
  EXPECT_EQ(app->m_Settings.m_nRecordingQuality, kRecQualityLp);
  // No recording was made: the row that was current is current again, stopped.
  EXPECT_EQ(frame->GetListView()->currentItemIndex(), 1);
  EXPECT_EQ(app->m_strCurFile, current);
  EXPECT_EQ(frame->playback()->ctrl().m_bStopped, 1);
  EXPECT_GT(frame->playback()->ctrl().GetLength(), 0u);
}

TEST_F(RecordingCommandTest, EveryDeviceChangeReachesTheOpenDialog) {
  CMainFrame* frame = frameWithPlayingRow();
  ASSERT_NE(frame, nullptr);
  bool ran = false;
  dialogs.queue("1182", [&](QDialog& d) {
    auto& dialog = static_cast<CWaveFileRecDialog&>(d);
    ran = true;
    // A device notice that changes nothing in the recorder tree still reaches the dialog.
    win::sendMessage(frame->hwnd(), win::WM_DEVICECHANGE, win::DBT_DEVICEARRIVAL, 0);
    EXPECT_FALSE(dialog.recBlocked());
    app->m_DeviceCtrl->WavState().connected = 0;
    win::sendMessage(frame->hwnd(), win::WM_DEVICECHANGE, win::DBT_DEVICEARRIVAL, 0);
    EXPECT_TRUE(dialog.recBlocked());
    dialog.OnClose();
    return dialog.result();
  });
  frame->onCommand(cmd::kDirectRecording);
  ASSERT_TRUE(ran);
}

TEST_F(RecordingCommandTest, WithoutADownloadFolderNoDialogRunsAndTheFrameComesBack) {
  CMainFrame* frame = frameWithPlayingRow();
  ASSERT_NE(frame, nullptr);
  const std::string current = app->m_strCurFile;
  profile::writeString("Download\\InstallSetting", "DownloadPath", "");
  frame->onCommand(cmd::kDirectRecording);
  EXPECT_FALSE(dialogs.shown().contains("1182"));
  EXPECT_FALSE(frame->isMinimized());
  EXPECT_EQ(app->m_strCurFile, current);
}

} // namespace
} // namespace quenbar::player::testing
