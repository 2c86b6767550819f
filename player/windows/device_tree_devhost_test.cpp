// The recorder tree against devhost with the simulated recorders: what it shows, how it follows a
// recorder plugged in (SIGUSR1) and out (SIGUSR2), and the arrival prompt with its two answers.
#include <signal.h>

#include <QApplication>
#include <QContextMenuEvent>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QTest>
#include <QTreeWidget>
#include <filesystem>
#include <fstream>

#include "platform/text/format.h"
#include "platform/win/messages.h"
#include "platform/win/post_message.h"
#include "player/core/pc_listing_test_util.h"
#include "player/core/play_bar_rules.h"
#include "player/core/transfer_engine.h"
#include "player/res/command_ids.h"
#include "player/res/player_strings.h"
#include "player/windows/device_tree_view.h"
#include "player/windows/dialog_bar.h"
#include "player/windows/dictation_tree_view.h"
#include "player/windows/frame_playback.h"
#include "player/windows/list_view.h"
#include "player/windows/player_messages.h"
#include "player/windows/shell_ops.h"
#include "player/windows/time_axis_view.h"
#include "player/windows/tree_ctrl_ex.h"
#include "player/windows/wave_file_rec_dlg.h"
#include "player/windows/window_text.h"
#include "player/windows/windows_layout_test_util.h"
#include "player/windows/windows_test_support.h"
#include "sim/devhost_testing/tmx_client.h"

namespace quenbar::player {
namespace {

namespace fs = std::filesystem;
using qt::testing::processEventsUntil;

const char* kDssModule = "--sim-module=dss_driver_sim:recorders=1;content=generated";

// Records the popup menus it is asked to show and chooses the command `choose` (none when 0).
class MenuRecorder : public ScriptedDialogs {
public:
  QAction* popup(QMenu& menu, QPoint) override {
    menus << menu.objectName();
    return choose ? menu.findChild<QAction*>(QString::number(choose)) : nullptr;
  }
  QStringList menus;
  unsigned choose = 0;
};

class DeviceTreeTest : public testing::FrameTest {
protected:
  void TearDown() override {
    QObject::disconnect(rebuildWatch); // the tree clears itself as it goes
    FrameTest::TearDown();
    if (host) {
      EXPECT_EQ(host->stop(), 0);
    }
  }
  void startHost(std::vector<std::string> args, const std::vector<std::string>& devices) {
    args.push_back("--no-speech");
    args.push_back("--log=" + (testing::stateRoot() / "devhost.log").string());
    host = std::make_unique<devhost::testing::DevhostProcess>(args);
    ASSERT_TRUE(host->started());
    ASSERT_TRUE(host->waitUntilServing(devices));
  }
  CDictationDeviceTreeView* tree() { return app->mainFrame()->deviceTree(); }
  // From now on, whether a device poll was under way at each rebuild of the recorder tree.
  const std::vector<bool>& watchRebuilds() {
    CDictationDeviceTreeView* view = tree();
    rebuildWatch = QObject::connect(view->model(), &QAbstractItemModel::modelReset, view,
                                    [this, view] { rebuildsWhilePolling.push_back(view->pollRunning()); });
    return rebuildsWhilePolling;
  }
  bool showsFamily(int family) { return tree()->recorderTreeItem(family) != nullptr; }
  // devhost with both simulated recorders and a faults file that holds none yet; the frame shown.
  void showBothWithFaults(const fs::path& faults, CMainFrame*& frame) {
    std::ofstream(faults) << "# none yet\n";
    startHost({"--simulate-default", "--faults=" + faults.string()}, {"\\\\.\\TMX0", "\\\\.\\PH50"});
    frame = makeFrame();
    ASSERT_NE(frame, nullptr);
    frame->show();
  }
  // The faults file holds `text`, which the host has read and applied.
  void applyFaults(const fs::path& faults, const char* text) {
    std::ofstream(faults) << text;
    host->signal(SIGHUP);
    ASSERT_TRUE(host->waitForLine("faults applied"));
  }
  std::vector<fs::path> wavFiles() {
    std::vector<fs::path> out;
    for (auto& e : fs::recursive_directory_iterator(download))
      if (e.path().extension() == ".wav") out.push_back(e.path());
    return out;
  }

  std::unique_ptr<devhost::testing::DevhostProcess> host;
  std::vector<bool> rebuildsWhilePolling;
  QMetaObject::Connection rebuildWatch;
};

TEST_F(DeviceTreeTest, BothRecordersWithTheirFoldersAndAFolderListsItsSummary) {
  startHost({"--simulate-default"}, {"\\\\.\\TMX0", "\\\\.\\PH50"});
  ASSERT_NE(makeFrame(), nullptr);
  QTreeWidgetItem* root = tree()->topLevelItem(0);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->text(0), loadString(61498));
  ASSERT_EQ(root->childCount(), 2);
  // The WAV recorder first with A, B, C and S; the DSS recorder with A, B and S.
  QTreeWidgetItem* wav = root->child(0);
  QTreeWidgetItem* dss = root->child(1);
  EXPECT_EQ(wav, tree()->recorderTreeItem(kFamilyWav));
  EXPECT_EQ(qs(app->m_strWavModel), wav->text(0));
  ASSERT_EQ(wav->childCount(), 4);
  ASSERT_EQ(dss->childCount(), 3);
  EXPECT_EQ(wav->child(2)->text(0), loadString(61460));
  EXPECT_EQ(wav->child(3)->text(0), loadString(61798));
  EXPECT_EQ(dss->child(2)->text(0), loadString(61798));
  EXPECT_EQ(tree()->itemCount(), 10);
  // The recorders are built closed ("開く" opens one), only the root open.
  EXPECT_TRUE(root->isExpanded());
  EXPECT_FALSE(wav->isExpanded());
  EXPECT_FALSE(dss->isExpanded());
  tree()->onTreeCommand(cmd::kTreeOpen, dss);
  EXPECT_TRUE(dss->isExpanded());
  EXPECT_FALSE(wav->isExpanded());

  // At the default size both recorders show, the WAV one with its folders, every label whole.
  dss->setExpanded(false);
  testing::expectLabelsWhole(*tree());

