// The recorder tree under a user's pointer on a virtual X server of the test's own, against devhost
// with the simulated recorders: a press dragged away from a recorder, the root or a folder changes
// nothing by itself, and a recorder folder brought into the PC folder tree beside folder A and
// released on it transfers there.
#include <gtest/gtest.h>

#include <QDrag>
#include <QWindow>
#include <filesystem>

#include "player/core/pc_listing_test_util.h"
#include "player/windows/device_tree_view.h"
#include "player/windows/dictation_tree_view.h"
#include "player/windows/list_view.h"
#include "player/windows/windows_test_support.h"
#include "player/windows/x11_pointer_test_util.h"
#include "sim/devhost_testing/tmx_client.h"

namespace quenbar::player {
namespace {

namespace fs = std::filesystem;
using qt::testing::processEventsUntil;
using testing::moveTo;
using testing::PointerScript;
using testing::PointerWatch;
using testing::VirtualDisplay;

class RecorderTreeDragTest : public testing::FrameTest {
protected:
  void SetUp() override {
    if (!VirtualDisplay::instance().ready()) GTEST_SKIP() << "no virtual X server (Xvfb and xdotool)";
    FrameTest::SetUp();
    host = std::make_unique<devhost::testing::DevhostProcess>(std::vector<std::string>{
        "--simulate-default", "--no-speech", "--log=" + (testing::stateRoot() / "devhost.log").string()});
    ASSERT_TRUE(host->started());
    ASSERT_TRUE(host->waitUntilServing({"\\\\.\\TMX0", "\\\\.\\PH50"}));
  }
  void TearDown() override {
    FrameTest::TearDown();
    if (host) {
      EXPECT_EQ(host->stop(), 0);
    }
  }

  // The frame on screen over PC folder B and its one file, both recorders shown and open.
  CMainFrame* frameOverPcFile() {
    for (const char* d : {"FolderA", "FolderB", "FolderC", "Schedule", "Recording"})
      fs::create_directories(download / d);
    listtest::writeSuiteWave(download / "FolderB" / "DS0001.WAV", 4055);
    CMainFrame* frame = makeFrame();
    if (!frame) return nullptr;
    frame->show();
    frame->folderTree()->setCurrentItem(frame->folderTree()->m_hFolderB);
    CDictationDeviceTreeView* tree = frame->deviceTree();
    for (int family : {kFamilyWav, kFamilyDss})
      if (QTreeWidgetItem* r = tree->recorderTreeItem(family)) r->setExpanded(true);
    processEventsUntil([frame] { return frame->windowHandle() && frame->windowHandle()->isExposed(); });
    return frame;
  }

  // Presses at `from` (global), moves by `path` (each point once the player saw the one before) and
  // releases at the last point. Steps the player never showed fail the test.
  void pressMoveRelease(CDictationDeviceTreeView* tree, QPoint from, const std::vector<QPoint>& path) {
    PointerWatch watch;
    bool sawDrag = false;
    auto dragging = [&] {
      const bool now = tree->findChild<QDrag*>() != nullptr;
      sawDrag = sawDrag || now;
      return now;
    };
    std::vector<PointerScript::Step> steps{{moveTo(from), [&, from] { return watch.lastMove == from; }},
                                           {{"mousedown", "1"}, [&] { return watch.pressed; }}};
    // Moves inside a drag go to the drag, not to the windows.
    for (QPoint p : path) steps.push_back({moveTo(p), [&, p] { return watch.lastMove == p || dragging(); }});
    auto over = [&] { return watch.released || (sawDrag && !dragging()); };
    steps.push_back({{"mouseup", "1"}, over});
    PointerScript script(std::move(steps));
    script.start();
    EXPECT_TRUE(processEventsUntil([&] { return script.done(); }, 60000));
    for (const auto& step : script.missed()) ADD_FAILURE() << "the player never showed: " << step;
  }

