// The main frame's layout, its window state kept in the settings, the command rules applied to
// its actions, and the messages it takes.
#include "player/windows/main_frame.h"

#include <QAction>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSplitter>
#include <QStatusBar>
#include <QStyle>
#include <QTest>
#include <QTextBrowser>
#include <QToolBar>
#include <atomic>
#include <fstream>

#include "platform/os/power_monitor.h"
#include "platform/os/session_events.h"
#include "platform/qt/item_rows.h"
#include "platform/win/messages.h"
#include "platform/win/post_message.h"
#include "player/core/transfer_rules.h"
#include "player/core/visual_style_rules.h"
#include "player/res/command_ids.h"
#include "player/windows/device_tree_view.h"
#include "player/windows/dialog_bar.h"
#include "player/windows/dictation_tree_view.h"
#include "player/windows/frame_playback.h"
#include "player/windows/list_view.h"
#include "player/windows/player_messages.h"
#include "player/windows/wave_file_rec_dlg.h"
#include "player/windows/window_text.h"
#include "player/windows/windows_layout_test_util.h"
#include "player/windows/windows_test_support.h"

#if QUENBAR_TEST_LOGIND
#include "platform/os/testing/fake_login.h"
#endif

namespace quenbar::player {
namespace {

using testing::FrameTest;
constexpr const char* kLayout = "Download\\AnotherSetting";

TEST_F(FrameTest, LayoutHoldsTheTreesOverTheListWithBarsMenusAndToolBar) {
  profile::writeInt(kLayout, "X_Width", 700);
  profile::writeInt(kLayout, "Y_Width", 500);
  CMainFrame* frame = makeFrame();
  ASSERT_NE(frame, nullptr);

  QSplitter* outer = frame->outerSplitter();
  ASSERT_EQ(frame->centralWidget(), outer);
  EXPECT_EQ(outer->orientation(), Qt::Horizontal);
  ASSERT_EQ(outer->count(), 2);
  EXPECT_EQ(outer->widget(0), frame->treeSplitter());
  EXPECT_EQ(outer->widget(1), frame->GetListView());
  QSplitter* inner = frame->treeSplitter();
  EXPECT_EQ(inner->orientation(), Qt::Vertical);
  ASSERT_EQ(inner->count(), 2);
  EXPECT_EQ(inner->widget(0), frame->folderTree());
  EXPECT_EQ(inner->widget(1), frame->deviceTree());

  // Opens centred at the saved size.
  EXPECT_EQ(frame->size(), QSize(700, 500));
  QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  EXPECT_LE(std::abs(frame->geometry().center().x() - area.center().x()), 1);
  EXPECT_LE(std::abs(frame->geometry().center().y() - area.center().y()), 1);

  // Tool bar order with its separators, the play bar only at the top, one stretching status pane.
  QStringList bar;
  for (QAction* a : frame->toolBar()->actions()) bar << (a->isSeparator() ? "-" : a->objectName());
  EXPECT_EQ(bar,
            QStringList({"32845", "32789", "32790", "32791", "32951", "-", "32942", "32944", "-", "32816", "32803"}));
  EXPECT_EQ(frame->toolBar()->iconSize(), QSize(22, 22));
  EXPECT_EQ(frame->playBar()->allowedAreas(), Qt::TopToolBarArea);
  EXPECT_EQ(frame->toolBarArea(frame->playBar()), Qt::TopToolBarArea);
  ASSERT_NE(frame->statusPane(), nullptr);

  QStringList popups;
  for (QAction* a : frame->menuBar()->actions()) popups << a->text();
  EXPECT_EQ(popups, QStringList({qs("ﾌｧｲﾙ(&F)"), qs("編集(&E)"), qs("表示(&V)"), qs("転送(&R)"), qs("ﾍﾙﾌﾟ(&H)")}));
  EXPECT_TRUE(frame->action(cmd::kViewPlayBar)->isChecked());
  EXPECT_EQ(frame->action(cmd::kEditDelete)->shortcuts().size(), 3);
}

// At the default size the PC folders and the recorder tree's root read whole in the Japanese UI
// font, each row as tall as its text needs.
TEST_F(FrameTest, AtTheDefaultSizeTheTreesLabelsReadWhole) {
  profile::writeInt(kLayout, "X_Width", 592);
  profile::writeInt(kLayout, "Y_Width", 435);
  profile::writeInt(kLayout, "Splitter_Width", 140);
  profile::writeInt(kLayout, "Splitter_Hight", 140);
  CMainFrame* frame = makeFrame();
  ASSERT_NE(frame, nullptr);
  frame->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(frame));
  QTreeWidget* pc = frame->folderTree();
  pc->expandAll();
  EXPECT_EQ(testing::shownItems(*pc).size(), 7u); // root, tray, A, B, C, S, recording
  testing::expectLabelsWhole(*pc);
  testing::expectLabelsWhole(*frame->deviceTree());
}

// Date folders in the schedule folder: the deepest labels, and more rows than the column holds, so
// the vertical scroll bar takes its width; every label still reads whole beside it.
TEST_F(FrameTest, AtTheDefaultSizeADateFolderAndTheScrollBarLeaveTheLabelsWhole) {
  profile::writeInt(kLayout, "X_Width", 592);
  profile::writeInt(kLayout, "Y_Width", 435);
  profile::writeInt(kLayout, "Splitter_Width", 140);
  profile::writeInt(kLayout, "Splitter_Hight", 140);
  for (int day = 10; day < 30; ++day)
    std::filesystem::create_directories(download / "Schedule" / ("200603" + std::to_string(day)));
  CMainFrame* frame = makeFrame();
  ASSERT_NE(frame, nullptr);
  frame->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(frame));
  QTreeWidget* pc = frame->folderTree();
  pc->expandAll();
  ASSERT_EQ(testing::shownItems(*pc).size(), 27u);
  EXPECT_TRUE(qt::testing::processEventsUntil([pc] { return pc->verticalScrollBar()->isVisible(); }));
  bool dateShown = false;
  for (QTreeWidgetItem* item : testing::shownItems(*pc)) dateShown |= item->text(0) == "2006/03/10";
  EXPECT_TRUE(dateShown);
  testing::expectLabelsWhole(*pc, false);
}

