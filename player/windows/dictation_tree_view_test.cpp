// The PC folder tree in a frame over a real download folder: its items, the folder commands, the
// date changes, and drops of files and recorder folders.
#include <QApplication>
#include <QCalendarWidget>
#include <QContextMenuEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QTest>
#include <QUrl>
#include <fstream>

#include "platform/text/format.h"
#include "platform/win/post_message.h"
#include "player/core/file_list_formats.h"
#include "player/core/settings_profile.h"
#include "player/windows/calendar_dlg.h"
#include "player/windows/device_tree_view.h"
#include "player/windows/dictation_tree_view.h"
#include "player/windows/new_folder_dlg.h"
#include "player/windows/player_messages.h"
#include "player/windows/shell_ops.h"
#include "player/windows/window_text.h"
#include "player/windows/windows_test_support.h"

namespace quenbar::player {
namespace {

namespace fs = std::filesystem;
using qt::testing::processEventsUntil;

class FolderTreeViewTest : public testing::FrameTest {
protected:
  // Creates every missing parent directory first, so a file can be placed at any depth below the
  // download folder. The ofstream is a temporary, so it is flushed and closed at the end of the
  // statement, before any later line reads or moves the file.
  void touch(const fs::path& p, const std::string& content = "RIFF") {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << content;
  }
  // Reads the whole file into a string. A missing file gives an empty string: the stream fails to
  // open and the iterator starts equal to the end iterator.
  static std::string read(const fs::path& p) {
    std::ifstream in(p);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Makes the five fixed folders before makeFrame, so the tree finds them on disk when the frame
  // builds it. Returns nullptr when makeFrame fails, which every test checks with ASSERT_NE before
  // using the tree.
  CDictationTreeView* build() {
    for (const char* d : {"FolderA", "FolderB", "FolderC", "Schedule", "Recording"})
      fs::create_directories(download / d);
    frame = makeFrame();
    return frame ? frame->folderTree() : nullptr;
  }
  // Scans only the direct children of the item, by column-0 text, and returns the first match or
  // nullptr. Tests use it for user folders such as Mine, whose place among the children is not
  // fixed.
  QTreeWidgetItem* childNamed(QTreeWidgetItem* parent, const QString& text) {
    for (int i = 0; i < parent->childCount(); ++i)
      if (parent->child(i)->text(0) == text) return parent->child(i);
    return nullptr;
  }
  // Display names held in the settings. Index 0 is what FolderA's item shows and index 4 is what
  // the Recording item shows; these tests also compare index 1.
  std::string name(int i) { return app->m_Settings.m_strFolderName[i]; }
  // Set by build; it stays null until build has been called.
  CMainFrame* frame = nullptr;
};

// Of the three names under Schedule, only the eight-digit "20240101" becomes an item. "2024010x"
// and "2024011" are dropped. Of FolderA's two subfolders, only "work" is shown.
TEST_F(FolderTreeViewTest, ItemsFollowTheFoldersOnDiskAndTheFirstSelectionIsFolderA) {
  fs::create_directories(download / "Schedule" / "20240101");
  fs::create_directories(download / "Schedule" / "2024010x");
  fs::create_directories(download / "Schedule" / "2024011");
  fs::create_directories(download / "FolderA" / "work");
  fs::create_directories(download / "Mine");
  // Named like folder B's display name: not shown.
  fs::create_directories(download / "FolderA" / "B ﾌｫﾙﾀﾞｰ");
  CDictationTreeView* tree = build();
  ASSERT_NE(tree, nullptr);
  // The root is the single top-level item. It holds the tray and then Recording. Recording sits
  // under the root, not under the tray.
  ASSERT_EQ(tree->topLevelItemCount(), 1);
  EXPECT_EQ(tree->m_hRoot->text(0), loadString(61454));
  EXPECT_EQ(tree->m_hTray->text(0), loadString(61455));
  ASSERT_EQ(tree->m_hRoot->childCount(), 2);
  EXPECT_EQ(tree->m_hRoot->child(0), tree->m_hTray);
  EXPECT_EQ(tree->m_hRoot->child(1), tree->m_hRecording);
  EXPECT_EQ(tree->m_hRecording->text(0), qs(name(4)));
  EXPECT_EQ(tree->m_hTray->child(0), tree->m_hFolderA);
  EXPECT_EQ(tree->m_hTray->child(1), tree->m_hFolderB);
  EXPECT_EQ(tree->m_hTray->child(2), tree->m_hFolderC);
  EXPECT_EQ(tree->m_hTray->child(3), tree->m_hSchedule);
  // The tray holds the four fixed folders, then the user folder Mine as its fifth child.
  ASSERT_EQ(tree->m_hTray->childCount(), 5);
  EXPECT_EQ(tree->m_hTray->child(4)->text(0), "Mine");
  EXPECT_EQ(tree->m_hFolderA->text(0), qs(name(0)));
  ASSERT_EQ(tree->m_hFolderA->childCount(), 1);
  EXPECT_EQ(tree->m_hFolderA->child(0)->text(0), "work");
  ASSERT_EQ(tree->m_hSchedule->childCount(), 1);
  // m_ScheduleFolders has one entry per shown date item, so the two rejected names are missing
  // from both.
  ASSERT_EQ(tree->m_ScheduleFolders.size(), 1u);
  EXPECT_EQ(tree->m_ScheduleFolders[0].strName, "20240101");
  // Icons: A shows 162 while selected; a date folder 1193 in both states.
  EXPECT_EQ(tree->m_hFolderA->data(0, CTreeCtrlEx::kImageRole).toInt(), CTreeCtrlEx::IconIndex(163));
  EXPECT_EQ(tree->m_hFolderA->data(0, CTreeCtrlEx::kSelectedImageRole).toInt(), CTreeCtrlEx::IconIndex(162));
  QTreeWidgetItem* date = tree->m_hSchedule->child(0);
  // The label is the date read from the eight-digit name, so "20240101" is shown as the short date
  // of 2024-01-01.
  EXPECT_EQ(date->text(0), shortDateText({2024, 1, 1}));
  EXPECT_EQ(date->data(0, CTreeCtrlEx::kImageRole).toInt(), CTreeCtrlEx::IconIndex(1193));
  EXPECT_EQ(date->data(0, CTreeCtrlEx::kSelectedImageRole).toInt(), CTreeCtrlEx::IconIndex(1193));

  // Nothing has been clicked, yet building the tree selects FolderA. That selection has already
  // set the device kind, the active tree, the current folder and the caption.
  EXPECT_EQ(tree->currentItem(), tree->m_hFolderA);
  EXPECT_EQ(app->m_nDeviceKind, 1);
  EXPECT_EQ(app->m_nActiveTree, 1);
  EXPECT_EQ(fs::path(app->m_strCurFolder), download / "FolderA");
  EXPECT_EQ(frame->windowTitle(), loadString(57344) + " - " + loadString(61455) + "\\" + qs(name(0)));

  // A user folder below A: code 10, the caption walks up to the tray.
  tree->setCurrentItem(tree->m_hFolderA->child(0));
  // The caption is built from display names, not disk names: FolderA's entry shows name(0) and is
  // followed by "\\work".
  EXPECT_EQ(app->m_nDeviceKind, 10);
  EXPECT_EQ(fs::path(app->m_strCurFolder), download / "FolderA" / "work");
  EXPECT_EQ(frame->windowTitle(), loadString(57344) + " - " + loadString(61455) + "\\" + qs(name(0)) + "\\work");
  // The tray is not a folder you work in. Selecting it sets device kind 0 and empties the current
  // folder.
  tree->setCurrentItem(tree->m_hTray);
  EXPECT_EQ(app->m_nDeviceKind, 0);
  EXPECT_TRUE(app->m_strCurFolder.empty());
}

// Each row gives an item and the menu state expected for it. A nullptr item, meaning no item under
// the click, and the root show no menu. The tray may only create. Schedule may only rename.
// FolderA and Recording may create and rename. Only the date folder and the user folder may be
// removed.
TEST_F(FolderTreeViewTest, ContextMenuRules) {
  fs::create_directories(download / "Schedule" / "20240101");
  fs::create_directories(download / "Mine");
  CDictationTreeView* tree = build();
  ASSERT_NE(tree, nullptr);
  struct Row {
    QTreeWidgetItem* item;
    bool shown, create, rename, remove;
  } rows[] = {
      {nullptr, false, false, false, false},         {tree->m_hRoot, false, false, false, false},
      {tree->m_hTray, true, true, false, false},     {tree->m_hFolderA, true, true, true, false},
      {tree->m_hSchedule, true, false, true, false}, {tree->m_hSchedule->child(0), true, false, true, true},
      {tree->m_hRecording, true, true, true, false}, {childNamed(tree->m_hTray, "Mine"), true, true, true, true},
  };
  for (const auto& r : rows) {
    // Names the failing row by its label, or "none" for the null item.
    SCOPED_TRACE(r.item ? r.item->text(0).toStdString() : "none");
    // Asks for the state without opening a menu, so no popup is needed.
    auto s = tree->contextMenuState(r.item);
    EXPECT_EQ(s.shown, r.shown);
    EXPECT_EQ(s.create, r.create);
    EXPECT_EQ(s.rename, r.rename);
    EXPECT_EQ(s.remove, r.remove);
  }
}

TEST_F(FolderTreeViewTest, DeletingAFolderNamedLikeTheRootOrAFixedFolderRemovesOnlyThatFolder) {
  CDictationTreeView* tree = nullptr;
  fs::create_directories(download / "Mine");
  touch(download / "FolderA" / "keep.wav", "a");
  touch(download / "Recording" / "keep.wav", "r");
  // This file lies outside the download folder. It is later reached through a symlink inside the
  // folder being deleted, and it must still be there afterwards.
  touch(testing::stateRoot() / "outside" / "keep.wav", "o");
  tree = build();
  ASSERT_NE(tree, nullptr);
  // The user renames their folders to the root's label and, below it, to A's display name.
  QTreeWidgetItem* mine = childNamed(tree->m_hTray, "Mine");
  ASSERT_NE(mine, nullptr);
  // Renames Mine on disk to the root's label. The next lines set the item's text to match and fill
  // the folder with a subfolder, a link and a file, so that the deletion has content to remove.
  ASSERT_TRUE(tree->RenameTreeItem(mine, us(loadString(61454))));
  EXPECT_TRUE(fs::is_directory(download / us(loadString(61454))));
  mine->setText(0, loadString(61454));
  fs::create_directories(download / us(loadString(61454)) / "sub");
  // The link points out of the download folder. Deleting the folder must remove the link itself
  // without entering it: the check on the outside keep.wav below depends on this.
  fs::create_directory_symlink(testing::stateRoot() / "outside", download / us(loadString(61454)) / "sub" / "link");
  touch(download / us(loadString(61454)) / "sub" / "x.wav");

  // setCommandItem picks the item that DeleteFolder acts on, as a context-menu command does. The
  // queued Yes answers the confirmation box.
  tree->setCommandItem(mine);
  boxes.queueAnswer(text::kIdYes);
  tree->DeleteFolder();
  ASSERT_GE(boxes.count(), 1u);
  // Masking with kMbTypeMask compares only the box's button set, which must be Yes and No.
  EXPECT_EQ(boxes.boxes()[0].style & text::kMbTypeMask, text::kMbYesNo);
  EXPECT_FALSE(fs::exists(download / us(loadString(61454))));
  // The deletion stops at the named folder: download, FolderA's file and Recording's file are
  // untouched.
  EXPECT_TRUE(fs::is_directory(download));
  EXPECT_EQ(read(download / "FolderA" / "keep.wav"), "a");
  EXPECT_EQ(read(download / "Recording" / "keep.wav"), "r");
  EXPECT_EQ(read(testing::stateRoot() / "outside" / "keep.wav"), "o");
  // The item for the deleted folder has left the tray.
  EXPECT_EQ(childNamed(tree->m_hTray, loadString(61454)), nullptr);

  // The fixed folders are never deleted, whatever they are called.
  for (QTreeWidgetItem* fixed : {tree->m_hRoot, tree->m_hTray, tree->m_hFolderA, tree->m_hRecording}) {
    tree->setCommandItem(fixed);
    boxes.queueAnswer(text::kIdYes);
    tree->DeleteFolder();
  }
  EXPECT_EQ(read(download / "FolderA" / "keep.wav"), "a");
  EXPECT_EQ(read(download / "Recording" / "keep.wav"), "r");
  // The outside folder was made under stateRoot, beside the download folder, so this test removes
  // it itself.
  fs::remove_all(testing::stateRoot() / "outside");
}

// OnEndLabelEdit returns whether the new label is accepted. For a user folder, acceptance means a
// rename on disk; for a fixed folder, it means a change of its display name in the settings.
TEST_F(FolderTreeViewTest, LabelEditsRenameUserFoldersAndOnlyTheDisplayNamesOfFixedFolders) {
  fs::create_directories(download / "Mine");
  CDictationTreeView* tree = build();
  ASSERT_NE(tree, nullptr);
  QTreeWidgetItem* mine = childNamed(tree->m_hTray, "Mine");
  ASSERT_NE(mine, nullptr);

  // To a display name: refused with 61787, nothing renamed.
  EXPECT_FALSE(tree->OnEndLabelEdit(mine, qs(name(1))));
  ASSERT_EQ(boxes.count(), 1u);
  EXPECT_EQ(boxes.boxes()[0].text, playerStrings().load(61787));
  EXPECT_TRUE(fs::is_directory(download / "Mine"));
  // ".." is refused as well; no box count is checked for it.
  EXPECT_FALSE(tree->OnEndLabelEdit(mine, ".."));
  EXPECT_TRUE(fs::is_directory(download / "Mine"));
  // The frame's name check names the first forbidden character of its order (the colon before the
  // comma), for a fixed folder's display name too; an empty name asks for one.
  boxes.clear();
  EXPECT_FALSE(tree->OnEndLabelEdit(mine, "a,b:c"));
  EXPECT_FALSE(tree->OnEndLabelEdit(tree->m_hFolderA, "x,y"));
  // The empty name goes straight to the frame's check, not through a label edit. It gets the
  // separate message 61571.
  EXPECT_FALSE(frame->ValidateName("", true));
  ASSERT_EQ(boxes.count(), 3u);
  // For a forbidden character, the box is message 61570 followed by the offending character.
  EXPECT_EQ(boxes.boxes()[0].text, playerStrings().load(61570) + ":");
  EXPECT_EQ(boxes.boxes()[1].text, playerStrings().load(61570) + ",");
  EXPECT_EQ(boxes.boxes()[2].text, playerStrings().load(61571));
  EXPECT_TRUE(fs::is_directory(download / "Mine"));
  // The refused label leaves FolderA's display name as it was.
  EXPECT_NE(name(0), "x,y");

  // Through the editor: at most 20 characters, Enter commits.
  tree->show();
  tree->EditItemLabel(mine);
  auto* editor = tree->findChild<QLineEdit*>("labelEdit");
  ASSERT_NE(editor, nullptr);
  EXPECT_EQ(editor->maxLength(), 20);
  // Selecting the old text first means the typed keys replace it instead of adding to it.
  editor->selectAll();
  QTest::keyClicks(editor, "Renamed");
  QTest::keyClick(editor, Qt::Key_Return);
  // Lets the commit from the Enter key be delivered before the item, disk and path are checked.
  QCoreApplication::processEvents();
  EXPECT_EQ(mine->text(0), "Renamed");
  EXPECT_TRUE(fs::is_directory(download / "Renamed"));
  EXPECT_FALSE(fs::exists(download / "Mine"));
  // GetItemPath follows the item's new label, so it now gives the renamed folder.
  EXPECT_EQ(tree->GetItemPath(mine), download / "Renamed");

  // An existing folder is never replaced.
  fs::create_directories(download / "Taken");
  boxes.clear();
  EXPECT_FALSE(tree->OnEndLabelEdit(mine, "Taken"));
  EXPECT_TRUE(fs::is_directory(download / "Renamed"));
  // The box says it in the player's words, never in the system's English.
  ASSERT_EQ(boxes.count(), 1u);
  // The box puts the current name into message 61821, then adds a second line of fixed text after
  // a newline.
  EXPECT_EQ(boxes.boxes()[0].text,
            text::substitute(playerStrings().load(61821), "Renamed") + "\n" + "同じ名前のファイルが既にあります。");
  boxes.clear();

  // Folder A: only its display name changes, and the settings keep it.
  EXPECT_TRUE(tree->OnEndLabelEdit(tree->m_hFolderA, qs("会議")));
  EXPECT_EQ(name(0), "会議");
  EXPECT_EQ(profile::getString("Download\\TreeViewSetting", "FolderAName", ""), "会議");
  EXPECT_TRUE(fs::is_directory(download / "FolderA"));
  EXPECT_FALSE(fs::exists(download / "会議"));
}

// Records the popup menus it is asked to show and chooses nothing.
class MenuRecorder : public ScriptedDialogs {
public:
  // Records each menu's object name and returns nullptr, so no action is chosen and no command
  // runs.
  QAction* popup(QMenu& menu, QPoint) override {
    menus << menu.objectName();
    return nullptr;
  }
  QStringList menus;
};

// visualItemRect is in viewport coordinates, which is where the clicks and the context-menu event
// below are sent.
QPoint centreOf(QTreeWidget* tree, QTreeWidgetItem* item) {
  return tree->visualItemRect(item).center();
}

// A right click as the desktop delivers it: the press, then the context menu request, the release.
void rightClick(QTreeWidget* tree, QPoint at) {
  // Sends the press, the context-menu event and the release to the viewport, in that order. The
  // menu event also carries the global point that mapToGlobal gives.
  QTest::mousePress(tree->viewport(), Qt::RightButton, {}, at);
  QContextMenuEvent menu(QContextMenuEvent::Mouse, at, tree->viewport()->mapToGlobal(at));
  QApplication::sendEvent(tree->viewport(), &menu);
  QTest::mouseRelease(tree->viewport(), Qt::RightButton, {}, at);
}

TEST_F(FolderTreeViewTest, ARightClickOnlyOpensTheMenuAndAClickOnTheSelectedFolderRenamesIt) {
  fs::create_directories(download / "Mine" / "Inner");
  CDictationTreeView* tree = build();
  ASSERT_NE(tree, nullptr);
  // The frame is shown so that the items are laid out and the clicks at their centres land on
  // them.
  frame->show();
  QTreeWidgetItem* mine = childNamed(tree->m_hTray, "Mine");
  ASSERT_NE(mine, nullptr);
  ASSERT_EQ(tree->currentItem(), tree->m_hFolderA);
  // Kept so that it can be compared after the right click.
  const QString titleOfA = frame->windowTitle();

  // A right click on another folder: its menu, and nothing else changes.
  {
    // For this block, the ScopedDialogRunner sends popups to the recorder, so exactly one menu,
    // named "1184", is expected.
    MenuRecorder menus;
    ScopedDialogRunner useMenus(&menus);
    rightClick(tree, centreOf(tree, mine));
    EXPECT_EQ(menus.menus, QStringList({"1184"}));
  }
  // The right click did not select Mine: the selection, the current folder and the title are all
  // still FolderA's.
  EXPECT_EQ(tree->currentItem(), tree->m_hFolderA);
  EXPECT_TRUE(tree->m_hFolderA->isSelected());
  EXPECT_FALSE(mine->isSelected());
  EXPECT_EQ(app->m_strCurFolder, (download / "FolderA").string());
  EXPECT_EQ(frame->windowTitle(), titleOfA);

  // A click selects Mine; a second click on it, once selected, opens the in-place edit.
  QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, centreOf(tree, mine));
  ASSERT_EQ(tree->currentItem(), mine);
  EXPECT_EQ(frame->windowTitle(), loadString(57344) + " - " + tree->m_hTray->text(0) + "\\Mine");
  // A second click on the item that is already selected opens the editor, but not at once. The
  // loop below waits until the "labelEdit" child exists.
  QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, centreOf(tree, mine));
  QLineEdit* editor = nullptr;
  ASSERT_TRUE(qt::testing::processEventsUntil([&] { return (editor = tree->findChild<QLineEdit*>("labelEdit")); }));
  EXPECT_EQ(editor->maxLength(), 20);
  editor->selectAll();
  QTest::keyClicks(editor, "Renamed");
  QTest::keyClick(editor, Qt::Key_Return);
  QCoreApplication::processEvents();
  EXPECT_TRUE(fs::is_directory(download / "Renamed"));
  // The title names the folder by its new name, and so does the title of a folder below it.
  EXPECT_EQ(frame->windowTitle(), loadString(57344) + " - " + tree->m_hTray->text(0) + "\\Renamed");
  // The current folder may follow the rename later than the title does, so the test waits for it.
  EXPECT_TRUE(processEventsUntil([&] { return app->m_strCurFolder == (download / "Renamed").string(); }));
  // The child Inner is selected first. The test then renames its parent and applies the text and
  // labelRenamed itself, so the title of the selected child must walk up through the parent's new
  // name.
  tree->setCurrentItem(mine->child(0));
  EXPECT_TRUE(tree->OnEndLabelEdit(mine, "Outer"));
  mine->setText(0, "Outer");
  tree->labelRenamed(mine);
  EXPECT_EQ(frame->windowTitle(), loadString(57344) + " - " + tree->m_hTray->text(0) + "\\Outer\\Inner");
  // A fixed folder's display name: its title follows too.
  ASSERT_TRUE(processEventsUntil([&] { return tree->findChild<QLineEdit*>("labelEdit") == nullptr; }));
  tree->setCurrentItem(tree->m_hFolderB);
  tree->EditItemLabel(tree->m_hFolderB);
  editor = tree->findChild<QLineEdit*>("labelEdit");
  ASSERT_NE(editor, nullptr);
  editor->selectAll();
  // setText places the Japanese name directly, without typing it key by key.
  editor->setText(qs("議事録"));
  QTest::keyClick(editor, Qt::Key_Return);
  QCoreApplication::processEvents();
  EXPECT_EQ(frame->windowTitle(), loadString(57344) + " - " + tree->m_hTray->text(0) + qs("\\議事録"));
}

// The scripted dialog "1185" fills its edit "1077" with "Project" and confirms. CreateFolder then
// makes the folder on disk inside FolderB, adds its item and expands FolderB.
TEST_F(FolderTreeViewTest, NewFolderIsCreatedInTheCommandItemAndShown) {
  CDictationTreeView* tree = build();
  ASSERT_NE(tree, nullptr);
  dialogs.queue("1185", [](QDialog& d) {
    auto* edit = d.findChild<QLineEdit*>("1077");
    edit->setText("Project");
    static_cast<CNewFolderDialog&>(d).OnOK();
    return d.result();
  });
  tree->setCommandItem(tree->m_hFolderB);
  tree->CreateFolder();
  EXPECT_TRUE(fs::is_directory(download / "FolderB" / "Project"));
  QTreeWidgetItem* item = childNamed(tree->m_hFolderB, "Project");
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(tree->GetItemPath(item), download / "FolderB" / "Project");
  EXPECT_TRUE(tree->m_hFolderB->isExpanded());
}

TEST_F(FolderTreeViewTest, DateChangeMergesIntoAnExistingDateWithNumberedNames) {
  touch(download / "Schedule" / "20240101" / "rec.wav", "old");
  touch(download / "Schedule" / "20240105" / "rec.wav", "new");
  fs::create_directories(download / "Schedule" / "19700101");
  CDictationTreeView* tree = build();
  ASSERT_NE(tree, nullptr);
  ASSERT_EQ(tree->m_ScheduleFolders.size(), 3u);
  QTreeWidgetItem* first = nullptr;
  QTreeWidgetItem* epoch = nullptr;
  // The items are looked up by name, not by position in m_ScheduleFolders.
  for (const auto& e : tree->m_ScheduleFolders) {
    if (e.strName == "20240101") first = e.hItem;
    if (e.strName == "19700101") epoch = e.hItem;
  }
  ASSERT_TRUE(first && epoch);

  // 1 January 1970 cannot be changed.
  tree->EditItemLabel(epoch);
  ASSERT_EQ(boxes.count(), 1u);
  EXPECT_EQ(boxes.boxes()[0].text, playerStrings().load(11058));
  EXPECT_TRUE(dialogs.shown().isEmpty());
  boxes.clear();

  // The calendar dialog "1228" opens on the item's own date. IsNewDate is false for another
  // folder's date (2024-01-05) and true for the item's own date. The script picks 2024-01-05 and
  // confirms.
  dialogs.queue("1228", [](QDialog& d) {
    auto& calendar = static_cast<CCalenderDialog&>(d);
    EXPECT_FALSE(calendar.IsNewDate(2024, 1, 5));
    EXPECT_TRUE(calendar.IsNewDate(2024, 1, 1)); // its own date is not among the others
    EXPECT_EQ(calendar.m_pCalendar->selectedDate(), QDate(2024, 1, 1));
    calendar.m_pCalendar->setSelectedDate(QDate(2024, 1, 5));
    calendar.OnOK();
    return d.result();
  });
  // The queued OK answers the question about merging into the existing date.
  boxes.queueAnswer(text::kIdOk); // merge
  tree->EditItemLabel(first);
  // The source folder is gone. Its rec.wav clashes with the one already there, so it arrives as
  // rec_1.wav, with the number placed before the extension, and the existing file is unchanged.
  EXPECT_FALSE(fs::exists(download / "Schedule" / "20240101"));
  EXPECT_EQ(read(download / "Schedule" / "20240105" / "rec.wav"), "new");
  EXPECT_EQ(read(download / "Schedule" / "20240105" / "rec_1.wav"), "old");
  ASSERT_EQ(tree->m_ScheduleFolders.size(), 2u);
  // After the merge the two remaining entries are 19700101 and 20240105, the latter at index 1.
  // The selection and the current folder move to it.
  EXPECT_EQ(tree->m_ScheduleFolders[1].strName, "20240105");
  EXPECT_EQ(tree->currentItem(), tree->m_ScheduleFolders[1].hItem);
  EXPECT_EQ(fs::path(app->m_strCurFolder), download / "Schedule" / "20240105");
}

// 2024-02-29 is a date with no folder, so no box appears and the folder, its entry and its item
// path all take the new name.
TEST_F(FolderTreeViewTest, DateChangeToAFreeDateRenamesTheFolder) {
  touch(download / "Schedule" / "20240101" / "rec.wav", "old");
  CDictationTreeView* tree = build();
  ASSERT_NE(tree, nullptr);
  ASSERT_EQ(tree->m_ScheduleFolders.size(), 1u);
  dialogs.queue("1228", [](QDialog& d) {
    auto& calendar = static_cast<CCalenderDialog&>(d);
    calendar.m_pCalendar->setSelectedDate(QDate(2024, 2, 29));
    calendar.OnOK();
    return d.result();
  });
  tree->EditItemLabel(tree->m_ScheduleFolders[0].hItem);
  EXPECT_EQ(boxes.count(), 0u);
  EXPECT_EQ(read(download / "Schedule" / "20240229" / "rec.wav"), "old");
  ASSERT_EQ(tree->m_ScheduleFolders.size(), 1u);
  EXPECT_EQ(tree->m_ScheduleFolders[0].strName, "20240229");
  EXPECT_EQ(tree->GetItemPath(tree->m_ScheduleFolders[0].hItem), download / "Schedule" / "20240229");
}

// The folder is deleted before the edit. The box carries its full path in message 61829, the entry
// is dropped, and no folder is made for the chosen date.
TEST_F(FolderTreeViewTest, ADateFolderGoneFromTheDiskIsReportedInJapaneseAndLeavesTheTree) {
  touch(download / "Schedule" / "20240101" / "rec.wav", "old");
  CDictationTreeView* tree = build();
  ASSERT_NE(tree, nullptr);
  ASSERT_EQ(tree->m_ScheduleFolders.size(), 1u);
  fs::remove_all(download / "Schedule" / "20240101"); // another program took it away
  dialogs.queue("1228", [](QDialog& d) {
    auto& calendar = static_cast<CCalenderDialog&>(d);
    calendar.m_pCalendar->setSelectedDate(QDate(2024, 2, 29));
    calendar.OnOK();
    return d.result();
  });
  tree->EditItemLabel(tree->m_ScheduleFolders[0].hItem);
  ASSERT_EQ(boxes.count(), 1u);
  EXPECT_EQ(boxes.boxes()[0].text,
            text::substitute(playerStrings().load(61829), (download / "Schedule" / "20240101").string()));
  EXPECT_TRUE(tree->m_ScheduleFolders.empty());
  EXPECT_FALSE(fs::exists(download / "Schedule" / "20240229"));
}

// AddDateFolder creates the folder, adds its entry and expands Schedule. It returns false for a
// name already in the tree and for anything but eight digits, such as a relative path or seven
// digits.
TEST_F(FolderTreeViewTest, AddDateFolderTakesOnlyEightDigitNames) {
  CDictationTreeView* tree = build();
  ASSERT_NE(tree, nullptr);
  EXPECT_TRUE(tree->AddDateFolder("20240301"));
  EXPECT_TRUE(fs::is_directory(download / "Schedule" / "20240301"));
  ASSERT_EQ(tree->m_ScheduleFolders.size(), 1u);
  EXPECT_TRUE(tree->m_hSchedule->isExpanded());
  // Made by the transfer already: shown once.
  fs::create_directories(download / "Schedule" / "20240302");
  // The folder already exists on disk but not in the tree, so the call still succeeds. The
  // repeated call fails and the count stays at two.
  EXPECT_TRUE(tree->AddDateFolder("20240302"));
  EXPECT_FALSE(tree->AddDateFolder("20240302"));
  EXPECT_EQ(tree->m_ScheduleFolders.size(), 2u);
  EXPECT_FALSE(tree->AddDateFolder("../../x1"));
  EXPECT_FALSE(tree->AddDateFolder("2024030"));
  EXPECT_EQ(tree->m_ScheduleFolders.size(), 2u);
}

TEST_F(FolderTreeViewTest, DroppedFilesMoveOrCopyIntoTheFolderAndRootAndTrayRefuse) {
  CDictationTreeView* tree = build();
  ASSERT_NE(tree, nullptr);
  // The folder is named after the current test, so files left by other tests cannot collide with
  // it. It is emptied before use.
  const fs::path outside =
      testing::stateRoot() / "desktop" / ::testing::UnitTest::GetInstance()->current_test_info()->name();
  fs::remove_all(outside);
  touch(outside / "one.wav", "1");
  touch(outside / "two.wav", "2");
  // The QMimeData holds one local-file URL and is owned by the returned unique_ptr.
  auto dataOf = [](const fs::path& p) {
    auto* data = new QMimeData;
    data->setUrls({QUrl::fromLocalFile(QString::fromStdString(p.string()))});
    return std::unique_ptr<QMimeData>(data);
  };
  auto one = dataOf(outside / "one.wav");
  // The root and the tray give no effect, and a drop on the tray returns false and leaves the file
  // where it was.
  EXPECT_EQ(tree->dragEffect(tree->m_hRoot, *one, false), DropEffect::None);
  EXPECT_EQ(tree->dragEffect(tree->m_hTray, *one, false), DropEffect::None);
  EXPECT_FALSE(tree->dropOn(tree->m_hTray, *one, DropEffect::Move));
  EXPECT_TRUE(fs::exists(outside / "one.wav"));

  // For dropped files, the third argument false gives Move and true gives Copy.
  EXPECT_EQ(tree->dragEffect(tree->m_hFolderB, *one, false), DropEffect::Move);
  // A move puts the file into FolderB and removes it from its source.
  EXPECT_TRUE(tree->dropOn(tree->m_hFolderB, *one, DropEffect::Move));
  EXPECT_EQ(read(download / "FolderB" / "one.wav"), "1");
  EXPECT_FALSE(fs::exists(outside / "one.wav"));

  auto two = dataOf(outside / "two.wav");
  EXPECT_EQ(tree->dragEffect(tree->m_hFolderC, *two, true), DropEffect::Copy);
  // A copy leaves the source in place beside the new file in FolderC.
  EXPECT_TRUE(tree->dropOn(tree->m_hFolderC, *two, DropEffect::Copy));
  EXPECT_EQ(read(download / "FolderC" / "two.wav"), "2");
  EXPECT_EQ(read(outside / "two.wav"), "2");
  fs::remove_all(outside);
}

TEST_F(FolderTreeViewTest, ADropEventOnAnItemMovesTheFileThere) {
  CDictationTreeView* tree = build();
  ASSERT_NE(tree, nullptr);
  // Sized and shown so that FolderC has a non-empty rectangle to aim at, as the assertion below
  // checks.
  tree->resize(300, 400);
  tree->show();
  const fs::path outside = testing::stateRoot() / "desktop-drop";
  fs::remove_all(outside);
  touch(outside / "dropped.wav", "d");
  QMimeData data;
  data.setUrls({QUrl::fromLocalFile(QString::fromStdString((outside / "dropped.wav").string()))});
  ASSERT_TRUE(tree->isVisible());
  ASSERT_FALSE(tree->visualItemRect(tree->m_hFolderC).isEmpty());
  // Sends one drag event of the given type at the item's centre, offering copy and move. It
  // returns the event's drop action if the event was accepted, otherwise IgnoreAction.
  auto sendAt = [&](QTreeWidgetItem* item, QEvent::Type type) {
    QPoint at = tree->visualItemRect(item).center();
    if (type == QEvent::DragEnter) {
      QDragEnterEvent e(at, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
      QCoreApplication::sendEvent(tree->viewport(), &e);
      return e.isAccepted() ? e.dropAction() : Qt::IgnoreAction;
    }
    if (type == QEvent::DragMove) {
      QDragMoveEvent e(at, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
      QCoreApplication::sendEvent(tree->viewport(), &e);
      return e.isAccepted() ? e.dropAction() : Qt::IgnoreAction;
    }
    QDropEvent e(at, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(tree->viewport(), &e);
    return e.isAccepted() ? e.dropAction() : Qt::IgnoreAction;
  };
  // Moves and the drop go to the widget that took the enter, as in a real drag.
  EXPECT_EQ(sendAt(tree->m_hFolderC, QEvent::DragEnter), Qt::MoveAction);
  // Over the tray the move is ignored, but the drag continues, and back over FolderC it is
  // accepted again.
  EXPECT_EQ(sendAt(tree->m_hTray, QEvent::DragMove), Qt::IgnoreAction);
  EXPECT_EQ(sendAt(tree->m_hFolderC, QEvent::DragMove), Qt::MoveAction);
  EXPECT_EQ(sendAt(tree->m_hFolderC, QEvent::Drop), Qt::MoveAction);
  EXPECT_EQ(read(download / "FolderC" / "dropped.wav"), "d");
  EXPECT_FALSE(fs::exists(outside / "dropped.wav"));
  fs::remove_all(outside);
}

TEST_F(FolderTreeViewTest, RecorderFolderDropStartsOnlyItsOwnFoldersTransfer) {
  CDictationTreeView* tree = build();
  ASSERT_NE(tree, nullptr);
  // Sets the model named in the dragged recorder folder path written just below.
  app->m_strDssModel = "KQ-70";
  QMimeData data;
  WriteFileListData({"KQ-70\\DSS_FLDA"}, kDropEffectNone, true, &data);
  // The recorder folder is refused by FolderB and accepted by FolderA. The refused drop leaves the
  // deletion flag at 0.
  EXPECT_EQ(tree->dragEffect(tree->m_hFolderB, data, false), DropEffect::None);
  EXPECT_FALSE(tree->dropOn(tree->m_hFolderB, data, DropEffect::Copy));
  EXPECT_EQ(frame->m_bDeleteAfterTransfer, 0);
  EXPECT_EQ(tree->dragEffect(tree->m_hFolderA, data, false), DropEffect::Copy);
  // For this recorder folder the third argument maps the other way round from files: false gives
  // Copy and true gives Move.
  EXPECT_EQ(tree->dragEffect(tree->m_hFolderA, data, true), DropEffect::Move);
  // No recorder is connected, so the transfer command itself does nothing; the drop asked for it
  // with the deletion after the transfer that a move means.
  EXPECT_TRUE(tree->dropOn(tree->m_hFolderA, data, DropEffect::Move));
  EXPECT_EQ(frame->m_bDeleteAfterTransfer, 1);
  // Reset so that the copy drop can be seen to leave the flag at 0.
  frame->m_bDeleteAfterTransfer = 0;
  EXPECT_TRUE(tree->dropOn(tree->m_hFolderA, data, DropEffect::Copy));
  EXPECT_EQ(frame->m_bDeleteAfterTransfer, 0);
}

TEST_F(FolderTreeViewTest, RecorderTreeTakingOverDeselectsAndTheRecordingFolderCanBeSelected) {
  CDictationTreeView* tree = build();
  ASSERT_NE(tree, nullptr);
  ASSERT_EQ(tree->m_hActiveItem, tree->m_hFolderA);
  // The deselect message is sent while the active tree is 2. It clears the active item and the
  // selection.
  app->m_nActiveTree = 2;
  win::sendMessage(tree->hwnd(), UM_TREE_DESELECT, 0, 0);
  EXPECT_EQ(tree->m_hActiveItem, nullptr);
  EXPECT_TRUE(tree->selectedItems().isEmpty());
  // SelectRecordingFolder makes Recording active, sets device kind 10 and active tree 1, and
  // points the current folder at Recording.
  tree->SelectRecordingFolder();
  EXPECT_EQ(tree->m_hActiveItem, tree->m_hRecording);
  EXPECT_EQ(app->m_nDeviceKind, 10);
  EXPECT_EQ(app->m_nActiveTree, 1);
  EXPECT_EQ(fs::path(app->m_strCurFolder), download / "Recording");
}

TEST(TreeCtrlEx, IconTableAndPairedIcons) {
  // Makes sure an application object exists before any widget is created.
  qt::testing::testApp();
  // Ids 164 and 4242 both give index 0, while 1189 gives 15 and 1227 gives 13.
  EXPECT_EQ(CTreeCtrlEx::IconIndex(164), 0);
  EXPECT_EQ(CTreeCtrlEx::IconIndex(4242), 0);
  EXPECT_EQ(CTreeCtrlEx::IconIndex(1189), 15);
  EXPECT_EQ(CTreeCtrlEx::IconIndex(1227), 13);
  QTreeWidget tree;
  CImageList images;
  // Fills the image list with its 16 icons.
  CTreeCtrlEx::LoadIcons(tree, images);
  EXPECT_EQ(images.count(), 16);
  EXPECT_FALSE(images.icon(CTreeCtrlEx::IconIndex(1187)).isNull());
  auto* parent = new QTreeWidgetItem(&tree, {"root"});
  // InsertIconItem appends, so d follows a. It stores the index of 162 as A's selected image, and
  // 1193 for both of the date item's states.
  QTreeWidgetItem* a = CTreeCtrlEx::InsertIconItem(parent, "A", 163);
  QTreeWidgetItem* d = CTreeCtrlEx::InsertIconItem(parent, "d", 1193);
  EXPECT_EQ(parent->child(1), d);
  EXPECT_EQ(a->data(0, CTreeCtrlEx::kSelectedImageRole).toInt(), CTreeCtrlEx::IconIndex(162));
  EXPECT_EQ(d->data(0, CTreeCtrlEx::kImageRole).toInt(), CTreeCtrlEx::IconIndex(1193));
  EXPECT_EQ(d->data(0, CTreeCtrlEx::kSelectedImageRole).toInt(), CTreeCtrlEx::IconIndex(1193));
  // While selected, A shows the picture of icon 162.
  QImage selected = a->icon(0).pixmap(16, 16, QIcon::Selected).toImage();
  EXPECT_EQ(selected, images.icon(CTreeCtrlEx::IconIndex(162)).pixmap(16, 16).toImage());
  EXPECT_NE(selected, images.icon(CTreeCtrlEx::IconIndex(163)).pixmap(16, 16).toImage());
}

} // namespace
} // namespace quenbar::player
