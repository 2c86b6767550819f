// Names as the file system keeps them, through the player's windows: folders and files that differ
// only in case, and names that are no valid UTF-8 (a Latin-1 byte, Shift-JIS), each beside a
// look-alike. Opened with -O, listed, played, renamed, deleted, moved into and deleted as a folder,
// the file or folder named is the one touched, and its look-alike stays as it was.
#include <QTest>
#include <QUrl>
#include <filesystem>
#include <set>

#include "player/core/file_list_formats.h"
#include "player/core/pc_listing_test_util.h"
#include "player/core/play_ctrl.h"
#include "player/res/command_ids.h"
#include "player/windows/dictation_tree_view.h"
#include "player/windows/frame_playback.h"
#include "player/windows/list_view.h"
#include "player/windows/move_to_folder_dlg.h"
#include "player/windows/new_folder_dlg.h"
#include "player/windows/window_text.h"
#include "player/windows/windows_test_support.h"

namespace quenbar::player {
namespace {

namespace fs = std::filesystem;

class AllPresent : public IStartupProbe {
public:
  bool readOsVersion() override { return true; }
  bool needsLargeDiskCall() override { return true; }
  bool loadSystemLibrary() override { return true; }
  bool hasLargeDiskCall() override { return true; }
  bool loadConverter() override { return true; }
  bool hasWaveOutput() override { return true; }
  bool hasAdpcmCodec() override { return true; }
  bool ReadInstallInfo() override { return true; }
  bool initAutomation() override { return true; }
};

// The look-alike of a name that is no valid UTF-8: the UTF-8 bytes of the text the name shows as.
std::string asShown(const std::string& name) {
  return us(qs(name));
}

struct NameCase {
  const char* what;
  std::string folder, twinFolder; // the folder named, and its look-alike beside it
  std::string file, twinFile;     // the file named, and its look-alike in the same folder
};

std::vector<NameCase> nameCases() {
  const std::string latin1 = "caf\xe9";
  const std::string shiftJis = "\x83\x81\x83\x82"; // "メモ"
  return {
      {"case twins", "Work", "work", "Memo.wav", "MEMO.wav"},
      {"Latin-1 byte", latin1, asShown(latin1), latin1 + ".wav", asShown(latin1) + ".wav"},
      {"Shift-JIS", shiftJis, asShown(shiftJis), shiftJis + ".wav", asShown(shiftJis) + ".wav"},
  };
}

class ExactPathsTest : public testing::FrameTest {
protected:
  // Each file its own length, so that its size tells which one a command touched.
  static void recording(const fs::path& p, std::size_t blocks) { listtest::writeSuiteWave(p, 4055 * blocks); }

  CMainFrame* startWith(const std::vector<std::string>& arguments) {
    app.reset();
    app = std::make_unique<CDictationApp>();
    app->m_nSplashMinimumMs = 0;
    AllPresent probe;
    if (!app->InitInstance(arguments, &probe)) return nullptr;
    CMainFrame* frame = app->mainFrame();
    if (frame) qt::testing::processEventsUntil([frame] { return frame->startupFinished(); });
    return frame;
  }
  void click(QTreeWidget* tree, QTreeWidgetItem* item) {
    tree->scrollToItem(item);
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(item).center());
  }
  static std::set<std::string> rowNames(CDictationListView* list) {
    std::set<std::string> names;
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
      const int entry = list->topLevelItem(i)->data(0, CDictationListView::kRecordRole).toInt();
      names.insert(list->document()->GetFileEntry(entry).m_strName);
    }
    return names;
  }
  std::set<fs::path> directoriesOfTheRoot() const {
    std::set<fs::path> dirs;
    for (const auto& e : fs::directory_iterator(download))
      if (e.is_directory()) dirs.insert(e.path());
    return dirs;
  }
};