// A tall window shares its height so that the folder tree's rows show whole: every row inside the
// pane with no scroll bar, the recorder tree's rows still whole below; the rows' growth follows an
// expand, and the height saved at the end is the one the user chose, not the grown one.
TEST_F(FrameTest, ATallWindowShowsEveryFolderRowWholeAndSavesTheChosenHeight) {
  profile::writeInt(kLayout, "X_Width", 700);
  profile::writeInt(kLayout, "Y_Width", 500);
  profile::writeInt(kLayout, "Splitter_Hight", 100);
  std::filesystem::create_directories(download / "Schedule" / "20061201");
  std::filesystem::create_directories(download / "Schedule" / "20061202");
  CMainFrame* frame = makeFrame();
  ASSERT_NE(frame, nullptr);
  frame->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(frame));
  frame->resize(1280, 900);
  QTreeWidget* pc = frame->folderTree();
  pc->expandAll();
  auto rowsWhole = [](QTreeWidget& tree) {
    for (QTreeWidgetItem* item : testing::shownItems(tree))
      if (!tree.viewport()->rect().contains(tree.visualItemRect(item))) return false;
    return true;
  };
  ASSERT_TRUE(qt::testing::processEventsUntil([&] { return frame->height() == 900 && rowsWhole(*pc); }))
      << "pane " << frame->treeSplitter()->sizes().value(0) << ", rows need " << qt::rowsHeight(*pc);
  EXPECT_EQ(testing::shownItems(*pc).size(), 9u);
  EXPECT_FALSE(pc->verticalScrollBar()->isVisible());
  EXPECT_TRUE(rowsWhole(*frame->deviceTree()));

  // Collapsed, the pane goes back to the chosen height; the saved height is that one.
  pc->collapseItem(pc->topLevelItem(0));
  EXPECT_TRUE(qt::testing::processEventsUntil([&] { return frame->treeSplitter()->sizes().value(0) == 100; }));
  pc->expandItem(pc->topLevelItem(0));
  ASSERT_TRUE(qt::testing::processEventsUntil([&] { return rowsWhole(*pc); }));
  frame->close();
  EXPECT_EQ(profile::getInt(kLayout, "Splitter_Hight", 0), 100);
}

TEST_F(FrameTest, SortSubmenuIsInsertedOnceWithOneItemPerVisibleColumn) {
  profile::writeInt("Download\\ListViewSetting", "SortColumn", 2);
  CMainFrame* frame = makeFrame();
  ASSERT_NE(frame, nullptr);
  QMenu* view = frame->viewMenu();
  for (int pass = 0; pass < 2; ++pass) {
    emit view->aboutToShow();
    ASSERT_NE(frame->sortMenu(), nullptr);
    EXPECT_EQ(view->actions().indexOf(frame->sortMenu()->menuAction()), 4);
    int sortMenus = 0;
    for (QAction* a : view->actions()) sortMenus += a->menu() != nullptr;
    EXPECT_EQ(sortMenus, 1);
    QList<QAction*> items = frame->sortMenu()->actions();
    ASSERT_EQ(items.size(), app->m_Settings.m_nVisibleCount);
    EXPECT_EQ(items[0]->text(), loadString(61512));
    EXPECT_TRUE(items[2]->isChecked());
    EXPECT_FALSE(items[0]->isChecked());
    EXPECT_TRUE(items[0]->isEnabled());
  }
  // An item sorts the list by its column.
  frame->sortMenu()->actions()[1]->trigger();
  EXPECT_EQ(frame->GetListView()->sortInfo().m_nColumn, 1);
  EXPECT_EQ(app->m_Settings.m_nSortColumn, 1);
  emit view->aboutToShow();
  EXPECT_TRUE(frame->sortMenu()->actions()[1]->isChecked());
  // Grayed while a recorder folder feeds the list.
  app->m_nActiveTree = 2;
  app->m_nDeviceKind = RECORDER_KIND_WAV;
  emit view->aboutToShow();
  EXPECT_FALSE(frame->sortMenu()->actions()[0]->isEnabled());
}