  std::unique_ptr<devhost::testing::DevhostProcess> host;
};

TEST_F(RecorderTreeDragTest, APressDraggedAwayChangesNeitherSelectionNorListNorTitle) {
  enum Start { Root, Recorder, RecorderFolder };
  for (Start start : {Root, Recorder, RecorderFolder}) {
    SCOPED_TRACE(start == Root ? "from the root" : start == Recorder ? "from a recorder" : "from a recorder folder");
    CMainFrame* frame = frameOverPcFile();
    ASSERT_NE(frame, nullptr);
    CDictationDeviceTreeView* tree = frame->deviceTree();
    QTreeWidgetItem* wav = tree->recorderTreeItem(kFamilyWav);
    ASSERT_NE(wav, nullptr);
    ASSERT_NE(tree->recorderTreeItem(kFamilyDss), nullptr);
    QTreeWidgetItem* item = start == Root ? tree->topLevelItem(0) : start == Recorder ? wav : wav->child(1);
    CDictationListView* list = frame->GetListView();
    ASSERT_EQ(list->topLevelItemCount(), 1);
    const QString title = frame->windowTitle();
    ASSERT_TRUE(title.contains("DS0001.WAV")) << title.toStdString();
    const int kind = app->m_nDeviceKind, folder = app->m_nDeviceFolder, selFolder = app->m_bySelFolder;
    QTreeWidgetItem* current = tree->currentItem();

    // 60 pixels down, over the other items of the recorder tree, as a hand moves.
    const QPoint at = tree->viewport()->mapToGlobal(tree->visualItemRect(item).center());
    pressMoveRelease(tree, at, {at + QPoint(0, 20), at + QPoint(0, 40), at + QPoint(0, 60)});

    EXPECT_EQ(tree->currentItem(), current);
    EXPECT_EQ(frame->windowTitle(), title);
    EXPECT_EQ(list->topLevelItemCount(), 1);
    EXPECT_EQ(app->m_strCurFile, "DS0001.WAV");
    EXPECT_EQ(app->m_nActiveTree, 1);
    EXPECT_EQ(app->m_nDeviceKind, kind);
    EXPECT_EQ(app->m_nDeviceFolder, folder);
    EXPECT_EQ(app->m_bySelFolder, selFolder);
    EXPECT_TRUE(dialogs.shown().isEmpty());
  }
}

TEST_F(RecorderTreeDragTest, ARecorderFolderBroughtInBesidePcFolderATransfersThere) {
  CMainFrame* frame = frameOverPcFile();
  ASSERT_NE(frame, nullptr);
  CDictationDeviceTreeView* tree = frame->deviceTree();
  CDictationTreeView* pcTree = frame->folderTree();
  QTreeWidgetItem* wav = tree->recorderTreeItem(kFamilyWav);
  ASSERT_NE(wav, nullptr);
  const QPoint at = tree->viewport()->mapToGlobal(tree->visualItemRect(wav->child(0)).center());
  const QRect rowA = pcTree->visualItemRect(pcTree->m_hFolderA);
  // Into the PC folder tree over the free space of folder A's row, then onto its label.
  const QPoint beside = pcTree->viewport()->mapToGlobal(QPoint(pcTree->viewport()->width() - 4, rowA.center().y()));
  const QPoint onLabel = pcTree->viewport()->mapToGlobal(rowA.center());
  pressMoveRelease(tree, at, {at + QPoint(6, -6), at + QPoint(20, -20), beside, onLabel});

  EXPECT_TRUE(processEventsUntil([&] { return !app->m_DeviceCtrl->IsDeviceBusy() && dialogs.shown().contains("1020"); },
                                 60000));
  EXPECT_EQ(dialogs.shown(), QStringList({"1020"}));
  bool transferred = false;
  for (const auto& e : fs::directory_iterator(download / "FolderA")) transferred |= e.path().extension() == ".wav";
  EXPECT_TRUE(transferred) << "nothing arrived in folder A";
  EXPECT_TRUE(boxes.boxes().empty()) << boxes.boxes()[0].text;
}

} // namespace
} // namespace quenbar::player
