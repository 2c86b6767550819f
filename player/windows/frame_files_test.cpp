// The frame's file commands against the desktop: a file manager's copy or cut pastes into the shown
// folder, the player's copy reads back in both desktop formats, a delete asks first, and failures
// part way leave every file whole in one place with the shell's message.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QTest>
#include <QUrl>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/base/file_contents.h"
#include "player/core/file_list_formats.h"
#include "player/core/pc_listing_test_util.h"
#include "player/core/play_bar_rules.h"
#include "player/res/command_ids.h"
#include "player/windows/device_tree_view.h"
#include "player/windows/dialog_bar.h"
#include "player/windows/dictation_tree_view.h"
#include "player/windows/list_view.h"
#include "player/windows/position_slider.h"
#include "player/windows/shell_ops.h"
#include "player/windows/windows_test_support.h"

namespace quenbar::player {
namespace {

namespace fs = std::filesystem;
using testing::FrameTest;

class FrameFilesTest : public FrameTest {
protected:
  void SetUp() override {
    FrameTest::SetUp();
    desktop = stateRootDir() / "desktop" / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(desktop);
    fs::create_directories(desktop / "録音 メモ");
    folder = download / "FolderA";
    fs::create_directories(folder);
    QGuiApplication::clipboard()->clear();
  }
  static fs::path stateRootDir() { return testing::stateRoot(); }

  // The frame with the PC side shown and `folder` in the list.
  CMainFrame* showFolder() {
    CMainFrame* frame = makeFrame();
    if (!frame) return nullptr;
    app->m_nActiveTree = 1;
    app->m_strCurFolder = folder.string();
    frame->GetListView()->RefreshFileList();
    return frame;
  }
  fs::path recording(const fs::path& dir, const std::string& name) {
    listtest::writeSuiteWave(dir / name, 4055);
    return dir / name;
  }
  // What a file manager puts on the clipboard for a copy ("copy") or a cut ("cut").
  static void fileManagerClipboard(const std::vector<fs::path>& files, const char* verb) {
    QByteArray uris, gnome = verb;
    for (const fs::path& f : files) {
      const QByteArray uri = QUrl::fromLocalFile(QString::fromStdString(f.string())).toEncoded();
      uris += uri + "\r\n";
      gnome += "\n" + uri;
    }
    auto* data = new QMimeData;
    data->setData("text/uri-list", uris);
    data->setData("x-special/gnome-copied-files", gnome);
    data->setText(QString::fromUtf8(uris));
    QGuiApplication::clipboard()->setMimeData(data);
  }
  int rows(CMainFrame* frame) { return frame->GetListView()->topLevelItemCount(); }
  // Every row selected in the active list (the file commands then take the selection).
  static void selectAllRows(CMainFrame* frame) {
    frame->activateWindow();
    frame->GetListView()->setFocus();
    qt::testing::processEventsUntil([frame] { return frame->GetListView()->hasFocus(); });
    ASSERT_TRUE(frame->GetListView()->hasFocus());
    frame->GetListView()->SelectAll();
  }