TEST_F(FrameTest, WindowStateIsSavedOnCloseAndRestoredAtTheNextStart) {
  profile::writeInt(kLayout, "X_Width", 640);
  profile::writeInt(kLayout, "Y_Width", 480);
  profile::writeInt(kLayout, "Splitter_Width", 200);
  profile::writeInt(kLayout, "Splitter_Hight", 120);
  CMainFrame* frame = makeFrame();
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame->outerSplitter()->sizes()[0], 200);
  EXPECT_EQ(frame->treeSplitter()->sizes()[0], 120);

  frame->resize(720, 540);
  frame->outerSplitter()->setSizes({230, 400});
  frame->treeSplitter()->setSizes({150, 200});
  QCoreApplication::processEvents();
  int savedTreeWidth = frame->outerSplitter()->sizes()[0];
  int savedTreeHeight = frame->treeSplitter()->sizes()[0];
  frame->close();
  EXPECT_EQ(app->m_bClosing, 1);
  EXPECT_EQ(profile::getInt(kLayout, "X_Width", 0), frame->width());
  EXPECT_EQ(profile::getInt(kLayout, "Y_Width", 0), frame->height());
  EXPECT_EQ(profile::getInt(kLayout, "Splitter_Width", 0), savedTreeWidth);
  EXPECT_EQ(profile::getInt(kLayout, "Splitter_Hight", 0), savedTreeHeight);
  EXPECT_NE(profile::getInt(kLayout, "WindowTop", -12345), -12345);
  EXPECT_NE(profile::getInt(kLayout, "WindowLeft", -12345), -12345);

  // The next start opens at the saved size, centred, with the saved splitters; tiny splitters
  // give way to their minimums (the folder tree to its rows, where the window has room for them).
  profile::writeInt(kLayout, "Splitter_Hight", 10);
  frame = makeFrame();
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame->width(), profile::getInt(kLayout, "X_Width", 0));
  EXPECT_EQ(frame->outerSplitter()->sizes()[0], savedTreeWidth);
  EXPECT_GE(frame->treeSplitter()->sizes()[0], 100);
}

// The size saved at the end is the size the next start opens with: restart after restart, the
// window keeps its size (the window manager's frame is not added on each round).
TEST_F(FrameTest, TenRestartsKeepTheWindowSize) {
  profile::writeInt(kLayout, "X_Width", 700);
  profile::writeInt(kLayout, "Y_Width", 500);
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    CMainFrame* frame = makeFrame();
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->size(), QSize(700, 500));
    EXPECT_TRUE(frame->close());
    EXPECT_EQ(profile::getInt(kLayout, "X_Width", 0), 700);
    EXPECT_EQ(profile::getInt(kLayout, "Y_Width", 0), 500);
  }
}

// A stored size the screen cannot hold is cut to the screen, less 1 by less 26, as the whole
// window with the window manager's frame: the title bar never pushes the status bar off the screen.
TEST_F(FrameTest, ASizeCutToTheScreenIsTheWholeWindowsWithItsFrame) {
  profile::writeInt(kLayout, "X_Width", 5000);
  profile::writeInt(kLayout, "Y_Width", 600);
  CMainFrame* frame = makeFrame();
  ASSERT_NE(frame, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(frame));
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  const QSize whole(screen.width() - 1, screen.height() - 26);
  EXPECT_TRUE(qt::testing::processEventsUntil([&] { return frame->frameGeometry().size() == whole; }))
      << frame->frameGeometry().width() << "x" << frame->frameGeometry().height() << ", inside " << frame->width()
      << "x" << frame->height();
  EXPECT_TRUE(screen.contains(frame->frameGeometry()));
  const QStatusBar* bar = frame->statusBar();
  EXPECT_LE(bar->mapToGlobal(QPoint(0, bar->height())).y(), screen.bottom() + 1);

  // What the end saves is the inside it measured, which the next start opens with as it is.
  EXPECT_TRUE(frame->close());
  EXPECT_EQ(profile::getInt(kLayout, "X_Width", 0), frame->width());
  const QSize inside = frame->size();
  frame = makeFrame();
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame->size(), inside);
}

TEST_F(FrameTest, CloseIsRefusedWhileDirectRecordingRuns) {
  CMainFrame* frame = makeFrame();
  ASSERT_NE(frame, nullptr);
  CWaveFileRecDialog recording(RecordingDialogEnvironment{});
  frame->m_pRecDialog = &recording;
  EXPECT_FALSE(frame->close());
  EXPECT_EQ(app->m_bClosing, 0);
  EXPECT_TRUE(frame->isVisible());
  frame->m_pRecDialog = nullptr;
  EXPECT_TRUE(frame->close());
}

