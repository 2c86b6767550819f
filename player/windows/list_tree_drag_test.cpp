// Rows of the file list dragged onto a folder of the PC folder tree: the list's own drag data
// moves (or with Ctrl copies) the files there and the list follows; a taken name is never replaced
// and a file that vanished before the drop stops the move with every other file whole.
#include <gtest/gtest.h>

#include <QMimeData>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

#include "platform/base/file_contents.h"
#include "player/core/pc_listing_test_util.h"
#include "player/windows/dictation_tree_view.h"
#include "player/windows/list_view.h"
#include "player/windows/shell_ops.h"
#include "player/windows/windows_test_support.h"

namespace quenbar::player {
namespace {

namespace fs = std::filesystem;

class ListTreeDragTest : public testing::FrameTest {
protected:
  // A frame over FolderA holding `names`, every row selected in the active list.
  CMainFrame* frameOverFolderA(const std::vector<std::string>& names) {
    for (const char* d : {"FolderA", "FolderB", "FolderC", "Schedule", "Recording"})
      fs::create_directories(download / d);
    for (std::size_t i = 0; i < names.size(); ++i)
      listtest::writeSuiteWave(download / "FolderA" / names[i], 4055 * (i + 1));
    CMainFrame* frame = makeFrame();
    if (!frame) return nullptr;
    CDictationTreeView* tree = frame->folderTree();
    tree->setCurrentItem(tree->m_hFolderA);
    list = frame->GetListView();
    frame->activateWindow();
    list->setFocus();
    qt::testing::processEventsUntil([this] { return list->hasFocus(); });
    list->SelectAll();
    return frame;
  }
  std::unique_ptr<QMimeData> dragData() { return std::unique_ptr<QMimeData>(list->makeDragMimeData()); }
  fs::path a(const std::string& name) { return download / "FolderA" / name; }
  fs::path b(const std::string& name) { return download / "FolderB" / name; }

  CDictationListView* list = nullptr;
};

TEST_F(ListTreeDragTest, RowsDroppedOnAFolderMoveThereAndLeaveTheList) {
  CMainFrame* frame = frameOverFolderA({"DS0001.WAV", "DS0002.WAV"});
  ASSERT_NE(frame, nullptr);
  ASSERT_EQ(app->m_strCurFolder, (download / "FolderA").string());
  ASSERT_EQ(list->topLevelItemCount(), 2);
  const std::string bytes = base::fileContents(a("DS0002.WAV"));
  auto data = dragData();
  ASSERT_NE(data, nullptr);
  CDictationTreeView* tree = frame->folderTree();

  ASSERT_EQ(tree->dragEffect(tree->m_hFolderB, *data, false), DropEffect::Move);
  EXPECT_TRUE(tree->dropOn(tree->m_hFolderB, *data, DropEffect::Move));
  EXPECT_EQ(base::fileContents(b("DS0002.WAV")), bytes);
  EXPECT_TRUE(fs::exists(b("DS0001.WAV")));
  EXPECT_FALSE(fs::exists(a("DS0001.WAV")));
  EXPECT_EQ(list->topLevelItemCount(), 0);
  EXPECT_EQ(boxes.count(), 0u);
}

TEST_F(ListTreeDragTest, CtrlDropCopiesAndATakenNameIsNeverReplaced) {
  CMainFrame* frame = frameOverFolderA({"DS0001.WAV", "DS0002.WAV"});
  ASSERT_NE(frame, nullptr);
  std::ofstream(b("DS0001.WAV"), std::ios::binary) << "theirs";
  auto data = dragData();
  ASSERT_NE(data, nullptr);
  CDictationTreeView* tree = frame->folderTree();

  ASSERT_EQ(tree->dragEffect(tree->m_hFolderB, *data, true), DropEffect::Copy);
  boxes.queueAnswer(text::kIdOk); // leave DS0001.WAV, go on
  tree->dropOn(tree->m_hFolderB, *data, DropEffect::Copy);
  ASSERT_EQ(boxes.count(), 1u);
  EXPECT_NE(boxes.boxes()[0].text.find("'DS0001.WAV'"), std::string::npos);
  EXPECT_EQ(base::fileContents(b("DS0001.WAV")), "theirs");
  EXPECT_EQ(base::fileContents(b("DS0002.WAV")), base::fileContents(a("DS0002.WAV")));
  EXPECT_TRUE(fs::exists(a("DS0001.WAV")));
  EXPECT_EQ(list->topLevelItemCount(), 2); // a copy leaves the shown folder as it was
}

TEST_F(ListTreeDragTest, FileVanishedBeforeTheDropStopsTheMoveWithNothingLost) {
  CMainFrame* frame = frameOverFolderA({"DS0001.WAV", "DS0002.WAV", "DS0003.WAV"});
  ASSERT_NE(frame, nullptr);
  auto data = dragData();
  ASSERT_NE(data, nullptr);
  CDictationTreeView* tree = frame->folderTree();
  ASSERT_EQ(tree->dragEffect(tree->m_hFolderB, *data, false), DropEffect::Move);
  // While the progress window is up, another program takes the second file away.
  dialogs.queue("1020", [&](QDialog& dialog) {
    fs::remove(a("DS0002.WAV"));
    return dialog.exec();
  });
  std::vector<std::string> order; // the list's own order of its rows
  ReadFileListData(order, true, data.get());
  ASSERT_EQ(order.size(), 3u);
  tree->dropOn(tree->m_hFolderB, *data, DropEffect::Move);
  // Before the vanished file: moved; after it: still whole where it was; none in both places.
  bool before = true;
  for (const std::string& path : order) {
    const std::string name = fs::path(path).filename().string();
    if (name == "DS0002.WAV") {
      before = false;
      EXPECT_FALSE(fs::exists(b(name)));
      continue;
    }
    EXPECT_EQ(fs::exists(b(name)), before) << name;
    EXPECT_NE(fs::exists(a(name)), before) << name;
  }
  ASSERT_EQ(boxes.count(), 1u);
  EXPECT_EQ(boxes.boxes()[0].text, "'DS0002.WAV' を移動できません: 指定されたファイルが見つかりません。");
  int left = 0;
  for (const auto& entry : fs::directory_iterator(download / "FolderA")) left += entry.is_regular_file();
  EXPECT_EQ(list->topLevelItemCount(), left); // the list shows what stayed
}

} // namespace
} // namespace quenbar::player