TEST_F(ExactPathsTest, TheFileAndFolderNamedAreTheOnesShownPlayedMovedAndDeleted) {
  for (const NameCase& c : nameCases()) {
    SCOPED_TRACE(c.what);
    fs::remove_all(download);
    for (const char* d : {"FolderA", "FolderB", "FolderC", "Schedule", "Recording"})
      fs::create_directories(download / d);
    const fs::path folder = download / c.folder, twin = download / c.twinFolder;
    const fs::path named = folder / c.file;
    fs::create_directories(folder);
    fs::create_directories(twin);
    recording(named, 1);
    recording(folder / c.twinFile, 2);
    recording(twin / c.file, 3);
    recording(download / "FolderB" / "moved.wav", 4);
    const auto sizeOf = [](const fs::path& p) { return fs::exists(p) ? fs::file_size(p) : 0; };
    const auto twinFileSize = sizeOf(folder / c.twinFile), twinFolderSize = sizeOf(twin / c.file);

    // -O: the tree selects the folder named, the list its file, and playback loads that file.
    CMainFrame* frame = startWith({"vsl", "-O", named.string()});
    ASSERT_NE(frame, nullptr);
    frame->show();
    CDictationTreeView* tree = frame->folderTree();
    CDictationListView* list = frame->GetListView();
    ASSERT_NE(tree->currentItem(), nullptr);
    EXPECT_EQ(tree->GetItemPath(tree->currentItem()), folder);
    EXPECT_EQ(tree->currentItem()->text(0), qs(c.folder)); // shown as well as it can be
    EXPECT_EQ(fs::path(app->m_strCurFolder), folder);
    EXPECT_EQ(rowNames(list), (std::set<std::string>{c.file, c.twinFile}));
    ASSERT_EQ(list->selectedItems().size(), 1);
    EXPECT_EQ(app->m_strCurFile, c.file);
    EXPECT_EQ(frame->playback()->ctrl().currentPath(), named);
    std::string current;
    ASSERT_TRUE(frame->GetCurrentFilePath(current));
    EXPECT_EQ(fs::path(current), named);

    // The rename taken as shown leaves the name's bytes as they are.
    dialogs.queue("1185", [](QDialog& d) {
      auto& dialog = dynamic_cast<CNewFolderDialog&>(d);
      dialog.OnInitDialog();
      dialog.OnOK();
      return dialog.result();
    });
    frame->onCommand(cmd::kRenameFile);
    EXPECT_TRUE(fs::exists(named));
    EXPECT_EQ(app->m_strCurFile, c.file);

    // Delete: only the file named goes.
    boxes.queueAnswer(text::kIdYes);
    frame->onCommand(cmd::kEditDelete);
    EXPECT_FALSE(fs::exists(named));
    EXPECT_EQ(sizeOf(folder / c.twinFile), twinFileSize);
    EXPECT_EQ(sizeOf(twin / c.file), twinFolderSize);
    EXPECT_EQ(rowNames(list), std::set<std::string>{c.twinFile});

    // A click on the look-alike folder lists the look-alike's own file.
    QTreeWidgetItem* twinItem = tree->FindItemForPath(twin);
    ASSERT_NE(twinItem, nullptr);
    ASSERT_EQ(tree->GetItemPath(twinItem), twin);
    click(tree, twinItem);
    EXPECT_EQ(tree->currentItem(), twinItem);
    EXPECT_EQ(fs::path(app->m_strCurFolder), twin);
    EXPECT_EQ(rowNames(list), std::set<std::string>{c.file});

    // Move into the folder named: the file arrives there, and no folder is made for it.
    click(tree, tree->m_hFolderB);
    ASSERT_EQ(rowNames(list), std::set<std::string>{"moved.wav"});
    const std::set<fs::path> before = directoriesOfTheRoot();
    bool found = false;
    dialogs.queue("1030", [&](QDialog& d) {
      auto& dialog = dynamic_cast<CMoveToFolderDlg&>(d);
      dialog.OnInitDialog();
      dialog.m_hSelItem = dialog.FindItem(dialog.m_hRoot, folder);
      found = dialog.m_hSelItem && dialog.ItemPath(dialog.m_hSelItem) == folder;
      dialog.OnOK();
      return dialog.result();
    });
    frame->onCommand(cmd::kMoveToFolder);
    EXPECT_TRUE(found);
    EXPECT_TRUE(fs::exists(folder / "moved.wav"));
    EXPECT_FALSE(fs::exists(twin / "moved.wav"));
    EXPECT_EQ(directoriesOfTheRoot(), before);

    // Delete folder: the folder named goes, its look-alike stays whole.
    QTreeWidgetItem* folderItem = tree->FindItemForPath(folder);
    ASSERT_NE(folderItem, nullptr);
    ASSERT_EQ(tree->GetItemPath(folderItem), folder);
    tree->setCommandItem(folderItem);
    boxes.queueAnswer(text::kIdYes);
    tree->DeleteFolder();
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_EQ(sizeOf(twin / c.file), twinFolderSize);
    EXPECT_EQ(tree->FindItemForPath(twin), twinItem);
    app->ExitInstance();
  }
}

// The help page in a folder whose name is no valid UTF-8: the address the desktop is asked to
// open carries the folder's own bytes, and the page is found where it is.
TEST_F(ExactPathsTest, TheHelpPageIsAskedForByItsFoldersBytes) {
  CMainFrame* frame = makeFrame();
  ASSERT_NE(frame, nullptr);
  const fs::path folder = testing::stateRoot() / "help\xe9";
  fs::create_directories(folder);
  fs::copy_file(fs::path(defaultInstallDirectory()) / "VSL.html", folder / "VSL.html",
                fs::copy_options::overwrite_existing);
  QUrl asked;
  frame->m_pfnOpenHelp = [&](const QUrl& url, const std::function<void()>&) { asked = url; };
  app->m_Settings.m_strHelpPath = folder.string();
  frame->onCommand(cmd::kHelp);
  EXPECT_EQ(boxes.count(), 0u);
  EXPECT_EQ(asked.toEncoded().toStdString(), pathToFileUri((folder / "VSL.html").string()));
}

} // namespace
} // namespace quenbar::player