TEST_F(FrameTest, TheConsoleSessionsEventsReleaseAndRetakeTheRecorders) {
  CMainFrame* frame = makeFrame();
  ASSERT_NE(frame, nullptr);
  CDssDeviceCtrl& ctrl = *app->m_DeviceCtrl;
  ASSERT_TRUE(ctrl.Wav().IsEnabled());
  os::sessionEvents().raise(os::SessionEvent::ConsoleDisconnect);
  EXPECT_TRUE(qt::testing::processEventsUntil([&] { return !ctrl.Wav().IsEnabled(); }));
  EXPECT_FALSE(ctrl.Dss().IsEnabled());
  EXPECT_FALSE(ctrl.Wav().HasSessionMutex());
  std::uint32_t count = 0;
  if (ctrl.Wav().IsBound()) {
    EXPECT_EQ(ctrl.Wav().GetFileNum(1, &count), RECUSB_NOT_CONNECTED);
  }
  os::sessionEvents().raise(os::SessionEvent::ConsoleConnect);
  EXPECT_TRUE(qt::testing::processEventsUntil([&] { return ctrl.Wav().IsEnabled(); }));
  EXPECT_TRUE(ctrl.Dss().IsEnabled());
  EXPECT_TRUE(ctrl.Wav().HasSessionMutex());
}

// A change of the application's style renews the toolbar's theme and the play bar's button
// themes from the Qt style in use; the classic look turns styles off.
TEST_F(FrameTest, AStyleChangeRenewsTheToolbarAndPlayBarThemes) {
  const QString original = QApplication::style()->name();
  CMainFrame* frame = makeFrame();
  ASSERT_NE(frame, nullptr);
  // The test program has no manifest beside it: unbound, no theme was opened at creation.
  EXPECT_EQ(frame->toolBarTheme(), 0u);
  qt::QtVisualStyle& style = app->m_VisualStyle;
  app->m_Theme = win::CUxThemeWrapper(&style, true);
  for (unsigned id : kPlayBarThemedButtons) (new QPushButton(frame->playBar()))->setObjectName(QString::number(id));

  QApplication::setStyle("Fusion");
  ASSERT_EQ(app->m_Theme.IsThemeActive(), 1);
  const win::ThemeHandle toolbar = frame->toolBarTheme();
  ASSERT_NE(style.parts(toolbar), nullptr);
  EXPECT_EQ(style.parts(toolbar)->classList, u"TOOLBAR");
  EXPECT_EQ(style.parts(toolbar)->face, frame->toolBar()->palette().color(QPalette::Button));
  const auto buttons = frame->playBar()->buttonThemes();
  for (auto h : buttons) {
    ASSERT_NE(style.parts(h), nullptr);
    EXPECT_EQ(style.parts(h)->classList, u"BUTTON");
  }
  // Once more: the old handles are closed, one set stays open.
  const std::size_t open = style.openCount();
  frame->onMessage(win::WM_THEMECHANGED, 0, 0);
  EXPECT_EQ(style.parts(toolbar), nullptr);
  EXPECT_EQ(style.openCount(), open);

  QApplication::setStyle("Windows");
  EXPECT_EQ(app->m_Theme.IsThemeActive(), 0);
  EXPECT_EQ(frame->toolBarTheme(), 0u);
  const auto kept = frame->playBar()->buttonThemes();
  for (std::size_t i = 0; i < kept.size(); ++i)
    EXPECT_NE(kept[i], 0u) << "the bar keeps its handles while styles are off";
  QApplication::setStyle(original);
}

// The rules reach the actions: a table of recorder states against the transfer commands.
TEST_F(FrameTest, TransferCommandsFollowTheConnectedRecorders) {
  CMainFrame* frame = makeFrame();
  ASSERT_NE(frame, nullptr);
  struct Case {
    bool wav, dss;
    const char* wavModel;
    bool a, c, s, all;
  } cases[] = {
      {false, false, "", false, false, false, false},     {false, true, "", true, false, true, true},
      {true, false, "BK-350PC", true, true, false, true}, {true, false, "BK-400", true, true, true, true},
      {true, true, "BK-350PC", true, true, true, true},
  };
  for (const auto& c : cases) {
    app->m_pWavState->connected = c.wav;
    app->m_pDssState->connected = c.dss;
    app->m_strWavModel = c.wavModel;
    frame->updateCommands();
    SCOPED_TRACE(::testing::Message() << "wav " << c.wav << " dss " << c.dss << " " << c.wavModel);
    EXPECT_EQ(frame->action(cmd::kTransferA)->isEnabled(), c.a);
    EXPECT_EQ(frame->action(cmd::kTransferC)->isEnabled(), c.c);
    EXPECT_EQ(frame->action(cmd::kTransferS)->isEnabled(), c.s);
    EXPECT_EQ(frame->action(cmd::kTransferAll)->isEnabled(), c.all);
    EXPECT_TRUE(frame->action(cmd::kTransferOptions)->isEnabled());
  }
  app->m_pWavState->connected = false;
  app->m_pDssState->connected = false;
  frame->updateCommands();
  ASSERT_FALSE(frame->action(cmd::kTransferA)->isEnabled());
  // Nothing changes while the player closes.
  app->m_bClosing = 1;
  app->m_pDssState->connected = true;
  frame->updateCommands();
  EXPECT_FALSE(frame->action(cmd::kTransferA)->isEnabled());
  app->m_bClosing = 0;
  app->m_pDssState->connected = false;
}

