// The main frame's commands: the update rules applied to every action, the sort menu, and what
// each command of the menus, keys and tool bar does (the file commands, playback, transfers and
// the device dialogs have files of their own).
#include <QAction>
#include <QDesktopServices>
#include <QMenu>
#include <QPointer>
#include <QStatusBar>
#include <QToolBar>
#include <QUrl>
#include <filesystem>

#include "player/core/file_list_formats.h"
#include "player/core/folder_name_rules.h"
#include "player/res/player_menus.h"
#include "player/windows/about_dlg.h"
#include "player/windows/date_time_dlg.h"
#include "player/windows/option_sheet.h"

#include "platform/device/device_file.h"
#include "platform/text/format.h"
#include "platform/text/message_box.h"
#include "platform/win/messages.h"
#include "platform/win/post_message.h"
#include "player/core/settings_profile.h"
#include "player/core/transfer_rules.h"
#include "player/res/command_ids.h"
#include "player/res/player_string_ids.h"
#include "player/windows/device_tree_view.h"
#include "player/windows/dialog_bar.h"
#include "player/windows/dialog_runner.h"
#include "player/windows/dictation_app.h"
#include "player/windows/dictation_tree_view.h"
#include "player/windows/frame_playback.h"
#include "player/windows/list_view.h"
#include "player/windows/main_frame.h"
#include "player/windows/player_message_box.h"
#include "player/windows/player_messages.h"
#include "player/windows/shell_ops.h"
#include "player/windows/wait_cursor.h"
#include "player/windows/window_text.h"
#include "usb/recusb/recusb_frame.h"