  // A right click on a folder only opens its menu; pressing a folder to drag it selects nothing:
  // the PC folder's list and title stay. Its release selects it.
  CDictationListView* pcList = app->mainFrame()->GetListView();
  app->mainFrame()->show();
  wav->setExpanded(true);
  QCoreApplication::processEvents();
  QTreeWidgetItem* before = tree()->currentItem();
  const QString pcTitle = app->mainFrame()->windowTitle();
  const QPoint folderB = tree()->visualItemRect(wav->child(1)).center();
  {
    MenuRecorder menus;
    qt::ScopedDialogRunner useMenus(&menus);
    // The press, the desktop's context menu request, the release.
    QTest::mousePress(tree()->viewport(), Qt::RightButton, {}, folderB);
    QContextMenuEvent request(QContextMenuEvent::Mouse, folderB, tree()->viewport()->mapToGlobal(folderB));
    QApplication::sendEvent(tree()->viewport(), &request);
    QTest::mouseRelease(tree()->viewport(), Qt::RightButton, {}, folderB);
    EXPECT_EQ(menus.menus, QStringList({"1167"}));
  }
  // The focus the closed menu gives back selects nothing either.
  EXPECT_EQ(before, nullptr);
  QFocusEvent back(QEvent::FocusIn, Qt::PopupFocusReason);
  QApplication::sendEvent(tree(), &back);
  EXPECT_EQ(tree()->currentItem(), before);
  EXPECT_FALSE(wav->child(1)->isSelected());
  QTest::mousePress(tree()->viewport(), Qt::LeftButton, {}, folderB);
  EXPECT_EQ(tree()->currentItem(), before);
  EXPECT_EQ(app->m_nActiveTree, 1);
  EXPECT_EQ(pcList->columnCount(), 5);
  EXPECT_EQ(app->mainFrame()->windowTitle(), pcTitle);
  QTest::mouseRelease(tree()->viewport(), Qt::LeftButton, {}, folderB);
  EXPECT_EQ(tree()->currentItem(), wav->child(1));
  EXPECT_EQ(app->m_nActiveTree, 2);
  EXPECT_EQ(pcList->columnCount(), 2);
  EXPECT_EQ(app->m_nDeviceFolder, 11);
  wav->setExpanded(false);

  // Selecting folder A of the WAV recorder lists its summary: the folder and its number of files,
  // counted in the status bar; the title names the recorder folder.
  CDictationListView* list = app->mainFrame()->GetListView();
  const int pcFirstWidth = list->headerCtrl()->sectionSize(0);
  tree()->setCurrentItem(wav->child(0));
  EXPECT_EQ(app->m_nDeviceKind, RECORDER_KIND_WAV);
  EXPECT_EQ(app->m_nDeviceFolder, 10);
  EXPECT_EQ(app->m_nActiveTree, 2);
  ASSERT_EQ(list->columnCount(), 2);
  EXPECT_EQ(list->headerItem()->text(0), loadString(11074));
  EXPECT_EQ(list->headerItem()->text(1), loadString(11075));
  ASSERT_EQ(list->topLevelItemCount(), 1);
  const int files = list->document()->m_nRecorderFileCount;
  EXPECT_GT(files, 0);
  char count[16];
  std::snprintf(count, sizeof count, "%3d", files);
  EXPECT_EQ(list->topLevelItem(0)->text(0), loadString(61458));
  EXPECT_EQ(list->topLevelItem(0)->text(1), qs(count) + loadString(11076));
  EXPECT_EQ(list->topLevelItem(0)->data(0, CListViewEx::kImageRole).toInt(), 1); // folder A's picture
  EXPECT_EQ(app->mainFrame()->statusPane()->text(),
            qs(text::substitute(playerStrings().load(61508), std::to_string(files))));
  const QString folderTitle = wav->text(0) + "\\" + loadString(61458);
  // The summary row is no file: the title names the folder once.
  EXPECT_EQ(app->mainFrame()->windowTitle(), loadString(57344) + " - " + folderTitle);
  // While selected, a folder shows its selected picture (folder A: icon 162).
  const CImageList* images = CTreeCtrlEx::imageListOf(*tree());
  ASSERT_NE(images, nullptr);
  EXPECT_EQ(wav->child(0)->icon(0).pixmap(16, 16, QIcon::Selected).toImage(),
            images->icon(CTreeCtrlEx::IconIndex(162)).pixmap(16, 16).toImage());
  EXPECT_EQ(wav->child(0)->icon(0).pixmap(16, 16).toImage(),
            images->icon(CTreeCtrlEx::IconIndex(163)).pixmap(16, 16).toImage());
  EXPECT_TRUE(app->m_strCurFile.empty()); // the summary row is no file to play
  EXPECT_FALSE(app->m_DeviceCtrl->IsDeviceBusy());
  // Back on a PC folder: the PC columns again, with their widths.
  app->mainFrame()->folderTree()->setCurrentItem(app->mainFrame()->folderTree()->m_hFolderB);
  EXPECT_EQ(list->columnCount(), 5);
  EXPECT_EQ(list->headerCtrl()->sectionSize(0), pcFirstWidth);
  EXPECT_EQ(app->m_nActiveTree, 1);