TEST_F(FrameTest, TransferWithoutRecorderEndsAtOnceWithTheDeviceIdle) {
  CMainFrame* frame = makeFrame();
  ASSERT_NE(frame, nullptr);
  frame->TransferFiles(4, 0, "", "", 0);
  EXPECT_FALSE(app->m_DeviceCtrl->IsDeviceBusy());
  EXPECT_FALSE(dialogs.shown().contains("1020"));
}

// Busy scopes nest: the recorders stay busy until the outermost ends, and a transfer that fails
// (here: no recorder at all) inside one, as the arrival prompt runs it, ends its own part only.
TEST_F(FrameTest, DeviceBusyScopesNestAndAFailedTransferEndsOnlyItsOwn) {
  CMainFrame* frame = makeFrame();
  ASSERT_NE(frame, nullptr);
  CDssDeviceCtrl& ctrl = *app->m_DeviceCtrl;
  {
    DeviceBusyScope outer(*frame);
    EXPECT_TRUE(ctrl.IsDeviceBusy());
    {
      DeviceBusyScope inner(*frame);
      inner.release();
      EXPECT_TRUE(ctrl.IsDeviceBusy());
      inner.release(); // a second end is no end of the outer scope
      EXPECT_TRUE(ctrl.IsDeviceBusy());
    }
    EXPECT_TRUE(ctrl.IsDeviceBusy());
    frame->TransferFiles(4, 0, "", "", 0);
    EXPECT_TRUE(ctrl.IsDeviceBusy());
  }
  EXPECT_FALSE(ctrl.IsDeviceBusy());
  // A transfer that fails at the recorder's port shows the error and hands the device back once.
  app->m_pDssState->connected = true;
  dialogs.queueResult("1020", QDialog::Rejected);
  frame->TransferFiles(kRequestA, 1, "", "", 0);
  EXPECT_FALSE(ctrl.IsDeviceBusy());
  {
    DeviceBusyScope again(*frame);
    EXPECT_TRUE(ctrl.IsDeviceBusy());
  }
  EXPECT_FALSE(ctrl.IsDeviceBusy());
  app->m_pDssState->connected = false;
}

// After a transfer command the list is the active pane, and on the recorder side playback starts
// afresh (moved, not at the end).
TEST_F(FrameTest, TransferCommandsMakeTheListActiveAndMoveThePlayer) {
  CMainFrame* frame = makeFrame();
  ASSERT_NE(frame, nullptr);
  app->m_pDssState->connected = true; // no recorder answers: the transfer fails at its port
  for (int side : {1, 2}) {
    SCOPED_TRACE(side);
    app->m_nActiveTree = side;
    frame->setActiveView(frame->folderTree());
    CPlayCtrl& ctrl = frame->playback()->ctrl();
    ctrl.m_bAtEnd = 1;
    ctrl.m_bMoved = 0;
    dialogs.queueResult("1020", QDialog::Rejected);
    frame->onCommand(cmd::kTransferA);
    EXPECT_EQ(frame->activeView(), frame->GetListView());
    EXPECT_EQ(ctrl.m_bAtEnd, side == 1 ? 1 : 0);
    EXPECT_EQ(ctrl.m_bMoved, side == 1 ? 0 : 1);
    boxes.clear();
  }
  app->m_pDssState->connected = false;
}

TEST_F(FrameTest, CtrlShiftMTransfersAllFoldersOncePerPress) {
  CMainFrame* frame = makeFrame();
  ASSERT_NE(frame, nullptr);
  frame->activateWindow();
  app->m_pDssState->connected = true; // no recorder answers: the transfer fails at its port
  frame->updateCommands();
  dialogs.queueResult("1020", QDialog::Rejected);
  QTest::keyClick(frame->deviceTree(), Qt::Key_M, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(dialogs.shown(), QStringList({"1020"}));
  // Auto-repeat does not start another.
  QKeyEvent repeat(QEvent::KeyPress, Qt::Key_M, Qt::ControlModifier | Qt::ShiftModifier, "M", true);
  QCoreApplication::sendEvent(frame->deviceTree(), &repeat);
  EXPECT_EQ(dialogs.shown().size(), 1);
  EXPECT_FALSE(app->m_DeviceCtrl->IsDeviceBusy());
  app->m_pDssState->connected = false;
}

TEST_F(FrameTest, StatusTextAndRestoreMessages) {
  CMainFrame* frame = makeFrame();
  ASSERT_NE(frame, nullptr);
  struct Case {
    int type;
    QString text;
  } cases[] = {{kStatusTransferring, qs("転送中")},
               {kStatusDeleting, qs("ﾌｧｲﾙを削除しています")},
               {kStatusPlaying, qs("WAVファイルの再生中")},
               {kStatusCount, qs("全部で0件あります。")},
               {99, ""}};
  for (const auto& c : cases) {
    win::sendMessage(frame->hwnd(), UM_STATUS_TEXT, 0, c.type);
    EXPECT_EQ(frame->statusPane()->text(), c.text);
    EXPECT_EQ(qs(app->m_strStatusText), c.text);
  }
  frame->showMinimized();
  win::sendMessage(frame->hwnd(), UM_RESTORE_WINDOW, 0, 0);
  EXPECT_FALSE(frame->isMinimized());
  EXPECT_TRUE(frame->isVisible());
}

// A recorder plugged or unplugged restores a minimised player, and never raises a shown one over
// the window the user works in.
TEST_F(FrameTest, RestoreMessageLeavesAShownFrameBehindTheUsersWindow) {
  CMainFrame* frame = makeFrame();
  ASSERT_NE(frame, nullptr);
  // The frame's own activation at the end of its start-up comes first.
  ASSERT_TRUE(qt::testing::processEventsUntil([frame] { return frame->isActiveWindow(); }));
  QWidget other;
  other.resize(200, 100);
  other.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&other));
  ASSERT_TRUE(qt::testing::processEventsUntil([&] {
    other.activateWindow();
    return QApplication::activeWindow() == &other;
  }));
  win::sendMessage(frame->hwnd(), UM_RESTORE_WINDOW, 0, 0);
  qt::testing::processEventsUntil([] { return false; }, 50);
  EXPECT_EQ(QApplication::activeWindow(), &other);
  EXPECT_FALSE(frame->isMinimized());
}

