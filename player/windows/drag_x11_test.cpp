// Drags as a user makes them, on a virtual X server of the test's own: the pointer is pressed on a
// row of the file list, moved past the drag distance and brought into the PC folder tree beside
// the target (over a row's free space, over a folder that refuses, over the tree's edge) before it
// reaches the target and is released there. The offscreen platform carries no such drag.
#include <gtest/gtest.h>

#include <QDrag>
#include <QWindow>
#include <filesystem>
#include <string>
#include <vector>

#include "player/core/pc_listing_test_util.h"
#include "player/windows/dictation_tree_view.h"
#include "player/windows/list_view.h"
#include "player/windows/windows_test_support.h"
#include "player/windows/x11_pointer_test_util.h"

namespace quenbar::player {
namespace {

namespace fs = std::filesystem;
using testing::moveTo;
using testing::PointerScript;
using testing::PointerWatch;
using testing::VirtualDisplay;

class UserDragTest : public testing::FrameTest {
protected:
  void SetUp() override {
    if (!VirtualDisplay::instance().ready()) GTEST_SKIP() << "no virtual X server (Xvfb and xdotool)";
    FrameTest::SetUp();
  }

  // The frame on screen over FolderA, which holds one recording; its row selected.
  CMainFrame* frameOverFolderA() {
    for (const char* d : {"FolderA", "FolderB", "FolderC", "Schedule", "Recording"})
      fs::create_directories(download / d);
    listtest::writeSuiteWave(download / "FolderA" / "DS0001.WAV", 4055);
    CMainFrame* frame = makeFrame();
    if (!frame) return nullptr;
    frame->show();
    CDictationTreeView* tree = frame->folderTree();
    tree->setCurrentItem(tree->m_hFolderA);
    CDictationListView* list = frame->GetListView();
    list->SelectAll();
    qt::testing::processEventsUntil([frame] { return frame->windowHandle() && frame->windowHandle()->isExposed(); });
    return frame;
  }

  // Presses on the list's first row, drags it into the tree at `entry` (global), then onto the
  // label of `target` and releases there.
  std::vector<std::string> dragRowInto(CMainFrame* frame, QPoint entry, QTreeWidgetItem* target) {
    CDictationListView* list = frame->GetListView();
    CDictationTreeView* tree = frame->folderTree();
    const QPoint press = list->viewport()->mapToGlobal(list->visualItemRect(list->topLevelItem(0)).center());
    // A user's hand gives many moves: the first one past the press arms the drag, the next starts it.
    const QPoint start = press + QPoint(QApplication::startDragDistance() + 2, 0);
    const QPoint away = press + QPoint(3 * QApplication::startDragDistance(), 0);
    const QPoint onLabel = tree->viewport()->mapToGlobal(tree->visualItemRect(target).center());
    PointerWatch watch;
    auto dragging = [list] { return list->findChild<QDrag*>() != nullptr; };
    PointerScript script({
        {moveTo(press), [&] { return watch.lastMove == press; }},
        {{"mousedown", "1"}, [&] { return watch.pressed; }},
        {moveTo(start), [&] { return watch.lastMove == start; }},
        {moveTo(away), dragging},
        {moveTo(entry), [&] { return watch.lastDrag == entry; }},
        {moveTo(onLabel), [&] { return tree->dropHighlight() == target; }},
        {{"mouseup", "1"}, [&] { return !dragging(); }},
    });
    script.start();
    EXPECT_TRUE(qt::testing::processEventsUntil([&] { return script.done(); }, 60000));
    return script.missed();
  }
};

TEST_F(UserDragTest, ARowBroughtInBesideTheTargetFolderMovesThere) {
  enum Entry { FreeSpaceOfTheRow, RefusingFolder, TreeEdge };
  for (Entry entry : {FreeSpaceOfTheRow, RefusingFolder, TreeEdge}) {
    SCOPED_TRACE(entry == FreeSpaceOfTheRow ? "over the free space right of the label"
                 : entry == RefusingFolder  ? "over a folder that refuses the drop"
                                            : "over the tree's edge");
    std::filesystem::remove_all(download);
    CMainFrame* frame = frameOverFolderA();
    ASSERT_NE(frame, nullptr);
    CDictationTreeView* tree = frame->folderTree();
    ASSERT_EQ(frame->GetListView()->topLevelItemCount(), 1);
    const QRect row = tree->visualItemRect(tree->m_hFolderB);
    ASSERT_FALSE(row.isEmpty());
    QPoint at;
    switch (entry) {
    case FreeSpaceOfTheRow:
      at = tree->viewport()->mapToGlobal(QPoint(tree->viewport()->width() - 4, row.center().y()));
      break;
    case RefusingFolder: at = tree->viewport()->mapToGlobal(tree->visualItemRect(tree->m_hTray).center()); break;
    case TreeEdge:
      ASSERT_GT(tree->frameWidth(), 0);
      at = tree->mapToGlobal(QPoint(0, tree->viewport()->mapTo(tree, row.center()).y()));
      break;
    }
    const std::vector<std::string> missed = dragRowInto(frame, at, tree->m_hFolderB);
    EXPECT_TRUE(qt::testing::processEventsUntil([&] { return fs::exists(download / "FolderB" / "DS0001.WAV"); }));
    EXPECT_FALSE(fs::exists(download / "FolderA" / "DS0001.WAV"));
    EXPECT_EQ(frame->GetListView()->topLevelItemCount(), 0);
    for (const auto& step : missed) ADD_FAILURE() << "the player never showed: " << step;
  }
}

} // namespace
} // namespace quenbar::player