  fs::path desktop, folder;
};

TEST_F(FrameFilesTest, FileManagersCopyPastesIntoTheShownFolder) {
  CMainFrame* frame = showFolder();
  ASSERT_NE(frame, nullptr);
  const fs::path a = recording(desktop / "録音 メモ", "DS0001.WAV"), b = recording(desktop, "note 2.wav");
  fileManagerClipboard({a, b}, "copy");
  frame->updateCommands();

  frame->onCommand(cmd::kEditPaste);
  EXPECT_TRUE(fs::exists(folder / "DS0001.WAV"));
  EXPECT_TRUE(fs::exists(folder / "note 2.wav"));
  EXPECT_TRUE(fs::exists(a)); // a copy leaves the desktop's files
  EXPECT_TRUE(fs::exists(b));
  EXPECT_EQ(rows(frame), 2);
  EXPECT_EQ(boxes.count(), 0u);
}

TEST_F(FrameFilesTest, FileManagersCutPastesAsAMove) {
  CMainFrame* frame = showFolder();
  ASSERT_NE(frame, nullptr);
  const fs::path a = recording(desktop, "a.wav");
  fileManagerClipboard({a}, "cut");
  frame->onCommand(cmd::kEditPaste);
  EXPECT_FALSE(fs::exists(a));
  EXPECT_TRUE(fs::exists(folder / "a.wav"));
  EXPECT_EQ(rows(frame), 1);
}

TEST_F(FrameFilesTest, PlayersCopyReadsBackInBothDesktopFormats) {
  recording(folder, "DS0001.WAV");
  recording(folder, "DS0002.WAV");
  CMainFrame* frame = showFolder();
  ASSERT_NE(frame, nullptr);
  ASSERT_EQ(rows(frame), 2);
  selectAllRows(frame);
  frame->onCommand(cmd::kEditCopy);

  const QMimeData* data = QGuiApplication::clipboard()->mimeData();
  ASSERT_NE(data, nullptr);
  QStringList local;
  for (const QUrl& url : data->urls()) local << url.toLocalFile();
  local.sort();
  EXPECT_EQ(local, (QStringList{QString::fromStdString((folder / "DS0001.WAV").string()),
                                QString::fromStdString((folder / "DS0002.WAV").string())}));
  GnomeCopiedFiles copied = decodeGnomeCopiedFiles(data->data("x-special/gnome-copied-files").toStdString());
  EXPECT_EQ(copied.dropEffect, kDropEffectCopy);
  EXPECT_EQ(copied.paths.size(), 2u);

  // And pasted by a file manager elsewhere: the player's list names the real files.
  for (const std::string& p : copied.paths) EXPECT_TRUE(fs::is_regular_file(p)) << p;
}

TEST_F(FrameFilesTest, PasteOntoATakenNameNeverReplacesIt) {
  const fs::path mine = recording(folder, "a.wav");
  const auto before = base::fileContents(mine);
  CMainFrame* frame = showFolder();
  ASSERT_NE(frame, nullptr);
  const fs::path theirs = desktop / "a.wav";
  listtest::writeSuiteWave(theirs, 8110);
  const fs::path other = recording(desktop, "b.wav");
  fileManagerClipboard({theirs, other}, "cut");

  boxes.queueAnswer(text::kIdOk); // leave a.wav, go on with b.wav
  frame->onCommand(cmd::kEditPaste);
  ASSERT_EQ(boxes.count(), 1u);
  EXPECT_NE(boxes.boxes()[0].text.find("'a.wav'"), std::string::npos);
  EXPECT_EQ(base::fileContents(mine), before);
  EXPECT_TRUE(fs::exists(theirs));
  EXPECT_TRUE(fs::exists(folder / "b.wav"));
  EXPECT_FALSE(fs::exists(other));
}

TEST_F(FrameFilesTest, FileVanishingMidPasteMoveLeavesTheRestWholeAndIsTold) {
  CMainFrame* frame = showFolder();
  ASSERT_NE(frame, nullptr);
  const fs::path a = recording(desktop, "a.wav"), b = recording(desktop, "b.wav"), c = recording(desktop, "c.wav");
  fileManagerClipboard({a, b, c}, "cut");
  // While the progress window is up, another program takes b away.
  dialogs.queue("1020", [&](QDialog& dialog) {
    fs::remove(b);
    return dialog.exec();
  });
  frame->onCommand(cmd::kEditPaste);
  EXPECT_TRUE(fs::exists(folder / "a.wav"));
  EXPECT_FALSE(fs::exists(a));
  EXPECT_FALSE(fs::exists(folder / "b.wav"));
  EXPECT_TRUE(fs::exists(c)); // the run stopped: c stays whole where it was
  EXPECT_FALSE(fs::exists(folder / "c.wav"));
  ASSERT_EQ(boxes.count(), 1u);
  EXPECT_EQ(boxes.boxes()[0].text, "'b.wav' を移動できません: 指定されたファイルが見つかりません。");
  EXPECT_EQ(rows(frame), 1);
}

TEST_F(FrameFilesTest, DeleteOfPcFilesAsksOnceAndIsFinal) {
  recording(folder, "a.wav");
  recording(folder, "b.wav");
  CMainFrame* frame = showFolder();
  ASSERT_NE(frame, nullptr);
  selectAllRows(frame);

  boxes.queueAnswer(text::kIdNo);
  frame->onCommand(cmd::kEditDelete);
  ASSERT_EQ(boxes.count(), 1u);
  EXPECT_EQ(boxes.boxes()[0].text, "これらの 2 個の項目を削除しますか？");
  EXPECT_TRUE(fs::exists(folder / "a.wav"));
  EXPECT_EQ(rows(frame), 2);

  selectAllRows(frame);
  boxes.queueAnswer(text::kIdYes);
  frame->onCommand(cmd::kEditDelete);
  EXPECT_EQ(boxes.count(), 2u);
  EXPECT_FALSE(fs::exists(folder / "a.wav"));
  EXPECT_FALSE(fs::exists(folder / "b.wav"));
  EXPECT_EQ(rows(frame), 0);
}

// The frame's Delete key never acts from the recorder tree, though the PC side's current file would
// otherwise be its target there.
TEST_F(FrameFilesTest, DeleteKeyInTheRecorderTreeDeletesNothing) {
  recording(folder, "a.wav");
  CMainFrame* frame = makeFrame();
  ASSERT_NE(frame, nullptr);
  // The recorder tree keeps its current item while the PC folder tree feeds the list again.
  CDictationDeviceTreeView* recorders = frame->deviceTree();
  recorders->setCurrentItem(recorders->topLevelItem(0));
  frame->folderTree()->setCurrentItem(frame->folderTree()->m_hFolderB);
  frame->folderTree()->setCurrentItem(frame->folderTree()->m_hFolderA);
  ASSERT_EQ(app->m_nActiveTree, 1);
  ASSERT_EQ(app->m_strCurFile, "a.wav");
  frame->activateWindow();
  recorders->setFocus();
  ASSERT_TRUE(qt::testing::processEventsUntil([recorders] { return recorders->hasFocus(); }));
  ASSERT_EQ(app->m_nActiveTree, 1);
  frame->updateCommands();
  ASSERT_TRUE(frame->action(cmd::kEditDelete)->isEnabled());
  boxes.queueAnswer(text::kIdYes);
  QTest::keyClick(recorders, Qt::Key_Delete);
  QTest::keyClick(recorders, Qt::Key_Delete, Qt::ShiftModifier);
  EXPECT_TRUE(boxes.boxes().empty());
  EXPECT_TRUE(fs::exists(folder / "a.wav"));
  EXPECT_EQ(rows(frame), 1);
}

// The commands act on the last active pane: the play bar's button and slider take the keyboard focus
// without making the list (or the PC folder tree) any less the active view.
TEST_F(FrameFilesTest, TheBarsControlsTakingTheFocusLeaveTheActiveView) {
  recording(folder, "a.wav");
  recording(folder, "b.wav");
  CMainFrame* frame = showFolder();
  ASSERT_NE(frame, nullptr);
  selectAllRows(frame);
  QWidget* play = frame->playBar()->findChild<QWidget*>(QString::number(barid::kPlay));
  ASSERT_NE(play, nullptr);
  for (QWidget* control : {play, static_cast<QWidget*>(frame->playBar()->positionSlider())}) {
    control->setFocus();
    ASSERT_TRUE(qt::testing::processEventsUntil([control] { return control->hasFocus(); }));
    EXPECT_EQ(frame->activeView(), frame->GetListView());
    frame->updateCommands();
    QGuiApplication::clipboard()->clear();
    frame->onCommand(cmd::kEditCopy);
    std::vector<std::string> copied;
    ReadFileListData(copied);
    EXPECT_EQ(copied.size(), 2u); // the selection, not the current file
  }
  frame->GetListView()->clearSelection();
  frame->GetListView()->setCurrentItem(frame->GetListView()->topLevelItem(0));
  play->setFocus();
  frame->updateCommands();
  EXPECT_TRUE(frame->action(cmd::kRenameFile)->isEnabled());

  // The PC folder tree made active keeps its folder commands through a click on the bar.
  frame->folderTree()->setFocus();
  ASSERT_TRUE(qt::testing::processEventsUntil([frame] { return frame->folderTree()->hasFocus(); }));
  frame->folderTree()->setCurrentItem(frame->folderTree()->m_hFolderA);
  play->setFocus();
  ASSERT_TRUE(qt::testing::processEventsUntil([play] { return play->hasFocus(); }));
  frame->updateCommands();
  EXPECT_EQ(frame->activeView(), frame->folderTree());
  EXPECT_TRUE(frame->action(cmd::kNewFolder)->isEnabled());
  EXPECT_FALSE(frame->action(cmd::kRenameFile)->isEnabled());
}

} // namespace
} // namespace quenbar::player
