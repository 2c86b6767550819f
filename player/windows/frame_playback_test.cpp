// The frame's play command end to end: with no sound card the recording plays on the null device,
// silently and at its own pace, until the end check stops it.
#include <QAbstractButton>
#include <QElapsedTimer>
#include <QLabel>
#include <QTest>
#include <fstream>
#include <functional>

#include "player/core/adpcm_wave_test_util.h"
#include "player/core/file_list_formats.h"
#include "player/core/pcm_wave_test_util.h"
#include "player/core/play_bar_rules.h"
#include "player/res/command_ids.h"
#include "player/windows/dialog_bar.h"
#include "player/windows/dictation_tree_view.h"
#include "player/windows/frame_playback.h"
#include "player/windows/list_view.h"
#include "player/windows/new_folder_dlg.h"
#include "player/windows/shell_ops.h"
#include "player/windows/position_slider.h"
#include "player/windows/time_axis_view.h"
#include "player/windows/windows_test_support.h"

namespace quenbar::player::testing {
namespace {

namespace fs = std::filesystem;

void writeRecording(const std::filesystem::path& file, double seconds) {
  const auto* q = adpcmQualityFor(kQualityStandard);
  auto rec = quenbar::player::adpcmtest::makeRecord(kQualityStandard);
  std::filesystem::create_directories(file.parent_path());
  ASSERT_TRUE(quenbar::player::adpcmtest::writeWave(
      file, &rec, kQualityStandard, RecordFamily::Wav,
      quenbar::player::adpcmtest::speechLike(static_cast<std::size_t>(seconds * q->samplesPerSec), q->samplesPerSec),
      q->sourceBufferSize));
}

QString barText(CMainFrame* frame, int id) {
  auto* label = frame->playBar()->findChild<QLabel*>(QString::number(id));
  return label ? label->text() : QString();
}

// The player's own recordings and PCM files of other programs play alike: the play bar and the
// time axis get the length, and the end stops playback there.
TEST_F(FrameTest, PlayCommandPlaysTheCurrentFileToItsEnd) {
  const auto* q = adpcmQualityFor(kQualityStandard);
  auto rec = adpcmtest::makeRecord(kQualityStandard);
  ASSERT_TRUE(adpcmtest::writeWave(download / "one.wav", &rec, kQualityStandard, RecordFamily::Wav,
                                   adpcmtest::speechLike(q->samplesPerSec, q->samplesPerSec), q->sourceBufferSize));
  adpcmtest::makePcmWave(download, "stereo.wav", 44100, 2, 16, 44100);
  adpcmtest::makePcmWave(download, "mono8.wav", 22050, 1, 8, 22050);
  for (const char* name : {"one.wav", "stereo.wav", "mono8.wav"}) {
    SCOPED_TRACE(name);
    CMainFrame* frame = makeFrame(); // each file the first played since the start
    ASSERT_NE(frame, nullptr);
    app->m_strCurFolder = download.string();
    app->m_strCurFile = name;
    app->m_nDeviceKind = 17;
    FramePlayback* playback = frame->playback();
    ASSERT_NE(playback, nullptr);
    playback->LoadCurrentFile();
    CPlayCtrl& ctrl = playback->ctrl();
    ASSERT_GT(ctrl.GetLength(), 900u);
    EXPECT_EQ(playback->shownLength(), ctrl.GetLength());

    QElapsedTimer clock;
    clock.start();
    frame->onCommand(cmd::kPlay);
    ASSERT_EQ(ctrl.m_bStopped, 0);
    ASSERT_NE(ctrl.device().output(), nullptr);
    const bool card = !ctrl.device().output()->isNull();
    EXPECT_TRUE(frame->currentUiState().playerStopped == false);
    ASSERT_TRUE(qt::testing::processEventsUntil([&] { return ctrl.m_bStopped != 0; }));
    EXPECT_EQ(ctrl.m_bAtEnd, 1);
    EXPECT_EQ(ctrl.m_nPosition, ctrl.GetLength());
    if (!card) {
      // The null device does not run ahead of the recording's own pace.
      EXPECT_GE(clock.elapsed(), static_cast<qint64>(ctrl.GetLength()) - 50);
    }
    ASSERT_TRUE(qt::testing::processEventsUntil([&] { return playback->shownPosition() == ctrl.GetLength(); }))
        << "the bar shows " << playback->shownPosition();
  }
}

// After a recording played to its end, the next playback moves the slider and the time display
// again: the end reached before does not stop their refresh.
TEST_F(FrameTest, PlaybackAfterAnEndStillMovesThePositionDisplay) {
  writeRecording(download / "FolderA" / "two.wav", 2.0);
  CMainFrame* frame = makeFrame();
  ASSERT_NE(frame, nullptr);
  ASSERT_EQ(app->m_strCurFile, "two.wav");
  CPlayCtrl& ctrl = frame->playback()->ctrl();
  CTimeAxisView* axis = frame->playBar()->timeAxis();
  frame->onCommand(cmd::kPlay);
  ASSERT_EQ(ctrl.m_bStopped, 0);
  ASSERT_TRUE(qt::testing::processEventsUntil([&] { return ctrl.m_bAtEnd != 0; }));
  frame->onCommand(cmd::kPlay);
  ASSERT_EQ(ctrl.m_bStopped, 0);
  EXPECT_TRUE(qt::testing::processEventsUntil(
      [&] { return axis->position() >= 900 && barText(frame, barid::kPositionDisplay) == "0H00M01S"; }, 10000))
      << axis->position() << " " << barText(frame, barid::kPositionDisplay).toStdString();
  frame->onCommand(cmd::kStop);
}

// A folder without files (as a recorder folder, or the recorders leaving) leaves no current file:
// the bar shows nothing of the file before, and PLAY is disabled, as its menu item is.
TEST_F(FrameTest, NoCurrentFileClearsThePlayBarAndDisablesPlay) {
  writeRecording(download / "FolderA" / "two.wav", 2.0);
  CMainFrame* frame = makeFrame();
  ASSERT_NE(frame, nullptr);
  auto* play = frame->playBar()->findChild<QAbstractButton*>(QString::number(barid::kPlay));
  ASSERT_NE(play, nullptr);
  frame->updateCommands();
  EXPECT_TRUE(play->isEnabled());
  EXPECT_EQ(barText(frame, barid::kLengthDisplay), "0H00M02S");
  frame->playBar()->SetPlayPosition(2000, 1500);

  frame->folderTree()->setCurrentItem(frame->folderTree()->m_hFolderB);
  frame->updateCommands();
  EXPECT_TRUE(app->m_strCurFile.empty());
  EXPECT_EQ(barText(frame, barid::kLengthDisplay), "0H00M00S");
  EXPECT_EQ(barText(frame, barid::kPositionDisplay), "0H00M00S");
  EXPECT_EQ(frame->playBar()->timeAxis()->length(), 0u);
  EXPECT_EQ(frame->playback()->ctrl().GetLength(), 0u);
  EXPECT_FALSE(play->isEnabled());
  EXPECT_FALSE(frame->action(cmd::kPlay)->isEnabled());
  frame->onCommand(barid::kPlay);
  EXPECT_EQ(frame->playback()->ctrl().m_bStopped, 1);
}

// A new current file from the list gives the position slider back and stops the position timers
// of the file before, whatever left them running.
TEST_F(FrameTest, ANewCurrentFileEnablesThePositionSliderAndStopsItsTimers) {
  writeRecording(download / "FolderA" / "one.wav", 2.0);
  writeRecording(download / "FolderA" / "two.wav", 3.0);
  CMainFrame* frame = makeFrame();
  ASSERT_NE(frame, nullptr);
  CDictationDialogBar* bar = frame->playBar();
  FramePlayback* playback = frame->playback();
  bar->EnablePosition(false);
  playback->setWindowTimer(kEndTimerId, 400);
  playback->setWindowTimer(kPositionTimerId, 500);
  ASSERT_FALSE(bar->positionSlider()->isEnabled());
  const std::string before = app->m_strCurFile;
  for (int row = 0; row < 2 && app->m_strCurFile == before; ++row) frame->GetListView()->SelectOnly(row);
  ASSERT_NE(app->m_strCurFile, before);
  EXPECT_TRUE(bar->positionSlider()->isEnabled());
  EXPECT_FALSE(playback->windowTimerRunning(kEndTimerId));
  EXPECT_FALSE(playback->windowTimerRunning(kPositionTimerId));
  EXPECT_EQ(bar->timeAxis()->position(), 0u);
}

// PLAY hands the keyboard focus to STOP, and STOP back to PLAY once PLAY is enabled again; the
// menu's play leaves it on the list.
TEST_F(FrameTest, PlayAndStopHandTheFocusToEachOther) {
  writeRecording(download / "FolderA" / "two.wav", 2.0);
  CMainFrame* frame = makeFrame();
  ASSERT_NE(frame, nullptr);
  frame->activateWindow();
  ASSERT_TRUE(qt::testing::processEventsUntil([frame] { return frame->isActiveWindow(); }));
  auto* play = frame->playBar()->findChild<QAbstractButton*>(QString::number(barid::kPlay));
  auto* stop = frame->playBar()->findChild<QAbstractButton*>(QString::number(barid::kStop));
  ASSERT_TRUE(play && stop);
  frame->updateCommands();
  QTest::mouseClick(play, Qt::LeftButton);
  ASSERT_EQ(frame->playback()->ctrl().m_bStopped, 0);
  EXPECT_TRUE(qt::testing::processEventsUntil([stop] { return stop->hasFocus(); }));
  QTest::mouseClick(stop, Qt::LeftButton);
  ASSERT_EQ(frame->playback()->ctrl().m_bStopped, 1);
  frame->updateCommands();
  EXPECT_TRUE(qt::testing::processEventsUntil([play] { return play->hasFocus(); }));
  EXPECT_EQ(frame->playback()->commands().m_bFocusPlayButton, 0);

  frame->action(cmd::kPlay)->trigger();
  ASSERT_EQ(frame->playback()->ctrl().m_bStopped, 0);
  EXPECT_TRUE(qt::testing::processEventsUntil([frame] { return frame->GetListView()->hasFocus(); }));
  EXPECT_FALSE(stop->hasFocus());
  frame->onCommand(cmd::kStop);
}

// The index commands' rule looks at the date chunk read when the file became current, not at the
// file on every idle pass.
TEST_F(FrameTest, IndexCommandsFollowTheDateChunkOfTheCurrentFile) {
  const auto folder = download / "FolderA";
  writeRecording(folder / "a_dated.wav", 2.0);
  std::filesystem::create_directories(download / "FolderB");
  std::ofstream(download / "FolderB" / "plain.wav") << "RIFF";
  CMainFrame* frame = makeFrame();
  ASSERT_NE(frame, nullptr);
  ASSERT_EQ(app->m_strCurFile, "a_dated.wav");
  frame->updateCommands();
  ASSERT_TRUE(frame->action(cmd::kIndexInsert)->isEnabled());
  std::filesystem::rename(folder / "a_dated.wav", folder / "elsewhere.wav");
  frame->updateCommands();
  EXPECT_TRUE(frame->action(cmd::kIndexInsert)->isEnabled()) << "the idle pass reads no file";
  std::filesystem::rename(folder / "elsewhere.wav", folder / "a_dated.wav");

  frame->folderTree()->setCurrentItem(frame->folderTree()->m_hFolderB);
  ASSERT_EQ(app->m_strCurFile, "plain.wav");
  frame->updateCommands();
  EXPECT_FALSE(frame->action(cmd::kIndexInsert)->isEnabled());
  frame->folderTree()->setCurrentItem(frame->folderTree()->m_hFolderA);
  frame->updateCommands();
  EXPECT_TRUE(frame->action(cmd::kIndexInsert)->isEnabled());
}

// A mark set with Ctrl+J while playing waits for the stop; once playback has run to its end, the
// file holds the mark before the player leaves it, whichever way the current file changes, and
// before the file is copied, moved, renamed or dragged.
TEST_F(FrameTest, AMarkSetWhilePlayingReachesItsFileBeforeTheFileIsLeft) {
  const auto folder = download / "FolderA";
  struct Way {
    const char* name;
    std::function<void(CMainFrame*)> change;
    fs::path marked; // the file that must hold the mark afterwards
  };
  auto rowNamed = [](CDictationListView* list, const char* name) {
    for (int i = 0; i < list->topLevelItemCount(); ++i)
      if (list->topLevelItem(i)->text(0) == name) return list->topLevelItem(i);
    return static_cast<QTreeWidgetItem*>(nullptr);
  };
  const std::vector<Way> ways = {
      {"another row", [&](CMainFrame* f) { f->GetListView()->setCurrentItem(rowNamed(f->GetListView(), "b.wav")); },
       folder / "a.wav"},
      {"another folder", [](CMainFrame* f) { f->folderTree()->setCurrentItem(f->folderTree()->m_hFolderB); },
       folder / "a.wav"},
      {"a recorder folder",
       [&](CMainFrame* f) {
         app->m_nActiveTree = 2;
         app->m_nDeviceKind = RECORDER_KIND_WAV;
         app->m_nDeviceFolder = app->m_bySelFolder = 10;
         f->GetListView()->document()->m_bRecorderListShown = 1;
         f->GetListView()->document()->m_bPcListShown = 0;
         f->GetListView()->RefreshFileList();
       },
       folder / "a.wav"},
      {"the start of a drag", [](CMainFrame* f) { delete f->GetListView()->makeDragMimeData(); }, folder / "a.wav"},
      {"the selected paths",
       [](CMainFrame* f) {
         std::vector<std::string> paths;
         EXPECT_TRUE(f->GetListView()->CollectSelectedPaths(paths, -1));
       },
       folder / "a.wav"},
      {"a copy",
       [&](CMainFrame* f) {
         EXPECT_TRUE(ShellCopyFiles(JoinFileList({(folder / "a.wav").string()}), (download / "FolderB").string(), f));
       },
       download / "FolderB" / "a.wav"},
      {"a rename",
       [&](CMainFrame* f) {
         dialogs.queue("1185", [](QDialog& d) {
           auto& dialog = dynamic_cast<CNewFolderDialog&>(d);
           dialog.OnInitDialog();
           dialog.m_pEdit->setText("renamed");
           dialog.OnOK();
           return dialog.result();
         });
         f->onCommand(cmd::kRenameFile);
       },
       folder / "renamed.wav"},
      {"quit", [](CMainFrame* f) { EXPECT_TRUE(f->close()); }, folder / "a.wav"},
  };
  auto run = [&](const Way& way) {
    app.reset(); // the frame before is gone before its folder is made anew
    fs::remove_all(download);
    writeRecording(folder / "a.wav", 1.5);
    writeRecording(folder / "b.wav", 1.5);
    fs::create_directories(download / "FolderB");
    CMainFrame* frame = makeFrame();
    ASSERT_NE(frame, nullptr);
    CDictationListView* list = frame->GetListView();
    list->SelectOnly(list->indexOfTopLevelItem(rowNamed(list, "a.wav")));
    ASSERT_EQ(app->m_strCurFile, "a.wav");
    CPlayCtrl& ctrl = frame->playback()->ctrl();
    CTimeAxisView* axis = frame->playBar()->timeAxis();
    frame->GetListView()->setFocus();
    frame->onCommand(cmd::kPlay);
    ASSERT_EQ(ctrl.m_bStopped, 0);
    ASSERT_TRUE(
        qt::testing::processEventsUntil([&] { return ctrl.m_bStopped != 0 || axis->position() >= 400; }));
    ASSERT_EQ(ctrl.m_bStopped, 0) << "played to its end before the mark";
    ASSERT_EQ(ctrl.m_nIndexCount, 0);
    frame->onCommand(cmd::kIndexInsert);
    ASSERT_EQ(frame->playback()->commands().m_bIndexWritePending, 1) << axis->position() << " " << ctrl.m_nIndexCount;
    ASSERT_TRUE(qt::testing::processEventsUntil([&] { return ctrl.m_bAtEnd != 0; }));
    IndexMarks marks{};
    ASSERT_EQ(CPlayCtrl::ReadIndexMarks(folder / "a.wav", marks, UINT32_MAX), 0) << "not written while playing";

    way.change(frame);
    EXPECT_EQ(frame->playback()->commands().m_bIndexWritePending, 0);
    EXPECT_GE(CPlayCtrl::ReadIndexMarks(way.marked, marks, UINT32_MAX), 1);
    EXPECT_GE(marks[0], 400);
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    run(way);
  }
}

} // namespace
} // namespace quenbar::player::testing