namespace quenbar::player {

// Gathers in one snapshot every value the command rules read, so updateCommand judges each command
// from the same state; both the idle pass and onCommand build it fresh.
UiState CMainFrame::currentUiState() const {
  UiState s;
  s.closing = m_pApp->m_bClosing != 0;
  s.activeTree = m_pApp->m_nActiveTree;
  s.deviceKind = m_pApp->m_nDeviceKind;
  // A missing state object counts as not connected.
  s.wavConnected = m_pApp->m_pWavState && m_pApp->m_pWavState->connected.load() != 0;
  s.dssConnected = m_pApp->m_pDssState && m_pApp->m_pDssState->connected.load() != 0;
  s.wavModel = m_pApp->m_strWavModel;
  s.listIsActiveView = isActiveView(m_pListView);
  s.listSelectionCount = m_pListView ? static_cast<int>(m_pListView->selectedItems().size()) : 0;
  // With no list view the list counts as empty and the selection count is 0.
  s.listEmpty = !m_pListView || m_pListView->topLevelItemCount() == 0;
  s.clipboardHasFileList = IsFileListOnClipboard();
  std::string path;
  // GetCurrentFilePath fills a path that is then dropped; only whether a current file exists is
  // kept.
  s.hasCurrentFile = GetCurrentFilePath(path);
  s.curFileEmpty = m_pApp->m_strCurFile.empty();
  s.pcTreeIsActiveView = isActiveView(m_pFolderTree);
  // Without a folder tree the three folder flags keep the defaults of UiState.
  if (m_pFolderTree) {
    QTreeWidgetItem* folder = m_pFolderTree->currentItem();
    s.canCreateFolder = m_pFolderTree->CanCreateFolder(folder);
    s.canRenameFolder = m_pFolderTree->CanRenameItem(folder);
    s.canDeleteFolder = m_pFolderTree->CanDeleteItem(folder);
  }
  s.dateTimeDialogAvailable = true;
  s.toolBarVisible = m_wndToolBar && !m_wndToolBar->isHidden();
  s.statusBarVisible = statusBar() && !statusBar()->isHidden();
  s.playBarVisible = m_wndPlayBar && !m_wndPlayBar->isHidden();
  if (m_pPlayback) {
    const CPlayCtrl& play = m_pPlayback->ctrl();
    s.playerStopped = play.m_bStopped != 0;
    s.currentFileHasIndexMarks = play.m_nIndexCount != 0;
    // Read when the file became current: the idle pass opens no file.
    const bool dated = !m_pApp->m_strCurFile.empty() && m_pPlayback->HasDateChunk();
    // Insertion needs the first tree active, a current file with a date chunk, and either a list
    // selection or, when the list lacks focus, a current file. Example: tree 1, dated, no
    // selection, list not active, current file present gives true.
    s.indexInsertAllowed =
        s.activeTree == 1 && dated && (s.listSelectionCount > 0 || (!s.listIsActiveView && s.hasCurrentFile));
    // Deletion needs all of that plus at least one index mark in the played file.
    s.indexDeleteAllowed = s.indexInsertAllowed && s.hasCurrentFile && play.m_nIndexCount != 0;
  }
  return s;
}

// Runs as the idle pass: it refreshes the status text, the play bar buttons and the enabled and
// checked state of each registered action from one UiState.
void CMainFrame::updateCommands() {
  // The idle pass also shows the status text.
  if (m_pStatusPane && m_pStatusPane->text() != qs(m_pApp->m_strStatusText)) {
    m_pStatusPane->setText(qs(m_pApp->m_strStatusText));
  }
  UiState state = currentUiState();
  // While closing nothing past the status text is touched, not even m_bPlayBarVisible.
  if (state.closing) return;
  if (m_wndPlayBar)
    m_wndPlayBar->updateButtons(state, m_pPlayback ? &m_pPlayback->commands().m_bFocusPlayButton : nullptr);
  for (auto& [id, action] : m_actions) {
    CommandUpdate u = updateCommand(id, state);
    // A rule that does not claim the command leaves its action as it is.
    if (!u.update) continue;
    action->setEnabled(u.enabled);
    // Checkability is only turned on here, never off.
    if (u.checkable) {
      action->setCheckable(true);
      action->setChecked(u.checked);
    }
  }
  // Cached so the play bar toggle in onCommand flips from what the last pass saw.
  m_bPlayBarVisible = state.playBarVisible ? 1 : 0;
}

// Creates the sort submenu on the first opening and rebuilds its items on each later one, so it
// follows the current column names and sort column.
void CMainFrame::onInitViewMenu() {
  if (!m_menuSort) {
    m_menuSort = new QMenu(loadString(IDS_MENU_SORT), this);
    m_menuSort->setObjectName("sortMenu");
    QList<QAction*> items = m_pViewMenu->actions();
    // When the view menu has fewer items than that position, the null anchor appends the submenu
    // at the end.
    QAction* before = res::kSortMenuPosition < items.size() ? items[res::kSortMenuPosition] : nullptr;
    m_pViewMenu->insertMenu(before, m_menuSort);
  } else {
    m_menuSort->clear();
  }
  const PlayerSettings& s = m_pApp->m_Settings;
  bool enabled = sortItemsEnabled(currentUiState());
  // At most five items, matching the five ids from kSortFirst that onCommand's default branch
  // accepts; m_nVisibleCount 7 gives items 0 to 4.
  for (int i = 0; i < s.m_nVisibleCount && i < 5; ++i) {
    QAction* a = m_menuSort->addAction(qs(s.m_strColumnName[i]));
    a->setObjectName(QString::number(cmd::kSortFirst + i));
    a->setCheckable(true);
    a->setChecked(i == s.m_nSortColumn);
    a->setEnabled(enabled);
    // Each item goes through onCommand, so its rule is checked again before the sort.
    connect(a, &QAction::triggered, this, [this, i] { onCommand(cmd::kSortFirst + static_cast<unsigned>(i)); });
  }
}

// A string id of 0 means the name passed; otherwise the result is false, with an error box from
// that string and any offending part appended when messages are wanted.
bool CMainFrame::ValidateName(const std::string& text, bool showMessages) const {
  const NameCheck check = validateNameText(text);
  if (check.stringId == 0) return true;
  if (showMessages) {
    std::string message = playerStrings().load(check.stringId);
    if (check.offending) message += check.offending;
    playerMessageBox(message, text::kMbOk | text::kMbIconError);
  }
  return false;
}

void CMainFrame::refreshListUnderWaitCursor() {
  // The wait cursor lasts for this scope, while the list is read again.
  WaitCursor wait;
  m_pListView->RefreshFileList();
}

// Commands not handled in the switch go in turn to playback, the file commands and the sort range;
// every path past the rule check ends with an update pass.
void CMainFrame::onCommand(unsigned id) {
  // Keys reach a command even when the last update pass is stale: check the rule again.
  CommandUpdate rule = updateCommand(id, currentUiState());
  // Only a rule that claims the command can block it; unclaimed ids pass through.
  if (rule.update && !rule.enabled) return;
  // The flag ignores a nested request while a transfer runs; afterwards, outside tree 1, the
  // player is marked moved and no longer at its end.
  auto transfer = [this](int request, int destination) {
    if (m_bInTransfer) return;
    m_bInTransfer = true;
    TransferFiles(request, destination, "", "", 0);
    m_bInTransfer = false;
    if (m_pApp->m_nActiveTree != 1 && m_pPlayback) {
      m_pPlayback->ctrl().m_bMoved = 1;
      m_pPlayback->ctrl().m_bAtEnd = 0;
    }
  };
  switch (id) {
  // Destinations 1 to 4 pair with the four single requests; 0 goes with the all request.
  case cmd::kTransferA: transfer(kRequestA, 1); break;
  case cmd::kTransferB: transfer(kRequestB, 2); break;
  case cmd::kTransferC: transfer(kRequestC, 3); break;
  case cmd::kTransferS: transfer(kRequestS, 4); break;
  case cmd::kTransferAll: transfer(kRequestAll, 0); break;
  case cmd::kRefresh:
    // F5 in the PC folder tree rebuilds it (and lists its first folder again).
    if (isActiveView(m_pFolderTree)) m_pFolderTree->RefreshTree();
    refreshListUnderWaitCursor();
    break;
  case cmd::kNewFolder:
  case cmd::kRenameFolder:
  case cmd::kDeleteFolder:
    if (m_pFolderTree) {
      // The current item becomes the command item first, so create, rename and delete work on the
      // folder selected now.
      m_pFolderTree->setCommandItem(m_pFolderTree->currentItem());
      if (id == cmd::kNewFolder)
        m_pFolderTree->CreateFolder();
      else if (id == cmd::kRenameFolder)
        m_pFolderTree->EditItemLabel(m_pFolderTree->commandItem());
      else
        m_pFolderTree->DeleteFolder();
    }
    break;
  case cmd::kEditCopy:
    if (m_pListView) m_pListView->copyFiles();
    break;
  case cmd::kEditPaste:
    if (m_pListView) m_pListView->PasteFiles();
    break;
  case cmd::kAppExit: close(); break;
  case cmd::kAppAbout: OnAppAbout(); break;
  case cmd::kHelp: onHelp(); break;
  // Toggles from the bar's present visibility, not from a cached flag.
  case cmd::kViewToolBar: m_wndToolBar->setVisible(m_wndToolBar->isHidden()); break;
  case cmd::kViewStatusBar: statusBar()->setVisible(statusBar()->isHidden()); break;
  case cmd::kViewPlayBar:
    // The play bar toggles from the flag set by the last pass, and the flag is set again at once
    // from the bar, so a second toggle before the next pass goes the other way.
    m_wndPlayBar->setVisible(!m_bPlayBarVisible);
    m_bPlayBarVisible = m_wndPlayBar->isHidden() ? 0 : 1;
    break;
  case cmd::kDirectRecording: onDirectRecording(); break;
  case cmd::kSendDateTime: {
    DateTimeEnvironment env;
    env.wav = m_pApp->m_pWavRecorder;
    env.dss = m_pApp->m_pDssRecorder;
    // Lambdas let the dialog read the live connection state each time it asks, not a value fixed
    // when it opened.
    env.wavConnected = [this] { return m_pApp->m_pWavState && m_pApp->m_pWavState->connected.load() != 0; };
    env.dssConnected = [this] { return m_pApp->m_pDssState && m_pApp->m_pDssState->connected.load() != 0; };
    env.mainWindow = hwnd();
    env.reportError = [this](int source, int code) { m_pApp->ReportDeviceError(source, code); };
    // The busy scope is held for as long as the dialog runs.
    DeviceBusyScope busy(*this);
    CDateTimeDlg clock(std::move(env), this);
    runDialog(clock);
    break;
  }
  case cmd::kTransferOptions: {
    DeviceBusyScope busy(*this);
    COptionSheet options(this);
    options.run();
    break;
  }
  default:
    if (m_pPlayback && m_pPlayback->onCommand(id)) break;
    if (onFileCommand(id)) break;
    // The offset is the column: kSortFirst + 2 sorts by column 2.
    if (id >= cmd::kSortFirst && id < cmd::kSortFirst + 5) {
      if (m_pListView) m_pListView->SortByColumn(static_cast<int>(id - cmd::kSortFirst));
      break;
    }
    break; // PC-side commands come later
  }
  updateCommands();
}

void CMainFrame::OnAppAbout() {
  CAboutDlg about(qs(m_pApp->m_Settings.m_strVersion), this);
  runDialog(about);
}

std::string CMainFrame::helpFilePath() const {
  std::string path = m_pApp->m_Settings.m_strHelpPath;
  // A slash is added only when the folder lacks a trailing slash or backslash; an empty folder
  // yields the bare file name, and a folder ending in "help" gives "help/VSL.html".
  if (!path.empty() && path.back() != '/' && path.back() != '\\') path += '/';
  return path + "VSL.html";
}

namespace {

// The page's address from its path's bytes: a folder named in bytes that are no UTF-8 keeps them.
QUrl localFileUrl(const std::string& path) {
  return QUrl::fromEncoded(QByteArray::fromStdString(pathToFileUri(path)));
}

} // namespace

// Always reports the request handled; the topic is the focused widget's object name read as a
// number, taken only while the frame is the active window.
bool CMainFrame::OnHelpInfo(const QWidget* focus) {
  // The help viewer takes a topic as the address's fragment; no topic opens the default one.
  const unsigned topic = isActiveWindow() && focus ? helpContextId(focus->objectName().toInt()) : 0;
  QUrl url = localFileUrl(helpFilePath());
  // A topic of 0 leaves the fragment off.
  if (topic) url.setFragment(QString::number(topic));
  openHelp(url);
  return true;
}

// The desktop found no program for the page: the user can still open it by its path.
constexpr const char* kHelpNotOpened =
    "ﾍﾙﾌﾟを開けませんでした。\nﾌﾞﾗｳｻﾞｰでﾍﾙﾌﾟ ﾌｧｲﾙを開いてください。\n\n   ﾌｧｲﾙの場所 [ %s ]";

constexpr const char* kNoRecorder = "ﾚｺｰﾀﾞｰが接続されていないため、転送できません。";
constexpr const char* kRecorderInUse =
    "ﾚｺｰﾀﾞｰは接続されていますが、他のﾌﾟﾛｸﾞﾗﾑが使用中か応答がないため、転送できません。\n"
    "他のﾌﾟﾛｸﾞﾗﾑでの録音や再生を終えてから、もう一度お試しください。";

void CMainFrame::openHelp(const QUrl& url) {
  // Without a program for HTML pages the desktop opens nothing and says so only on standard error.
  QPointer<CMainFrame> self(this);
  // The path is taken from the address now, and the guarded pointer keeps a frame destroyed before
  // the failure is reported from showing a box.
  m_pfnOpenHelp(url, [self, path = url.toLocalFile().toStdString()] {
    if (self) playerMessageBox(text::substitute(kHelpNotOpened, path), text::kMbOk | text::kMbIconWarning);
  });
}

// Chooses between two warnings: a device slot that opens means a recorder is present but
// unreachable; otherwise none is taken to be connected.
void CMainFrame::sayWhyNoTransfer() {
  // A WAV recorder whose device is there although the poll could not reach it: another program
  // records or plays through it (or it does not answer). A new poll finds it once it is free.
  bool served = false;
  // Tries slots from 0 below kDeviceSlots and stops at the first device file that opens.
  for (int n = 0; n < recusb::kDeviceSlots && !served; ++n)
    served = device::DeviceFile::open("\\\\.\\TMX" + std::to_string(n)).valid();
  // Without a device tree the plain warning is shown even when a slot opened.
  if (served && m_pDeviceTree) {
    playerMessageBox(kRecorderInUse, text::kMbOk | text::kMbIconWarning);
    // Posting a device change makes the recorder tree poll again.
    win::postMessage(m_pDeviceTree->hwnd(), win::WM_DEVICECHANGE, win::DBT_DEVNODES_CHANGED, 0);
    return;
  }
  playerMessageBox(kNoRecorder, text::kMbOk | text::kMbIconWarning);
}

void CMainFrame::onHelp() {
  const std::string path = helpFilePath();
  std::error_code ec;
  // An error from the check counts as no file, so the fallback box shows the path that was looked
  // for.
  if (std::filesystem::is_regular_file(path, ec)) {
    openHelp(localFileUrl(path));
    return;
  }
  playerMessageBox(text::substitute("Not Exist Html Help File\n\n   File Path [ %s ]", path), text::kMbOk);
}

} // namespace quenbar::player