// Coming back to the player after a listed file was deleted elsewhere reloads the list.
TEST_F(FrameTest, ActivationReloadsTheListWhenAListedFileWasDeletedOutside) {
  const auto folder = download / "FolderA";
  std::filesystem::create_directories(folder);
  for (const char* name : {"a.wav", "b.wav"}) std::ofstream(folder / name) << "RIFF";
  CMainFrame* frame = makeFrame();
  ASSERT_NE(frame, nullptr);
  ASSERT_EQ(app->m_nActiveTree, 1);
  ASSERT_EQ(frame->GetListView()->topLevelItemCount(), 2);
  frame->onMessage(win::WM_ACTIVATEAPP, 1, 0);
  EXPECT_EQ(frame->GetListView()->topLevelItemCount(), 2);
  std::filesystem::remove(folder / "b.wav");
  frame->onMessage(win::WM_ACTIVATEAPP, 0, 0); // deactivation checks nothing
  EXPECT_EQ(frame->GetListView()->topLevelItemCount(), 2);
  frame->onMessage(win::WM_ACTIVATEAPP, 1, 0);
  EXPECT_EQ(frame->GetListView()->topLevelItemCount(), 1);
}

// F1 opens the help file at the focused control's topic (the ids that name topics), the Help
// menu's item at the default topic; only the menu item checks that the file exists.
TEST_F(FrameTest, HelpOpensTheFocusedControlsTopic) {
  struct {
    QList<QUrl> urls;
  } sink;
  // A file to play, so that the play button stays enabled and can hold the focus once the idle
  // update has run.
  std::filesystem::create_directories(download / "FolderA");
  std::ofstream(download / "FolderA" / "one.wav") << "RIFF";
  CMainFrame* frame = makeFrame();
  ASSERT_NE(frame, nullptr);
  ASSERT_EQ(app->m_strCurFile, "one.wav");
  bool opens = true; // false: the desktop has no program for HTML pages
  frame->m_pfnOpenHelp = [&](const QUrl& url, const std::function<void()>& failed) {
    sink.urls << url;
    if (!opens) failed();
  };
  app->m_Settings.m_strHelpPath = download.string();
  frame->activateWindow();
  ASSERT_TRUE(qt::testing::processEventsUntil([frame] { return frame->isActiveWindow(); }));
  QWidget* play = frame->playBar()->findChild<QWidget*>("1002");
  ASSERT_NE(play, nullptr);
  play->setFocus();
  ASSERT_TRUE(qt::testing::processEventsUntil([play] { return play->hasFocus(); }));
  QTest::keyClick(play, Qt::Key_F1);
  ASSERT_EQ(sink.urls.size(), 1);
  EXPECT_EQ(sink.urls[0].toLocalFile().toStdString(), (download / "VSL.html").string());
  EXPECT_EQ(sink.urls[0].fragment(), "1002");
  EXPECT_TRUE(boxes.boxes().empty());

  // The menu item: a missing file is said, an existing one opens at its default topic.
  frame->onCommand(cmd::kHelp);
  ASSERT_EQ(boxes.count(), 1u);
  EXPECT_EQ(sink.urls.size(), 1);
  std::ofstream(download / "VSL.html") << "help";
  frame->onCommand(cmd::kHelp);
  ASSERT_EQ(sink.urls.size(), 2);
  EXPECT_TRUE(sink.urls[1].fragment().isEmpty());
  EXPECT_EQ(boxes.count(), 1u);

  // Nothing opens HTML pages: both ways in say so and name the page.
  opens = false;
  frame->onCommand(cmd::kHelp);
  QTest::keyClick(play, Qt::Key_F1);
  ASSERT_EQ(sink.urls.size(), 4);
  ASSERT_EQ(boxes.count(), 3u);
  for (std::size_t i : {1u, 2u}) {
    SCOPED_TRACE(i);
    EXPECT_NE(boxes.boxes()[i].text.find((download / "VSL.html").string()), std::string::npos);
    EXPECT_NE(boxes.boxes()[i].text.find("ﾍﾙﾌﾟを開けませんでした"), std::string::npos);
    // Every line of it in the interface's language, the path line included.
    EXPECT_EQ(boxes.boxes()[i].text,
              "ﾍﾙﾌﾟを開けませんでした。\nﾌﾞﾗｳｻﾞｰでﾍﾙﾌﾟ ﾌｧｲﾙを開いてください。\n\n   ﾌｧｲﾙの場所 [ " +
                  (download / "VSL.html").string() + " ]");
  }
}