  // Dragging the DSS recorder's folder B carries its recorder folder path and leaves the selection
  // alone; the PC folder tree takes it on folder B only.
  std::unique_ptr<QMimeData> drag(tree()->makeDragMimeData(dss->child(1)));
  ASSERT_NE(drag, nullptr);
  std::vector<std::string> dragged;
  ReadFileListData(dragged, true, drag.get());
  ASSERT_EQ(dragged.size(), 1u);
  EXPECT_EQ(dragged[0], app->m_strDssModel + "\\DSS_FLDB");
  EXPECT_EQ(app->m_nDeviceFolder, 10);
  EXPECT_EQ(tree()->makeDragMimeData(dss), nullptr);
  // The drag itself makes the dragged folder the application's selection state; the tree's
  // selection and the list stay.
  const int rows = list->topLevelItemCount();
  std::unique_ptr<QMimeData> began(tree()->beginFolderDrag(dss->child(1)));
  ASSERT_NE(began, nullptr);
  EXPECT_EQ(app->m_nDeviceKind, RECORDER_KIND_DSS);
  EXPECT_EQ(app->m_nDeviceFolder, 11);
  EXPECT_EQ(app->m_bySelFolder, 11);
  EXPECT_EQ(tree()->currentItem(), wav->child(0));
  EXPECT_EQ(list->topLevelItemCount(), rows);
  CDictationTreeView* pcTree = app->mainFrame()->folderTree();
  EXPECT_EQ(pcTree->dragEffect(pcTree->m_hFolderB, *drag, false), DropEffect::Copy);
  EXPECT_EQ(pcTree->dragEffect(pcTree->m_hFolderA, *drag, false), DropEffect::None);
  // The root and recorder items open no transfer menu of a folder; the root none at all.
  EXPECT_EQ(tree()->contextMenuOf(root), 0u);
  EXPECT_EQ(tree()->contextMenuOf(wav), 1035u);
  EXPECT_EQ(tree()->contextMenuOf(wav->child(2)), 1185u);
  EXPECT_EQ(tree()->contextMenuOf(dss->child(2)), 1168u);
}

TEST_F(DeviceTreeTest, PluggingAndUnpluggingUpdateTheTree) {
  startHost({kDssModule}, {"\\\\.\\PH50"});
  ASSERT_NE(makeFrame(), nullptr);
  EXPECT_TRUE(showsFamily(kFamilyDss));
  EXPECT_FALSE(showsFamily(kFamilyWav));
  // Select a DSS folder so that an unplug of the other recorder must leave it alone.
  tree()->setCurrentItem(tree()->folderTreeItem(kFamilyDss, 11));

  host->signal(SIGUSR1);
  ASSERT_TRUE(processEventsUntil([&] { return showsFamily(kFamilyWav); }));
  EXPECT_EQ(tree()->topLevelItem(0)->child(0), tree()->recorderTreeItem(kFamilyWav));
  EXPECT_EQ(tree()->itemCount(), 10);
  EXPECT_TRUE(dialogs.shown().isEmpty()); // "Auto" is off: no prompt

  host->signal(SIGUSR2);
  ASSERT_TRUE(processEventsUntil([&] { return !showsFamily(kFamilyWav); }));
  EXPECT_TRUE(showsFamily(kFamilyDss));
  EXPECT_EQ(tree()->currentItem(), tree()->folderTreeItem(kFamilyDss, 11));
  EXPECT_EQ(app->m_nDeviceFolder, 11);
  EXPECT_EQ(app->m_pWavState->portOpen.load(), 0);
}

TEST_F(DeviceTreeTest, ArrivalPromptOkTransfersEverythingOfTheArrivedRecorder) {
  profile::writeInt("Download", "Auto", 1);
  startHost({kDssModule}, {"\\\\.\\PH50"});
  ASSERT_NE(makeFrame(), nullptr);
  dialogs.queueResult("1049", QDialog::Accepted);
  host->signal(SIGUSR1);
  ASSERT_TRUE(processEventsUntil([&] { return dialogs.shown().contains("1020") && !app->m_DeviceCtrl->IsDeviceBusy(); },
                                 60000));
  EXPECT_EQ(dialogs.shown(), QStringList({"1049", "1020"}));
  EXPECT_TRUE(boxes.boxes().empty()) << boxes.boxes()[0].text;
  // Every folder of the WAV recorder that arrived, none from the DSS recorder that was there.
  auto files = wavFiles();
  ASSERT_FALSE(files.empty());
  for (const auto& f : files) EXPECT_EQ(f.filename().string().rfind("KQ_", 0), 0u) << f;
  EXPECT_TRUE(fs::exists(download / "FolderA" / "KQ_A0001.wav"));
  profile::writeInt("Download", "Auto", 0);
}

TEST_F(DeviceTreeTest, ArrivalPromptCancelStartsNothing) {
  profile::writeInt("Download", "Auto", 1);
  startHost({kDssModule}, {"\\\\.\\PH50"});
  ASSERT_NE(makeFrame(), nullptr);
  dialogs.queueResult("1049", QDialog::Rejected);
  host->signal(SIGUSR1);
  ASSERT_TRUE(processEventsUntil([&] { return dialogs.shown().contains("1049") && showsFamily(kFamilyWav); }));
  processEventsUntil([] { return false; }, 300);
  EXPECT_EQ(dialogs.shown(), QStringList({"1049"}));
  EXPECT_TRUE(wavFiles().empty());
  EXPECT_FALSE(app->m_DeviceCtrl->IsDeviceBusy());
  profile::writeInt("Download", "Auto", 0);
}

TEST_F(DeviceTreeTest, AnUnplugMidTransferShowsTheDeviceErrorAndTheRecorderLeavesTheTree) {
  fs::path faults = testing::stateRoot() / "faults.txt";
  // The device answers a unit at a time, so the unplug lands while the folder is still read.
  std::ofstream(faults) << "unplug-after-units 20\nsplit 512\n";
  startHost({"--simulate-wav", kDssModule, "--faults=" + faults.string()}, {"\\\\.\\TMX0", "\\\\.\\PH50"});
  CMainFrame* frame = makeFrame();
  ASSERT_NE(frame, nullptr);
  ASSERT_TRUE(showsFamily(kFamilyWav));
  frame->onCommand(cmd::kTransferA);
  EXPECT_EQ(dialogs.shown(), QStringList({"1020"}));
  ASSERT_EQ(boxes.count(), 1u);
  EXPECT_NE(boxes.boxes()[0].text, playerStrings().load(61587)); // the device's own message
  EXPECT_TRUE(processEventsUntil([&] { return !showsFamily(kFamilyWav); }));
  EXPECT_TRUE(showsFamily(kFamilyDss));
  EXPECT_FALSE(app->m_DeviceCtrl->IsDeviceBusy());
}

// The frame asks before it deletes on the recorder after a transfer, and deletes only on Yes.
TEST_F(DeviceTreeTest, DeleteAfterTransferAsksAndDeletesTheTransferredFolderOnYes) {
  profile::writeInt("Download", "Delete", 1);
  startHost({"--simulate-default"}, {"\\\\.\\TMX0", "\\\\.\\PH50"});
  CMainFrame* frame = makeFrame();
  ASSERT_NE(frame, nullptr);
  auto countA = [&] {
    std::uint32_t n = 99;
    EXPECT_EQ(app->m_DeviceCtrl->Wav().InitUSBPort(frame->hwnd(), 0), 2);
    EXPECT_EQ(app->m_DeviceCtrl->Wav().GetFileNum(1, &n), 2);
    return n;
  };
  std::uint32_t before = countA();
  ASSERT_GT(before, 0u);
  std::string question = text::substitute(playerStrings().load(61597), "");

  boxes.queueAnswer(text::kIdNo);
  frame->onCommand(cmd::kTransferA);
  ASSERT_EQ(boxes.count(), 1u);
  EXPECT_EQ(boxes.boxes()[0].text, question);
  EXPECT_EQ(dialogs.shown(), QStringList({"1020"}));
  EXPECT_EQ(countA(), before);
  EXPECT_EQ(wavFiles().size(), before);

  boxes.clear();
  dialogs.clear();
  boxes.queueAnswer(text::kIdYes);
  frame->onCommand(cmd::kTransferA); // everything is on the PC already: skipped, and still asked
  ASSERT_EQ(boxes.count(), 1u);
  EXPECT_EQ(dialogs.shown(), QStringList({"1020", "1020"}));
  EXPECT_EQ(countA(), 0u);
  EXPECT_EQ(wavFiles().size(), before);
  EXPECT_FALSE(app->m_DeviceCtrl->IsDeviceBusy());
  profile::writeInt("Download", "Delete", 0);
}

// The recorder leaves while its folder is deleted after a transfer: its error is shown once, and
// the list shown from that recorder is not read again from a recorder that is gone.
TEST_F(DeviceTreeTest, AnUnplugDuringTheDeleteShowsItsErrorOnce) {
  profile::writeInt("Download", "Delete", 1);
  startHost({"--simulate-wav"}, {"\\\\.\\TMX0"});
  CMainFrame* frame = makeFrame();
  ASSERT_NE(frame, nullptr);
  tree()->setCurrentItem(tree()->folderTreeItem(kFamilyWav, 10));
  ASSERT_EQ(app->m_nActiveTree, 2);
  boxes.clear();
  dialogs.queue("1020", [](QDialog& transfer) { return transfer.exec(); });
  dialogs.queue("1020", [&](QDialog& del) {
    host->signal(SIGUSR2);
    EXPECT_TRUE(host->waitForLine("withdrawn TMX0"));
    return del.exec();
  });
  boxes.queueAnswer(text::kIdYes);
  frame->onCommand(cmd::kTransferA);
  EXPECT_EQ(dialogs.shown(), QStringList({"1020", "1020"}));
  ASSERT_EQ(boxes.count(), 2u) << "the delete question and one error";
  EXPECT_EQ(boxes.boxes()[0].text, text::substitute(playerStrings().load(61597), ""));
  EXPECT_TRUE(processEventsUntil([&] { return !showsFamily(kFamilyWav) && !tree()->pollRunning(); }));
  EXPECT_EQ(boxes.count(), 2u);
  EXPECT_FALSE(app->m_DeviceCtrl->IsDeviceBusy());
  profile::writeInt("Download", "Delete", 0);
}

// Another program streams from the WAV recorder's device when it arrives: the recorder cannot be
// reached, and Ctrl+Shift+M says why instead of doing nothing; once the device is free, the poll
// that followed the key brings the recorder, and the key transfers. (The player's own start would
// stop a stream no program reads, as a killed player leaves it; a later poll leaves a stream alone.)
TEST_F(DeviceTreeTest, TransferAllKeySaysWhyWhileAnotherProgramHoldsTheDevice) {
  using namespace devhost::testing;
  startHost({"--simulate-wav"}, {"\\\\.\\TMX0"});
  CMainFrame* frame = makeFrame();
  ASSERT_NE(frame, nullptr);
  host->signal(SIGUSR2);
  ASSERT_TRUE(host->waitForLine("withdrawn TMX0"));
  ASSERT_TRUE(processEventsUntil([&] { return !showsFamily(kFamilyWav) && !tree()->pollRunning(); }));
  const int before = tree()->pollsRun();
  // The arrival's notice waits in the window's queue until the other program streams.
  host->signal(SIGUSR1);
  ASSERT_TRUE(host->waitForLine("serving TMX0"));
  std::uint32_t error = 0;
  auto other = device::DeviceFile::open("\\\\.\\TMX0", &error);
  ASSERT_TRUE(other.valid());
  ASSERT_TRUE(exchange(other, kStartRecording, {0, 0, 0}, 0).ok);
  ASSERT_TRUE(request(other, kStartStream).ok);
  ASSERT_TRUE(processEventsUntil([&] { return tree()->pollsRun() > before && !tree()->pollRunning(); }, 60000));
  ASSERT_FALSE(showsFamily(kFamilyWav));
  boxes.clear();
  QTest::keyClick(frame->GetListView(), Qt::Key_M, Qt::ControlModifier | Qt::ShiftModifier);
  ASSERT_EQ(boxes.count(), 1u);
  EXPECT_NE(boxes.boxes()[0].text.find("他のﾌﾟﾛｸﾞﾗﾑが使用中"), std::string::npos) << boxes.boxes()[0].text;
  EXPECT_TRUE(dialogs.shown().isEmpty());

  // The other program ends its stream as the player does: the stop, and the stop's status read.
  ASSERT_TRUE(request(other, kStop, {}, 4).ok);
  EXPECT_TRUE(readStatus(other).ok);
  other.close();
  QTest::keyClick(frame->GetListView(), Qt::Key_M, Qt::ControlModifier | Qt::ShiftModifier);
  ASSERT_TRUE(processEventsUntil([&] { return showsFamily(kFamilyWav) && !tree()->pollRunning(); }));
  boxes.clear();
  QTest::keyClick(frame->GetListView(), Qt::Key_M, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(dialogs.shown(), QStringList({"1020"}));
  EXPECT_TRUE(boxes.boxes().empty()) << boxes.boxes()[0].text;
}

// A recorder folder has no current file: the play bar drops the PC file shown before, and PLAY is
// disabled there.
TEST_F(DeviceTreeTest, ARecorderFolderClearsThePlayBarAndDisablesPlay) {
  fs::create_directories(download / "FolderA");
  listtest::writeSuiteWave(download / "FolderA" / "mine.wav", 40550);
  startHost({"--simulate-wav"}, {"\\\\.\\TMX0"});
  CMainFrame* frame = makeFrame();
  ASSERT_NE(frame, nullptr);
  ASSERT_EQ(app->m_strCurFile, "mine.wav");
  const std::uint32_t length = frame->playback()->ctrl().GetLength();
  ASSERT_GT(length, 0u);
  frame->playBar()->SetPlayPosition(length, length / 2);
  auto* lengthText = frame->playBar()->findChild<QLabel*>(QString::number(barid::kLengthDisplay));
  auto* play = frame->playBar()->findChild<QWidget*>(QString::number(barid::kPlay));
  ASSERT_TRUE(lengthText && play);
  frame->updateCommands();
  ASSERT_TRUE(play->isEnabled());

  tree()->setCurrentItem(tree()->folderTreeItem(kFamilyWav, 10));
  ASSERT_EQ(app->m_nActiveTree, 2);
  frame->updateCommands();
  EXPECT_EQ(lengthText->text(), "0H00M00S");
  EXPECT_EQ(frame->playBar()->timeAxis()->length(), 0u);
  EXPECT_EQ(frame->playBar()->timeAxis()->position(), 0u);
  EXPECT_EQ(frame->playback()->ctrl().GetLength(), 0u);
  EXPECT_FALSE(play->isEnabled());
  EXPECT_FALSE(frame->action(cmd::kPlay)->isEnabled());
}

// Recorders that leave or come together are all seen by the one poll of their notice.
TEST_F(DeviceTreeTest, BothRecordersLeaveAndComeBackWithTheHost) {
  startHost({"--simulate-default"}, {"\\\\.\\TMX0", "\\\\.\\PH50"});
  CMainFrame* frame = makeFrame();
  ASSERT_NE(frame, nullptr);
  ASSERT_TRUE(showsFamily(kFamilyWav) && showsFamily(kFamilyDss));
  tree()->setCurrentItem(tree()->folderTreeItem(kFamilyWav, 10));
  ASSERT_EQ(app->m_nActiveTree, 2);
  ASSERT_NE(frame->windowTitle(), loadString(57344));
  ASSERT_EQ(host->stop(), 0);
  host.reset();
  win::postMessage(frame->hwnd(), win::WM_DEVICECHANGE, win::DBT_DEVNODES_CHANGED, 0);
  EXPECT_TRUE(processEventsUntil([&] { return !showsFamily(kFamilyWav) && !showsFamily(kFamilyDss); }));
  // The folder left with its recorder: the title names none.
  EXPECT_EQ(frame->windowTitle(), loadString(57344));

  startHost({"--simulate-default"}, {"\\\\.\\TMX0", "\\\\.\\PH50"});
  win::postMessage(frame->hwnd(), win::WM_DEVICECHANGE, win::DBT_DEVNODES_CHANGED, 0);
  EXPECT_TRUE(processEventsUntil([&] { return showsFamily(kFamilyWav) && showsFamily(kFamilyDss); }));
  EXPECT_EQ(tree()->itemCount(), 10);
}

// devhost killed says nothing, and the idle player holds none of its devices: the recorders leave
// the tree all the same, at once, and a devhost started again brings them back by itself.
TEST_F(DeviceTreeTest, TheRecordersLeaveTheTreeAtOnceWhenDevhostDiesAndComeBackWithIt) {
  startHost({"--simulate-default"}, {"\\\\.\\TMX0", "\\\\.\\PH50"});
  CMainFrame* frame = makeFrame();
  ASSERT_NE(frame, nullptr);
  ASSERT_TRUE(showsFamily(kFamilyWav) && showsFamily(kFamilyDss));
  ASSERT_TRUE(processEventsUntil([&] { return !tree()->pollRunning(); }));
  ASSERT_EQ(app->m_pWavState->portOpen.load(), 0);
  ::kill(host->pid(), SIGKILL);
  EXPECT_EQ(host->stop(), -1);
  host.reset();
  EXPECT_TRUE(processEventsUntil([&] { return !showsFamily(kFamilyWav) && !showsFamily(kFamilyDss); }))
      << "the tree still shows the recorders of a host that died";

  startHost({"--simulate-default"}, {"\\\\.\\TMX0", "\\\\.\\PH50"});
  EXPECT_TRUE(processEventsUntil([&] { return showsFamily(kFamilyWav) && showsFamily(kFamilyDss); }));
  EXPECT_EQ(tree()->itemCount(), 10);
  EXPECT_TRUE(boxes.boxes().empty());
}

// A poll that waits on a recorder whose status pipe fell silent (its port open, so the poll first
// confirms the connection) runs off the window thread: the window goes on answering meanwhile,
// and the poll's result reaches the tree afterwards.
TEST_F(DeviceTreeTest, APollThatWaitsOnASilentRecorderLeavesTheWindowAnswering) {
  fs::path faults = testing::stateRoot() / "faults.txt";
  std::ofstream(faults) << "# none yet\n";
  startHost({"--simulate-wav", "--faults=" + faults.string()}, {"\\\\.\\TMX0"});
  CMainFrame* frame = makeFrame();
  ASSERT_NE(frame, nullptr);
  ASSERT_TRUE(showsFamily(kFamilyWav));
  ASSERT_EQ(app->m_DeviceCtrl->Wav().InitUSBPort(frame->hwnd(), 0), 2);
  ASSERT_EQ(app->m_pWavState->portOpen.load(), 1);
  ASSERT_NO_FATAL_FAILURE(applyFaults(faults, "silence 2 100\n"));
  const int before = tree()->pollsRun();
  win::postMessage(frame->hwnd(), win::WM_DEVICECHANGE, win::DBT_DEVNODES_CHANGED, 0);
  win::postMessage(frame->hwnd(), UM_STATUS_TEXT, 0, kStatusRewinding);
  ASSERT_TRUE(processEventsUntil([&] { return app->m_strStatusText == playerStrings().load(61602); }, 60000));
  EXPECT_TRUE(tree()->pollRunning()) << "the message after the notice waited for the poll";
  EXPECT_EQ(tree()->pollsRun(), before);
  // The recorder answers again; the poll then ends and the tree takes its result.
  std::ofstream(faults) << "# none\n";
  host->signal(SIGHUP);
  EXPECT_TRUE(processEventsUntil([&] { return tree()->pollsRun() > before && !tree()->pollRunning(); }, 120000));
}

// The recording dialog looks at the recorders once the poll a notice starts has its result: here
// the state the dialog would read before the poll says "gone", the poll finds the recorder there.
TEST_F(DeviceTreeTest, TheRecordingDialogIsRedrawnAfterTheDevicePollNotBeforeIt) {
  startHost({"--simulate-wav"}, {"\\\\.\\TMX0"});
  CMainFrame* frame = makeFrame();
  ASSERT_NE(frame, nullptr);
  ASSERT_TRUE(showsFamily(kFamilyWav));
  bool ran = false;
  dialogs.queue("1182", [&](QDialog& d) {
    auto& dialog = static_cast<CWaveFileRecDialog&>(d);
    ran = true;
    EXPECT_FALSE(dialog.recBlocked());
    app->m_pWavState->connected = 0;
    const int polls = tree()->pollsRun();
    win::sendMessage(frame->hwnd(), win::WM_DEVICECHANGE, win::DBT_DEVNODES_CHANGED, 0);
    EXPECT_TRUE(processEventsUntil([&] { return tree()->pollsRun() > polls && !tree()->pollRunning(); }, 60000));
    EXPECT_EQ(app->m_pWavState->connected.load(), 1);
    EXPECT_TRUE(showsFamily(kFamilyWav));
    EXPECT_FALSE(dialog.recBlocked()) << "the dialog kept what it saw before the poll";
    dialog.OnClose();
    return dialog.result();
  });
  frame->onCommand(cmd::kDirectRecording);
  EXPECT_TRUE(ran);
}

// A recorder whose folder the list showed leaves: the list empties and the status bar's count goes
// with it.
TEST_F(DeviceTreeTest, TheStatusCountFollowsTheListWhenTheShownRecorderLeaves) {
  startHost({kDssModule}, {"\\\\.\\PH50"});
  ASSERT_NE(makeFrame(), nullptr);
  host->signal(SIGUSR1);
  ASSERT_TRUE(processEventsUntil([&] { return showsFamily(kFamilyWav); }));
  tree()->setCurrentItem(tree()->folderTreeItem(kFamilyWav, 10));
  CDictationListView* list = app->mainFrame()->GetListView();
  ASSERT_EQ(list->topLevelItemCount(), 1);
  const int files = list->document()->m_nRecorderFileCount;
  ASSERT_GT(files, 0);
  ASSERT_EQ(app->mainFrame()->statusPane()->text(),
            qs(text::substitute(playerStrings().load(61508), std::to_string(files))));

  host->signal(SIGUSR2);
  ASSERT_TRUE(processEventsUntil([&] { return !showsFamily(kFamilyWav); }));
  EXPECT_EQ(list->topLevelItemCount(), 0);
  EXPECT_EQ(app->mainFrame()->statusPane()->text(), QString()) << "a count of a list that is gone";
  EXPECT_EQ(app->m_strStatusText, "");
}

// A recorder that stops answering mid-transfer: once its error box is answered it is out of the
// tree and its commands, not shown for as long as the poll waits on it.
TEST_F(DeviceTreeTest, ARecorderThatStoppedAnsweringLeavesTheTreeOnceItsBoxIsAnswered) {
  fs::path faults = testing::stateRoot() / "faults.txt";
  std::ofstream(faults) << "# none yet\n";
  startHost({"--simulate-wav", kDssModule, "--faults=" + faults.string()}, {"\\\\.\\TMX0", "\\\\.\\PH50"});
  CMainFrame* frame = makeFrame();
  ASSERT_NE(frame, nullptr);
  ASSERT_TRUE(showsFamily(kFamilyWav));
  tree()->setCurrentItem(tree()->folderTreeItem(kFamilyWav, 10));
  ASSERT_NO_FATAL_FAILURE(applyFaults(faults, "silence 2 1000\nsilence 1 1000\n"));
  const int polls = tree()->pollsRun();
  frame->onCommand(cmd::kTransferA);
  ASSERT_EQ(boxes.count(), 1u);
  EXPECT_EQ(boxes.boxes()[0].text, text::substitute(playerStrings().load(IDS_WAV_NO_ANSWER), app->m_strWavModel));
  // At once, before the poll that follows (it waits on the silent recorder) has a result.
  EXPECT_FALSE(showsFamily(kFamilyWav));
  EXPECT_EQ(tree()->pollsRun(), polls);
  EXPECT_EQ(app->m_pWavState->connected.load(), 0);
  EXPECT_TRUE(app->m_strCurFolder.empty()); // the list no longer shows its folder
  EXPECT_TRUE(showsFamily(kFamilyDss));
  EXPECT_TRUE(frame->currentUiState().dssConnected);
  EXPECT_FALSE(frame->currentUiState().wavConnected);
  EXPECT_TRUE(processEventsUntil([&] { return !tree()->pollRunning(); }, 60000));
  EXPECT_FALSE(showsFamily(kFamilyWav));
  EXPECT_EQ(boxes.count(), 1u);
}

// A burst of notices is polled once, and once more for what came while that poll ran, and the
// window stays responsive meanwhile. The first notice's poll is held on the recorder's silent
// status pipe until the rest of the burst has been handled, so however the threads are scheduled
// the rest comes while it runs.
TEST_F(DeviceTreeTest, ABurstOfDeviceChangeNoticesIsPolledOnce) {
  fs::path faults = testing::stateRoot() / "faults.txt";
  std::ofstream(faults) << "# none yet\n";
  startHost({"--simulate-wav", "--faults=" + faults.string()}, {"\\\\.\\TMX0"});
  CMainFrame* frame = makeFrame();
  ASSERT_NE(frame, nullptr);
  ASSERT_TRUE(showsFamily(kFamilyWav));
  ASSERT_EQ(app->m_DeviceCtrl->Wav().InitUSBPort(frame->hwnd(), 0), 2);
  ASSERT_NO_FATAL_FAILURE(applyFaults(faults, "silence 2 100\n"));
  ASSERT_TRUE(processEventsUntil([&] { return !tree()->pollRunning(); }));
  const int before = tree()->pollsRun();
  // The first notice's poll has begun (it waits on the silent pipe) before the rest come.
  win::postMessage(frame->hwnd(), win::WM_DEVICECHANGE, win::DBT_DEVNODES_CHANGED, 0);
  ASSERT_TRUE(processEventsUntil([&] { return tree()->pollRunning(); }));
  ASSERT_TRUE(host->waitForLine("fault silence 2"));
  for (int i = 0; i < 199; ++i) win::postMessage(frame->hwnd(), win::WM_DEVICECHANGE, win::DBT_DEVNODES_CHANGED, 0);
  // A message posted after the burst arrives after all of it.
  win::postMessage(frame->hwnd(), UM_STATUS_TEXT, 0, kStatusRewinding);
  ASSERT_TRUE(processEventsUntil([&] { return app->m_strStatusText == playerStrings().load(61602); }));
  EXPECT_TRUE(tree()->pollRunning()) << "the first poll is no longer held";
  EXPECT_EQ(tree()->pollsRun(), before);
  std::ofstream(faults) << "# none\n";
  host->signal(SIGHUP);
  ASSERT_TRUE(processEventsUntil([&] { return tree()->pollsRun() >= before + 2 && !tree()->pollRunning(); }))
      << tree()->pollsRun() - before << " polls";
  processEventsUntil([] { return false; }, 100);
  EXPECT_EQ(tree()->pollsRun() - before, 2);
  EXPECT_TRUE(showsFamily(kFamilyWav));
}

// The WAV recorder stops answering: clicking its folder B shows the box, and the device notice
// that the error posts is taken before the recorder is given up, so its poll waits on that very
// recorder (its time-outs are long). Once the box is answered the recorder is out of the tree and
// its commands at once, not when that poll gives up; the poll then brings nothing back, and a poll
// that finds it answering again shows it.
TEST_F(DeviceTreeTest, ASilentRecorderLeavesAtOnceWhileAPollIsHeldOnIt) {
  const fs::path faults = testing::stateRoot() / "faults.txt";
  CMainFrame* frame = nullptr;
  ASSERT_NO_FATAL_FAILURE(showBothWithFaults(faults, frame));
  QTreeWidgetItem* wav = tree()->recorderTreeItem(kFamilyWav);
  ASSERT_NE(wav, nullptr);
  wav->setExpanded(true);
  QCoreApplication::processEvents();
  ASSERT_NO_FATAL_FAILURE(applyFaults(faults, "silence 2 1000000\n"));
  ASSERT_TRUE(processEventsUntil([&] { return tree()->pollsApplied(); }));
  const std::vector<bool>& polling = watchRebuilds();
  const QPoint folderB = tree()->visualItemRect(wav->child(1)).center();
  QTest::mousePress(tree()->viewport(), Qt::LeftButton, {}, folderB);
  QTest::mouseRelease(tree()->viewport(), Qt::LeftButton, {}, folderB);
  ASSERT_EQ(boxes.count(), 1u);
  EXPECT_EQ(boxes.boxes()[0].text, text::substitute(playerStrings().load(IDS_WAV_NO_ANSWER), app->m_strWavModel));

  ASSERT_TRUE(processEventsUntil([&] { return !showsFamily(kFamilyWav); }));
  ASSERT_FALSE(polling.empty());
  EXPECT_TRUE(polling.front()) << "it left with a poll's result, not once its box was answered";
  frame->updateCommands();
  EXPECT_FALSE(frame->currentUiState().wavConnected);
  EXPECT_TRUE(frame->currentUiState().dssConnected);
  EXPECT_TRUE(showsFamily(kFamilyDss));
  EXPECT_TRUE(app->m_strCurFolder.empty());

  ASSERT_TRUE(processEventsUntil([&] { return tree()->pollsApplied(); }, 120000));
  EXPECT_FALSE(showsFamily(kFamilyWav)) << "the poll held on it brought the silent recorder back";
  EXPECT_EQ(app->m_pWavState->portOpen.load(), 0);
  EXPECT_TRUE(showsFamily(kFamilyDss));
  EXPECT_EQ(boxes.count(), 1u);

  ASSERT_NO_FATAL_FAILURE(applyFaults(faults, "# none\n"));
  win::postMessage(frame->hwnd(), win::WM_DEVICECHANGE, win::DBT_DEVNODES_CHANGED, 0);
  EXPECT_TRUE(processEventsUntil([&] { return showsFamily(kFamilyWav) && tree()->pollsApplied(); }, 60000));
  EXPECT_EQ(boxes.count(), 1u);
}

// Both recorders stop answering while a poll is held on the WAV one: both leave at once, and the
// transfer commands with them. (The DSS simulator has no silence: its recorder's no-answer comes
// through the player's error report, as its listing would report it; that recorder in fact
// answers, so the polls that follow find it and show it again, while the silent one stays out.)
TEST_F(DeviceTreeTest, TwoSilentRecordersBothLeaveWhileAPollIsHeld) {
  const fs::path faults = testing::stateRoot() / "faults.txt";
  CMainFrame* frame = nullptr;
  ASSERT_NO_FATAL_FAILURE(showBothWithFaults(faults, frame));
  ASSERT_TRUE(showsFamily(kFamilyWav) && showsFamily(kFamilyDss));
  ASSERT_NO_FATAL_FAILURE(applyFaults(faults, "silence 2 1000000\n"));
  ASSERT_TRUE(processEventsUntil([&] { return tree()->pollsApplied(); }));
  const std::vector<bool>& polling = watchRebuilds();
  tree()->setCurrentItem(tree()->folderTreeItem(kFamilyWav, 11));
  ASSERT_EQ(boxes.count(), 1u);
  ASSERT_TRUE(processEventsUntil([&] { return !showsFamily(kFamilyWav); }));
  ASSERT_EQ(polling.size(), 1u);
  EXPECT_TRUE(polling[0]) << "the WAV recorder left with a poll's result, not once its box was answered";
  // The poll that the WAV recorder's error asked for waits on it (one refused while the list was
  // read is asked again once it is read).
  ASSERT_TRUE(processEventsUntil([&] { return tree()->pollRunning() && !app->m_DeviceCtrl->IsPollDeferred(); }));
  app->ReportDeviceError(kErrorSourceDss, RECUSB_NO_RESPONSE);
  ASSERT_EQ(boxes.count(), 2u);
  EXPECT_EQ(boxes.boxes()[1].text, text::substitute(playerStrings().load(IDS_DSS_NO_ANSWER), app->m_strDssModel));
  ASSERT_TRUE(processEventsUntil([&] { return !showsFamily(kFamilyDss); }));
  ASSERT_EQ(polling.size(), 2u);
  EXPECT_TRUE(polling[1]) << "the DSS recorder left with a poll's result, not once its box was answered";
  EXPECT_FALSE(showsFamily(kFamilyWav));
  EXPECT_EQ(tree()->itemCount(), 1);
  frame->updateCommands();
  for (unsigned id : {cmd::kTransferA, cmd::kTransferB, cmd::kTransferAll})
    EXPECT_FALSE(frame->action(id)->isEnabled()) << id;

  ASSERT_TRUE(processEventsUntil([&] { return tree()->pollsApplied() && showsFamily(kFamilyDss); }, 120000));
  EXPECT_FALSE(showsFamily(kFamilyWav)) << "the poll held on it brought the silent recorder back";
  EXPECT_EQ(boxes.count(), 2u);
}

// However a transfer starts, once it is over the status bar tells what the list shows again: here
// from the recorder tree's menu, with the list on the recorder's folder and on a PC folder the
// transfer does not fill (neither is read again afterwards).
TEST_F(DeviceTreeTest, ATransferFromTheTreeMenuEndsWithTheListsStatusText) {
  startHost({"--simulate-wav"}, {"\\\\.\\TMX0"});
  CMainFrame* frame = makeFrame();
  ASSERT_NE(frame, nullptr);
  frame->show();
  const QString transferring = qs(playerStrings().load(IDS_STATUS_TRANSFERRING));
  struct Road {
    const char* name;
    int shownCode;    // the recorder folder the list shows, or 0 for PC folder C
    int code;         // the item whose menu is used: a folder, or 0 for the recorder
    unsigned command; // its transfer command
  };
  const Road roads[] = {
      {"folder B, the recorder's folder B shown", 11, 11, 32908},
      {"folder B, PC folder C shown", 0, 11, 32908},
      {"all folders, the recorder's folder A shown", 10, 0, cmd::kTreeTransferAll},
  };
  for (const Road& road : roads) {
    SCOPED_TRACE(road.name);
    if (road.shownCode)
      tree()->setCurrentItem(tree()->folderTreeItem(kFamilyWav, road.shownCode));
    else
      frame->folderTree()->setCurrentItem(frame->folderTree()->m_hFolderC);
    ASSERT_EQ(app->m_nActiveTree, road.shownCode ? 2 : 1);
    const QString before = frame->statusPane()->text();
    ASSERT_FALSE(before.isEmpty());
    ASSERT_NE(before, transferring);
    QTreeWidgetItem* item =
        road.code ? tree()->folderTreeItem(kFamilyWav, road.code) : tree()->recorderTreeItem(kFamilyWav);
    ASSERT_NE(item, nullptr);
    tree()->scrollToItem(item);
    const QPoint at = tree()->visualItemRect(item).center();
    MenuRecorder menus;
    menus.choose = road.command;
    qt::ScopedDialogRunner useMenus(&menus);
    QContextMenuEvent request(QContextMenuEvent::Mouse, at, tree()->viewport()->mapToGlobal(at));
    QApplication::sendEvent(tree()->viewport(), &request);
    ASSERT_EQ(menus.shown(), QStringList({"1020"})) << "no transfer ran";
    EXPECT_TRUE(boxes.boxes().empty()) << boxes.boxes()[0].text;
    EXPECT_EQ(frame->statusPane()->text(), before);
    EXPECT_FALSE(app->m_DeviceCtrl->IsDeviceBusy());
  }
  EXPECT_FALSE(wavFiles().empty());
}

// The window manager activates the frame again as soon as a dialog over it is gone, while the
// code that ran the dialog still goes on.
class ReactivatingDialogs : public MenuRecorder {
public:
  explicit ReactivatingDialogs(QWidget& frame) : frame_(frame) {}
  int run(QDialog& dialog) override {
    const int result = MenuRecorder::run(dialog);
    frame_.activateWindow();
    processEventsUntil([this] { return frame_.isActiveWindow(); });
    return result;
  }

private:
  QWidget& frame_;
};

// A transfer from the recorder tree's own menu ends as the menu bar's does: the list pane is the
// active pane and the PC folder the list showed stays current. The focus the frame gets back when
// the transfer's dialog closes selects nothing in the recorder tree, which no click selected.
TEST_F(DeviceTreeTest, ATransferFromTheTreeMenuLeavesThePcFolderCurrent) {
  startHost({"--simulate-wav"}, {"\\\\.\\TMX0"});
  CMainFrame* frame = makeFrame();
  ASSERT_NE(frame, nullptr);
  frame->show();
  frame->activateWindow();
  ASSERT_TRUE(processEventsUntil([frame] { return frame->isActiveWindow(); }));
  CDictationTreeView* pcTree = frame->folderTree();
  pcTree->setCurrentItem(pcTree->m_hFolderC);
  ASSERT_EQ(app->m_nActiveTree, 1);
  ASSERT_EQ(tree()->currentItem(), nullptr);
  const QString title = frame->windowTitle();
  const QString status = frame->statusPane()->text();
  ASSERT_FALSE(status.isEmpty());

  QTreeWidgetItem* folderA = tree()->folderTreeItem(kFamilyWav, 10);
  ASSERT_NE(folderA, nullptr);
  tree()->scrollToItem(folderA);
  const QPoint at = tree()->visualItemRect(folderA).center();
  ReactivatingDialogs menus(*frame);
  menus.choose = cmd::kTreeTransferFolderA;
  qt::ScopedDialogRunner useMenus(&menus);
  // The right click gives the recorder tree the focus, as a click does, and selects nothing.
  QTest::mousePress(tree()->viewport(), Qt::RightButton, {}, at);
  QContextMenuEvent request(QContextMenuEvent::Mouse, at, tree()->viewport()->mapToGlobal(at));
  QApplication::sendEvent(tree()->viewport(), &request);
  QTest::mouseRelease(tree()->viewport(), Qt::RightButton, {}, at);
  ASSERT_EQ(menus.shown(), QStringList({"1020"})) << "no transfer ran";
  ASSERT_TRUE(fs::exists(download / "FolderA" / "KQ_A0001.wav"));
  EXPECT_TRUE(boxes.boxes().empty()) << boxes.boxes()[0].text;

  EXPECT_EQ(QApplication::focusWidget(), frame->GetListView());
  EXPECT_EQ(tree()->currentItem(), nullptr);
  EXPECT_EQ(app->m_nActiveTree, 1);
  EXPECT_EQ(pcTree->currentItem(), pcTree->m_hFolderC);
  EXPECT_EQ(frame->windowTitle(), title);
  EXPECT_EQ(frame->statusPane()->text(), status);
  EXPECT_EQ(frame->GetListView()->columnCount(), 5);
}

// A recorder just plugged in: its folder A, chosen as soon as the recorder's folders show, lists
// its summary row and the status bar counts its files, without a second click; also when the list
// was left showing nothing by the recorder that went before it.
TEST_F(DeviceTreeTest, AFreshlyPluggedRecordersFolderListsItsSummaryAtOnce) {
  startHost({kDssModule}, {"\\\\.\\PH50"});
  CMainFrame* frame = makeFrame();
  ASSERT_NE(frame, nullptr);
  frame->show();
  CDictationListView* list = frame->GetListView();
  for (const char* round : {"plugged", "plugged again after the shown folder's recorder left"}) {
    SCOPED_TRACE(round);
    host->signal(SIGUSR1);
    ASSERT_TRUE(processEventsUntil([&] { return showsFamily(kFamilyWav); }));
    QTreeWidgetItem* wav = tree()->recorderTreeItem(kFamilyWav);
    wav->setExpanded(true);
    QTreeWidgetItem* folderA = tree()->folderTreeItem(kFamilyWav, 10);
    ASSERT_NE(folderA, nullptr);
    QTest::mouseClick(tree()->viewport(), Qt::LeftButton, {}, tree()->visualItemRect(folderA).center());
    ASSERT_EQ(tree()->currentItem(), folderA);
    EXPECT_EQ(app->m_nActiveTree, 2);
    ASSERT_EQ(list->columnCount(), 2);
    EXPECT_EQ(list->topLevelItemCount(), 1);
    const int files = list->document()->m_nRecorderFileCount;
    EXPECT_GT(files, 0);
    EXPECT_EQ(frame->statusPane()->text(), qs(text::substitute(playerStrings().load(61508), std::to_string(files))));
    EXPECT_TRUE(boxes.boxes().empty()) << boxes.boxes()[0].text;
    // The recorder leaves with the folder the list shows.
    host->signal(SIGUSR2);
    ASSERT_TRUE(processEventsUntil([&] { return !showsFamily(kFamilyWav); }));
    EXPECT_EQ(list->topLevelItemCount(), 0);
  }
}

// A recorder opened just after it was plugged in stays open when the tree is rebuilt before its
// folder is clicked (a later poll or the hand-over): the click still lands on folder A, which lists
// its summary. A recorder nobody opened stays closed.
TEST_F(DeviceTreeTest, ARebuildKeepsTheOpenedRecorderOpenSoItsFolderIsTheOneClicked) {
  startHost({kDssModule}, {"\\\\.\\PH50"});
  CMainFrame* frame = makeFrame();
  ASSERT_NE(frame, nullptr);
  frame->show();
  CDictationListView* list = frame->GetListView();
  host->signal(SIGUSR1);
  ASSERT_TRUE(processEventsUntil([&] { return showsFamily(kFamilyWav); }));
  ASSERT_TRUE(processEventsUntil([&] { return tree()->recorderTreeItem(kFamilyDss) != nullptr; }));
  QTreeWidgetItem* wav = tree()->recorderTreeItem(kFamilyWav);
  // Opened by its branch sign, so nothing is selected yet.
  const QRect wavRect = tree()->visualItemRect(wav);
  QTest::mouseClick(tree()->viewport(), Qt::LeftButton, {},
                    QPoint(wavRect.left() - tree()->indentation() / 2, wavRect.center().y()));
  ASSERT_TRUE(wav->isExpanded());
  ASSERT_EQ(tree()->currentItem(), nullptr);
  const QPoint folderAt = tree()->visualItemRect(tree()->folderTreeItem(kFamilyWav, 10)).center();

  tree()->BuildDeviceTree();
  ASSERT_TRUE(tree()->recorderTreeItem(kFamilyWav)->isExpanded()) << "the rebuild closed the opened recorder";
  EXPECT_FALSE(tree()->recorderTreeItem(kFamilyDss)->isExpanded());
  QTest::mouseClick(tree()->viewport(), Qt::LeftButton, {}, folderAt);
  ASSERT_EQ(tree()->currentItem(), tree()->folderTreeItem(kFamilyWav, 10));
  ASSERT_EQ(list->columnCount(), 2);
  EXPECT_EQ(list->topLevelItemCount(), 1);
  const int files = list->document()->m_nRecorderFileCount;
  EXPECT_GT(files, 0);
  EXPECT_EQ(frame->statusPane()->text(), qs(text::substitute(playerStrings().load(61508), std::to_string(files))));
  EXPECT_TRUE(boxes.boxes().empty()) << boxes.boxes()[0].text;
}

} // namespace
} // namespace quenbar::player