TEST(HelpContext, OnlyIdsOfTheTopicRangesNameATopic) {
  struct Case {
    int id;
    unsigned topic;
  } cases[] = {{0, 0},           {1002, 1002},     {0x6FFF, 0x6FFF}, {0x7000, 0}, {0x7FFF, 0},
               {0x8000, 0x8000}, {0xDFFF, 0xDFFF}, {0xE000, 0},      {0xEEFF, 0}, {0xEF00, 0xEF00}};
  for (const auto& c : cases) EXPECT_EQ(helpContextId(c.id), c.topic) << c.id;
}

TEST_F(FrameTest, TheDetectorsHandOverPromptsOnlyWithAutomaticTransferOn) {
  CMainFrame* frame = makeFrame();
  ASSERT_NE(frame, nullptr);
  profile::writeInt("Download", "Auto", 0);
  win::sendMessage(frame->hwnd(), UM_DETECTOR_HANDOVER_PLAYER, 0, 0);
  EXPECT_TRUE(dialogs.shown().isEmpty());

  profile::writeInt("Download", "Auto", 1);
  dialogs.queueResult("1049", QDialog::Rejected);
  win::sendMessage(frame->hwnd(), UM_DETECTOR_HANDOVER_PLAYER, 0, 0);
  EXPECT_EQ(dialogs.shown(), QStringList({"1049"}));
  EXPECT_FALSE(app->m_DeviceCtrl->IsDeviceBusy()); // Cancel hands the device back
  EXPECT_EQ(frame->statusPane()->text(), qs("全部で0件あります。"));
  profile::writeInt("Download", "Auto", 0);
}

// The arrival prompt belongs to the frame, and a restore of the frame while it is open (the
// recorder tree posts one just before it prompts) puts the prompt back on top.
TEST_F(FrameTest, RaisingTheFrameKeepsTheArrivalPromptOnTop) {
  CMainFrame* frame = makeFrame();
  ASSERT_NE(frame, nullptr);
  frame->show();
  profile::writeInt("Download", "Auto", 1);
  std::vector<QObject*> raised;
  struct ZOrder : QObject {
    std::vector<QObject*>& seen;
    explicit ZOrder(std::vector<QObject*>& s) : seen(s) {}
    bool eventFilter(QObject* o, QEvent* e) override {
      if (e->type() == QEvent::ZOrderChange) seen.push_back(o);
      return false;
    }
  } watch(raised);
  frame->installEventFilter(&watch);
  QWidget* transientFor = nullptr;
  dialogs.queue("1049", [&](QDialog& prompt) {
    transientFor = prompt.parentWidget() ? prompt.parentWidget()->window() : nullptr;
    prompt.installEventFilter(&watch);
    prompt.setWindowModality(Qt::ApplicationModal);
    prompt.show();
    raised.clear();
    win::sendMessage(frame->hwnd(), UM_RESTORE_WINDOW, 0, 0);
    win::sendMessage(frame->hwnd(), UM_FRAME_ACTIVATE, 0, 0);
    prompt.removeEventFilter(&watch);
    prompt.hide();
    return static_cast<int>(QDialog::Rejected);
  });
  frame->deviceTree()->PromptAutoTransfer();
  frame->removeEventFilter(&watch);
  profile::writeInt("Download", "Auto", 0);
  EXPECT_EQ(transientFor, frame);
  ASSERT_FALSE(raised.empty());
  EXPECT_NE(raised.back(), frame); // the prompt was raised after the frame
}

TEST_F(FrameTest, SuspendIsRefusedWhileARecorderIsBusy) {
  CMainFrame* frame = makeFrame();
  ASSERT_NE(frame, nullptr);
  app->m_DeviceCtrl->SetDeviceBusy(true);
  EXPECT_EQ(win::sendMessage(frame->hwnd(), win::WM_POWERBROADCAST, win::PBT_APMQUERYSUSPEND, 0),
            win::BROADCAST_QUERY_DENY);
  app->m_DeviceCtrl->SetDeviceBusy(false);
  app->m_pWavState->portOpen = 1;
  EXPECT_EQ(win::sendMessage(frame->hwnd(), win::WM_POWERBROADCAST, win::PBT_APMQUERYSUSPEND, 0), 1);
  EXPECT_EQ(app->m_pWavState->portOpen.load(), 0);
}

TEST_F(FrameTest, HelpOpensTheShippedHelpWithTheDesktopsHandlerOrSaysWhereItIsMissing) {
  CMainFrame* frame = makeFrame();
  ASSERT_NE(frame, nullptr);
  // A text browser stands in for the desktop's program for local pages.
  QTextBrowser opened;
  frame->m_pfnOpenHelp = [&](const QUrl& url, const std::function<void()>&) { opened.setSource(url); };
  app->m_Settings.m_strHelpPath = defaultInstallDirectory();
  frame->onCommand(cmd::kHelp);
  const std::string shipped = defaultInstallDirectory() + "/VSL.html";
  EXPECT_EQ(opened.source(), QUrl::fromLocalFile(QString::fromStdString(shipped)));
  EXPECT_EQ(opened.documentTitle(), QStringLiteral("Vossdel ヘルプ"));
  EXPECT_EQ(boxes.count(), 0u);

  app->m_Settings.m_strHelpPath = "/nonexistent/help";
  QTextBrowser notOpened;
  frame->m_pfnOpenHelp = [&](const QUrl& url, const std::function<void()>&) { notOpened.setSource(url); };
  frame->onCommand(cmd::kHelp);
  EXPECT_TRUE(notOpened.source().isEmpty());
  ASSERT_EQ(boxes.count(), 1u);
  EXPECT_EQ(boxes.boxes()[0].text, "Not Exist Html Help File\n\n   File Path [ /nonexistent/help/VSL.html ]");
}

#if QUENBAR_TEST_LOGIND
TEST_F(FrameTest, TheLoginManagersSleepClosesBothPortsBeforeTheSystemSleeps) {
  if (!os::testing::PrivateMessageBus::installed()) GTEST_SKIP() << "dbus-daemon is not installed";
  os::testing::PrivateMessageBus bus;
  ASSERT_FALSE(bus.address().empty());
  os::testing::FakeLogin login(bus.address());
  ASSERT_TRUE(login.ok());
  CMainFrame* frame = makeFrame();
  ASSERT_NE(frame, nullptr);
  auto monitor = os::startPowerMonitorAt(bus.address(), os::powerEvents());
  ASSERT_NE(monitor, nullptr);

  // What holds when the monitor lets the sleep go: observers run in the order they subscribed,
  // so this one runs after the frame has answered and before the inhibitor is given up.
  std::atomic<int> portsOpenAtLetGo{-1}, pollUnderWayAtLetGo{-1};
  auto atLetGo = os::powerEvents().subscribe([&](const os::PowerEvent& e) {
    if (e != os::PowerEvent::Suspend) return;
    portsOpenAtLetGo = app->m_pWavState->portOpen.load() + app->m_pDssState->portOpen.load();
    pollUnderWayAtLetGo = frame->deviceTree()->pollRunning() ? 1 : 0;
  });
  const auto sleepAndWake = [&] {
    login.prepareForSleep(true);
    // The frame answers on this thread; the sleep waits for that answer.
    EXPECT_TRUE(qt::testing::processEventsUntil([&] { return login.inhibitorsHeld() == 0; }));
    login.prepareForSleep(false);
    EXPECT_TRUE(qt::testing::processEventsUntil([&] { return login.inhibitorsHeld() == 1; }));
  };

  app->m_pWavState->portOpen = 1;
  app->m_pDssState->portOpen = 1;
  const int polls = frame->deviceTree()->pollsRun();
  sleepAndWake();
  EXPECT_EQ(portsOpenAtLetGo, 0) << "a port was still open when the sleep was let go";
  // The wake-up polls the recorders again, off this thread; a sleep that comes meanwhile is let
  // go only once that poll, whose scan closes the ports, is over.
  sleepAndWake();
  EXPECT_EQ(pollUnderWayAtLetGo, 0) << "the sleep was let go while a poll was under way";
  ASSERT_TRUE(qt::testing::processEventsUntil([&] {
    return frame->deviceTree()->pollsRun() > polls && !frame->deviceTree()->pollRunning();
  })) << "the wake-ups polled "
      << frame->deviceTree()->pollsRun() - polls << " times";

  // A busy recorder refuses the query, which the login manager cannot be told: the system sleeps
  // once the frame has answered, and the port stays as the transfer needs it.
  app->m_DeviceCtrl->SetDeviceBusy(true);
  app->m_pWavState->portOpen = 1;
  login.prepareForSleep(true);
  EXPECT_TRUE(qt::testing::processEventsUntil([&] { return login.inhibitorsHeld() == 0; }));
  EXPECT_EQ(app->m_pWavState->portOpen.load(), 1);
  EXPECT_EQ(portsOpenAtLetGo, 1);
  app->m_DeviceCtrl->SetDeviceBusy(false);
  atLetGo.reset();
  monitor.reset();
}
#endif

} // namespace
} // namespace quenbar::player
