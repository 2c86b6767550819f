// The main frame: layout, commands, messages and window state.
#include "player/windows/main_frame.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMenuBar>
#include <QScreen>
#include <QSplitter>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <QUrl>
#include <filesystem>

#include "platform/keys/key.h"
#include "platform/os/power_events.h"
#include "platform/os/session_events.h"
#include "platform/text/format.h"
#include "platform/text/message_box.h"
#include "platform/win/messages.h"
#include "platform/win/post_message.h"
#include "player/core/folder_name_rules.h"
#include "player/core/settings_profile.h"
#include "player/core/transfer_rules.h"
#include "player/core/visual_style_rules.h"
#include "player/res/command_ids.h"
#include "player/res/player_menus.h"
#include "player/windows/about_dlg.h"
#include "player/windows/device_tree_view.h"
#include "player/windows/dialog_runner.h"
#include "player/windows/dictation_app.h"
#include "player/windows/file_ope_dlg.h"
#include "player/windows/frame_playback.h"
#include "player/windows/list_view.h"
#include "player/windows/picture_source.h"
#include "player/windows/dialog_bar.h"
#include "player/windows/date_time_dlg.h"
#include "player/windows/dictation_tree_view.h"
#include "player/windows/option_sheet.h"
#include "player/windows/player_messages.h"
#include "player/windows/shell_ops.h"
#include "player/windows/splash_wnd.h"
#include "player/windows/wave_file_rec_dlg.h"
#include "player/windows/window_text.h"

namespace quenbar::player {
namespace {

constexpr const char* kListViewSection = "Download\\ListViewSetting";
constexpr const char* kTreeViewSection = "Download\\TreeViewSetting";
constexpr const char* kInstallSection = "Download\\InstallSetting";
constexpr const char* kAnotherSection = "Download\\AnotherSetting";
constexpr int kIdleMs = 200;

std::string withSeparator(std::string path) {
  if (path.empty() || path.back() != '/') path += '/';
  return path;
}

class WaitCursor {
public:
  WaitCursor() { QGuiApplication::setOverrideCursor(Qt::WaitCursor); }
  ~WaitCursor() { QGuiApplication::restoreOverrideCursor(); }
};

} // namespace

CMainFrame::CMainFrame(CDictationApp& app) : MessageWindow(kFrameClassName), m_pApp(app) {
  m_pfnOpenHelp = [](const QUrl& url) { QDesktopServices::openUrl(url); };
  m_pPlayback = std::make_unique<FramePlayback>(app, *this);
  setObjectName("CMainFrame");
  // The document's own title until a tree shows its folder's.
  SetDocumentTitle(app.m_strDocTitle);
  setWindowIcon(QIcon(QPixmap::fromImage(LoadPicture(128))));
}

CMainFrame::~CMainFrame() {
  qApp->removeEventFilter(this);
  if (!m_bReleased) PostToDetector(UM_DETECTOR_PLAYER_RELEASED, 0);
}

bool CMainFrame::Create() {
  QElapsedTimer splashClock;
  CSplashWnd::ShowSplashScreen(this);
  splashClock.start();

  // The settings, in the order the views expect them.
  PlayerSettings& s = m_pApp.m_Settings;
  s.LoadListViewSettings(kListViewSection);
  s.LoadTreeViewSettings(kTreeViewSection);
  s.LoadInstallSettings(kInstallSection);
  s.LoadRecordingSettings(kAnotherSection);
  QRect screen =
      QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->geometry() : QRect(0, 0, 1024, 768);
  s.LoadWindowSize(kAnotherSection, ScreenSize{screen.width(), screen.height()});

  // The browser version picks the play bar's tooltip style.
  m_pApp.m_strIEVersion.clear();
  {
    keys::Key ie;
    std::string version;
    if (keys::openKey(keys::Hive::LocalMachine, "SOFTWARE\\Microsoft\\Internet Explorer", keys::Access::Read, ie) ==
            base::kErrorSuccess &&
        ie.readString("Version", version, 260) == base::kErrorSuccess)
      m_pApp.m_strIEVersion = version;
  }
  if (!OnCreateClient() || !CreateBars()) return false;
  CreateMenus();
  qApp->installEventFilter(this);
  connect(qApp, &QGuiApplication::applicationStateChanged, this,
          [this](Qt::ApplicationState state) { OnActivateApp(state == Qt::ApplicationActive); });

  // Always opens centred at the saved size, wherever it was closed.
  resize(s.m_nWindowWidth, s.m_nWindowHeight);
  QRect area = QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->availableGeometry() : screen;
  move(area.center() - QPoint(width() / 2, height() / 2));

  m_toolBarExtra[0] = LoadPicture(1038);
  m_toolBarExtra[1] = LoadPicture(1039);
  if (m_BitButtons.Load()) m_BitButtons.Realize(palette().color(QPalette::Button));

  auto* idle = new QTimer(this);
  connect(idle, &QTimer::timeout, this, &CMainFrame::UpdateCommands);
  idle->start(kIdleMs);

  m_pFolderTree->OnInitialUpdate();
  m_pDeviceTree->OnInitialUpdate();
  SetStatusText(kStatusCount);

  // The splash stays at least its minimum time; the frame waits on a timer, not in a loop.
  int remaining = std::max<int>(0, m_pApp.m_nSplashMinimumMs - static_cast<int>(splashClock.elapsed()));
  QTimer::singleShot(remaining, this, &CMainFrame::FinishStartup);
  return true;
}

bool CMainFrame::OnCreateClient() {
  m_wndSplitter = new QSplitter(Qt::Horizontal, this);
  m_wndSplitter->setObjectName(QString::number(0xE900));
  m_wndTreeSplitter = new QSplitter(Qt::Vertical, m_wndSplitter);
  m_wndTreeSplitter->setObjectName("treeSplitter");
  m_wndTreeSplitter->setFrameShape(QFrame::Box);
  m_pFolderTree = new CDictationTreeView(m_pApp, *this, m_wndTreeSplitter);
  m_pDeviceTree = new CDictationDeviceTreeView(m_pApp, *this, m_wndTreeSplitter);
  m_pListView = new CDictationListView(m_pApp, *this, m_wndSplitter);
  m_wndTreeSplitter->addWidget(m_pFolderTree);
  m_wndTreeSplitter->addWidget(m_pDeviceTree);
  m_wndSplitter->addWidget(m_wndTreeSplitter);
  m_wndSplitter->addWidget(m_pListView);
  m_wndSplitter->setStretchFactor(1, 1);
  m_wndTreeSplitter->setStretchFactor(1, 1);
  setCentralWidget(m_wndSplitter);
  // The PC folder tree is the active view at first. A pane becomes the active view when it, or a
  // widget inside it, takes the focus; the bars' buttons and sliders leave it as it is.
  m_pActiveView = m_pFolderTree;
  connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
    if (!now) return;
    for (QWidget* pane : {static_cast<QWidget*>(m_pFolderTree), static_cast<QWidget*>(m_pDeviceTree),
                          static_cast<QWidget*>(m_pListView)}) {
      if (pane && (now == pane || pane->isAncestorOf(now))) m_pActiveView = pane;
    }
  });

  m_pApp.m_DeviceCtrl->SetNotifyWindow(m_pDeviceTree->hwnd());
  m_pConsoleSession = std::make_unique<CConsoleSession>(
      *m_pApp.m_DeviceCtrl,
      ConsoleSessionHooks{
          [this] { m_pApp.ReleaseInstanceMutex(); }, [this] { m_pApp.AcquireInstanceMutex(); },
          [this] { win::postMessage(m_pDeviceTree->hwnd(), win::WM_DEVICECHANGE, win::DBT_DEVNODES_CHANGED, 0); }});
  {
    const win::WindowHandle self = hwnd();
    m_sessionEvents = os::sessionEvents().subscribe([self](const os::SessionEvent& e) {
      win::postMessage(self, win::WM_WTSSESSION_CHANGE, static_cast<std::uintptr_t>(e), 0);
    });
    // A suspend query waits for the frame's answer (the ports are closed before the system sleeps).
    m_powerEvents = os::powerEvents().subscribe([self](const os::PowerEvent& e) {
      win::sendMessage(self, win::WM_POWERBROADCAST, static_cast<std::uintptr_t>(e), 0);
    });
  }

  PlayerSettings& s = m_pApp.m_Settings;
  s.LoadSplitterSize(kAnotherSection);
  int treeHeight = std::max(s.m_nSplitterHeight, 100);
  int treeWidth = std::max(s.m_nSplitterWidth, 80);
  m_wndTreeSplitter->setSizes({treeHeight, 150});
  m_wndSplitter->setSizes({treeWidth, 100});
  return true;
}

bool CMainFrame::CreateBars() {
  m_wndToolBar = new QToolBar(this);
  m_wndToolBar->setObjectName(QString::number(0xE800));
  m_wndToolBar->setIconSize(QSize(res::kToolBarButtonSize, res::kToolBarButtonSize));
  m_wndToolBar->setAllowedAreas(Qt::AllToolBarAreas);
  addToolBar(Qt::TopToolBarArea, m_wndToolBar);
  addToolBarBreak(Qt::TopToolBarArea);
  m_hToolBarTheme = m_pApp.m_Theme.OpenTheme(m_wndToolBar, u"TOOLBAR");

  m_wndPlayBar = new CDictationDialogBar(m_pApp, *m_pPlayback, this, this);
  addToolBar(Qt::TopToolBarArea, m_wndPlayBar);
  m_wndPlayBar->LayoutButtons();
  m_wndPlayBar->InitDisplays();
  m_wndPlayBar->InitVolumeSlider();
  m_wndPlayBar->InitTooltips();
  // A file named on the command line is the current file from the start.
  if (!m_pApp.m_strCurFile.empty()) m_pPlayback->LoadCurrentFile();
  m_bPlayBarVisible = 1;

  auto* status = new QStatusBar(this);
  status->setObjectName(QString::number(0xE801));
  m_pStatusPane = new QLabel(status);
  m_pStatusPane->setObjectName("statusPane0");
  status->addWidget(m_pStatusPane, 1);
  setStatusBar(status);
  return m_wndToolBar && m_wndPlayBar && status;
}

void CMainFrame::CreateMenus() {
  // Every command of the menus, keys and tool bar is one action, named by its id.
  auto actionFor = [this](unsigned id, const char* text) {
    auto it = m_actions.find(id);
    if (it != m_actions.end()) return it->second;
    auto* a = new QAction(qs(text ? text : ""), this);
    a->setObjectName(QString::number(id));
    a->setData(id);
    connect(a, &QAction::triggered, this, [this, id] { OnCommand(id); });
    addAction(a); // keys work wherever the focus is in the frame
    m_actions[id] = a;
    return a;
  };
  int popupIndex = 0;
  for (const auto& popup : res::mainMenu()) {
    QMenu* menu = menuBar()->addMenu(qs(popup.title));
    menu->setObjectName(QString("menu%1").arg(popupIndex));
    for (const auto& item : popup.items) {
      if (item.id == 0) {
        menu->addSeparator();
        continue;
      }
      menu->addAction(actionFor(item.id, item.text));
    }
    if (popupIndex == res::kViewMenuIndex) {
      m_pViewMenu = menu;
      connect(menu, &QMenu::aboutToShow, this, &CMainFrame::OnInitViewMenu);
    }
    connect(menu, &QMenu::aboutToShow, this, &CMainFrame::UpdateCommands);
    ++popupIndex;
  }
  std::map<unsigned, QList<QKeySequence>> keys;
  for (const auto& a : res::mainAccelerators()) keys[a.id] << QKeySequence(QString::fromLatin1(a.keys));
  for (auto& [id, list] : keys) {
    // F1 is the help message's (with the focused control's topic): the menu item only shows it.
    if (id == cmd::kHelp) continue;
    if (auto* a = Action(id)) a->setShortcuts(list);
  }
  for (unsigned id : res::mainToolBar()) {
    if (id == 0) {
      m_wndToolBar->addSeparator();
      continue;
    }
    QAction* a = Action(id);
    if (!a) continue;
    a->setIcon(QIcon(QPixmap::fromImage(LoadToolBarPicture(id))));
    m_wndToolBar->addAction(a);
  }
  for (unsigned id : {cmd::kViewToolBar, cmd::kViewStatusBar, cmd::kViewPlayBar}) Action(id)->setCheckable(true);
  Action(cmd::kViewPlayBar)->setChecked(true);
}

QAction* CMainFrame::Action(unsigned id) const {
  auto it = m_actions.find(id);
  return it == m_actions.end() ? nullptr : it->second;
}

void CMainFrame::FinishStartup() {
  CSplashWnd::HideSplashScreen();
  show();
  // The detector learns of the player only once the splash is gone.
  PostToDetector(UM_DETECTOR_PLAYER_READY, hwnd());
  win::postMessage(hwnd(), UM_FRAME_ACTIVATE, 0, 0);
  m_bStartupFinished = true;
}

void CMainFrame::PostToDetector(std::uint32_t message, std::uintptr_t wParam) {
  win::WindowHandle detector = win::kNoWindow;
  if (CDssDeviceCtrl::FindWindowByTitle(playerStrings().load(61686), &detector, hwnd()) > 0 &&
      detector != win::kNoWindow) {
    win::postMessage(detector, message, wParam, 0);
  }
}

UiState CMainFrame::CurrentUiState() const {
  UiState s;
  s.closing = m_pApp.m_bClosing != 0;
  s.activeTree = m_pApp.m_nActiveTree;
  s.deviceKind = m_pApp.m_nDeviceKind;
  s.wavConnected = m_pApp.m_pWavState && m_pApp.m_pWavState->connected.load() != 0;
  s.dssConnected = m_pApp.m_pDssState && m_pApp.m_pDssState->connected.load() != 0;
  s.wavModel = m_pApp.m_strWavModel;
  s.listIsActiveView = IsActiveView(m_pListView);
  s.listSelectionCount = m_pListView ? static_cast<int>(m_pListView->selectedItems().size()) : 0;
  s.listEmpty = !m_pListView || m_pListView->topLevelItemCount() == 0;
  s.clipboardHasFileList = IsFileListOnClipboard();
  std::string path;
  s.hasCurrentFile = GetCurrentFilePath(path);
  s.curFileEmpty = m_pApp.m_strCurFile.empty();
  s.pcTreeIsActiveView = IsActiveView(m_pFolderTree);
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
    const CPlayCtrl& play = m_pPlayback->Ctrl();
    s.playerStopped = play.m_bStopped != 0;
    s.currentFileHasIndexMarks = play.m_nIndexCount != 0;
    // Read when the file became current: the idle pass opens no file.
    const bool dated = !m_pApp.m_strCurFile.empty() && m_pPlayback->HasDateChunk();
    s.indexInsertAllowed =
        s.activeTree == 1 && dated && (s.listSelectionCount > 0 || (!s.listIsActiveView && s.hasCurrentFile));
    s.indexDeleteAllowed = s.indexInsertAllowed && s.hasCurrentFile && play.m_nIndexCount != 0;
  }
  return s;
}

void CMainFrame::UpdateCommands() {
  // The idle pass also shows the status text.
  if (m_pStatusPane && m_pStatusPane->text() != qs(m_pApp.m_strStatusText)) {
    m_pStatusPane->setText(qs(m_pApp.m_strStatusText));
  }
  UiState state = CurrentUiState();
  if (state.closing) return;
  if (m_wndPlayBar)
    m_wndPlayBar->UpdateButtons(state, m_pPlayback ? &m_pPlayback->Commands().m_bFocusPlayButton : nullptr);
  for (auto& [id, action] : m_actions) {
    CommandUpdate u = UpdateCommand(id, state);
    if (!u.update) continue;
    action->setEnabled(u.enabled);
    if (u.checkable) {
      action->setCheckable(true);
      action->setChecked(u.checked);
    }
  }
  m_bPlayBarVisible = state.playBarVisible ? 1 : 0;
}

void CMainFrame::OnInitViewMenu() {
  if (!m_menuSort) {
    m_menuSort = new QMenu(loadString(61523), this);
    m_menuSort->setObjectName("sortMenu");
    QList<QAction*> items = m_pViewMenu->actions();
    QAction* before = res::kSortMenuPosition < items.size() ? items[res::kSortMenuPosition] : nullptr;
    m_pViewMenu->insertMenu(before, m_menuSort);
  } else {
    m_menuSort->clear();
  }
  const PlayerSettings& s = m_pApp.m_Settings;
  bool enabled = SortItemsEnabled(CurrentUiState());
  for (int i = 0; i < s.m_nVisibleCount && i < 5; ++i) {
    QAction* a = m_menuSort->addAction(qs(s.m_strColumnName[i]));
    a->setObjectName(QString::number(cmd::kSortFirst + i));
    a->setCheckable(true);
    a->setChecked(i == s.m_nSortColumn);
    a->setEnabled(enabled);
    connect(a, &QAction::triggered, this, [this, i] { OnCommand(cmd::kSortFirst + static_cast<unsigned>(i)); });
  }
}

void CMainFrame::SetActiveView(QWidget* pane) {
  if (!pane) return;
  m_pActiveView = pane;
  pane->setFocus();
}

bool CMainFrame::ValidateName(const std::string& text, bool showMessages) const {
  const NameCheck check = ValidateNameText(text);
  if (check.stringId == 0) return true;
  if (showMessages) {
    std::string message = playerStrings().load(check.stringId);
    if (check.offending) message += check.offending;
    text::showMessageBox(message, playerStrings().load(57344), text::kMbOk | text::kMbIconError);
  }
  return false;
}

bool CMainFrame::GetCurrentFilePath(std::string& path) const {
  path.clear();
  if (!m_pListView || m_pListView->CurrentIndex() < 0 || m_pApp.m_strCurFolder.empty() || m_pApp.m_strCurFile.empty())
    return false;
  path = m_pApp.m_strCurFolder + "/" + m_pApp.m_strCurFile;
  return true;
}

void CMainFrame::SetDocumentTitle(const std::string& title) {
  QString app = loadString(57344);
  setWindowTitle(title.empty() ? app : app + " - " + qs(title));
}

void CMainFrame::SetStatusText(int type) {
  std::string text;
  switch (type) {
  case kStatusCount: {
    int count = m_pListView ? m_pListView->StatusCount() : 0;
    if (count >= 0) text = text::substitute(playerStrings().load(61508), std::to_string(count));
    break;
  }
  case kStatusPlaying: text = text::substitute(playerStrings().load(61600), "WAV"); break;
  case kStatusRewinding: text = playerStrings().load(61602); break;
  case kStatusFastForwarding: text = playerStrings().load(61603); break;
  case kStatusTransferring: text = playerStrings().load(61605); break;
  case kStatusDeleting: text = playerStrings().load(61608); break;
  default: break;
  }
  m_pApp.m_strStatusText = text;
  if (m_pStatusPane) m_pStatusPane->setText(qs(text));
}

void CMainFrame::BeginDeviceBusy() {
  m_pApp.m_DeviceCtrl->SetDeviceBusy(true);
}

void CMainFrame::EndDeviceBusy() {
  if (m_pApp.m_DeviceCtrl->IsDeviceBusy() && m_pDeviceTree) {
    win::sendMessage(m_pDeviceTree->hwnd(), UM_DEVICE_IDLE, 2, 0);
  }
}

void CMainFrame::RefreshListUnderWaitCursor() {
  WaitCursor wait;
  m_pListView->RefreshFileList();
}

void CMainFrame::TransferFiles(int request, int destination, const std::string& destPath,
                               const std::string& recorderText, int kind) {
  BeginDeviceBusy();
  SetStatusText(kStatusTransferring);
  bool wav = m_pApp.m_pWavState->connected.load() != 0;
  bool dss = m_pApp.m_pDssState->connected.load() != 0;
  if (recorderText.empty()) {
    if (wav) {
      kind = RECORDER_KIND_WAV;
    } else if (dss) {
      kind = RECORDER_KIND_DSS;
    } else {
      EndDeviceBusy();
      return;
    }
  }
  TransferEnvironment env;
  env.device = m_pApp.m_DeviceCtrl.get();
  env.resampling = m_pApp.m_pfnResampling;
  env.downloadPath = m_pApp.m_Settings.m_strDownloadPath;
  for (int i = 0; i < 4; ++i) env.folderNames[i] = m_pApp.m_Settings.m_strFolderName[i];
  env.curFolder = m_pApp.m_strCurFolder;
  env.mainWindow = hwnd();
  QPointer<CMainFrame> self(this);
  env.dateFolderCreated = [self](const std::filesystem::path& dir) {
    QMetaObject::invokeMethod(
        qApp,
        [self, name = dir.filename().string()] {
          if (self && theApp()) theApp()->AddDateFolder(name);
        },
        Qt::QueuedConnection);
  };
  CDownloadDlg dialog(TransferRequest{kind, request, destination, destPath}, std::move(env), this);
  if (!dialog.Initialize()) {
    EndDeviceBusy();
    return;
  }
  int result = dialog.DoModal();
  CTransferEngine& engine = dialog.m_Engine;
  if (result != kOpeDone) {
    int source = engine.m_Downloader.m_nErrorSource;
    int code = engine.m_Downloader.m_nErrorCode;
    if (code == 2) {
      if (engine.m_bFailed) {
        text::showMessageBox(playerStrings().load(61587), playerStrings().load(57344),
                             text::kMbOk | text::kMbIconError);
      }
    } else if (source == kErrorSourceDisk && code == 1) {
      text::showMessageBox(playerStrings().load(61789), playerStrings().load(57344), text::kMbOk | text::kMbIconError);
    } else {
      m_pApp.ReportDeviceError(source, code);
    }
    EndDeviceBusy();
  }

  int deleteOption = profile::getInt("Download", "Delete", 0);
  bool deleted = false;
  if (OfferDeleteAfterTransfer(result, deleteOption == 1, m_bDeleteAfterTransfer != 0, engine.ListedTotal())) {
    std::string question = text::substitute(playerStrings().load(61597), "");
    if (text::showMessageBox(question, playerStrings().load(57344), text::kMbYesNo | text::kMbIconQuestion) ==
        text::kIdYes) {
      CDeleteDlg del(kind, request, DeleteEnvironment{m_pApp.m_DeviceCtrl.get(), hwnd()}, this);
      if (del.Initialize()) {
        if (del.DoModal() != kOpeDone && del.m_Engine.m_Deleter.m_nErrorCode != 2) {
          m_pApp.ReportDeviceError(del.m_Engine.m_Deleter.m_nErrorSource, del.m_Engine.m_Deleter.m_nErrorCode);
        }
        deleted = true;
      }
    }
  }
  m_bDeleteAfterTransfer = 0;

  std::vector<std::string> targets;
  if (request == kRequestAll) {
    targets = {engine.m_strTargetA, engine.m_strTargetB, engine.m_strTargetC, engine.m_strTargetS};
  } else {
    targets = {withSeparator(engine.m_strTargetFolder)};
  }
  SetActiveView(m_pListView);
  if (m_pApp.m_nActiveTree == 1) {
    m_pApp.m_strCurFolder = withSeparator(m_pApp.m_strCurFolder);
    bool shown = false;
    for (const auto& t : targets) shown |= SameFolder(t, m_pApp.m_strCurFolder);
    if (shown || engine.m_bRefreshList) RefreshListUnderWaitCursor();
  } else if (m_pApp.m_nActiveTree == 2 && (deleteOption == 1 || deleted)) {
    RefreshListUnderWaitCursor();
  }
  EndDeviceBusy();
}

void CMainFrame::OnCommand(unsigned id) {
  // Keys reach a command even when the last update pass is stale: check the rule again.
  CommandUpdate rule = UpdateCommand(id, CurrentUiState());
  if (rule.update && !rule.enabled) return;
  auto transfer = [this](int request, int destination) {
    if (m_bInTransfer) return;
    m_bInTransfer = true;
    TransferFiles(request, destination, "", "", 0);
    m_bInTransfer = false;
    SetStatusText(kStatusCount);
    if (m_pApp.m_nActiveTree != 1 && m_pPlayback) {
      m_pPlayback->Ctrl().m_bMoved = 1;
      m_pPlayback->Ctrl().m_bAtEnd = 0;
    }
  };
  switch (id) {
  case cmd::kTransferA: transfer(kRequestA, 1); break;
  case cmd::kTransferB: transfer(kRequestB, 2); break;
  case cmd::kTransferC: transfer(kRequestC, 3); break;
  case cmd::kTransferS: transfer(kRequestS, 4); break;
  case cmd::kTransferAll: transfer(kRequestAll, 0); break;
  case cmd::kRefresh:
    // F5 in the PC folder tree rebuilds it (and lists its first folder again).
    if (IsActiveView(m_pFolderTree)) m_pFolderTree->RefreshTree();
    RefreshListUnderWaitCursor();
    break;
  case cmd::kNewFolder:
  case cmd::kRenameFolder:
  case cmd::kDeleteFolder:
    if (m_pFolderTree) {
      m_pFolderTree->SetCommandItem(m_pFolderTree->currentItem());
      if (id == cmd::kNewFolder) m_pFolderTree->CreateFolder();
      else if (id == cmd::kRenameFolder) m_pFolderTree->EditItemLabel(m_pFolderTree->CommandItem());
      else m_pFolderTree->DeleteFolder();
    }
    break;
  case cmd::kEditCopy:
    if (m_pListView) m_pListView->CopyFiles();
    break;
  case cmd::kEditPaste:
    if (m_pListView) m_pListView->PasteFiles();
    break;
  case cmd::kAppExit: close(); break;
  case cmd::kAppAbout: OnAppAbout(); break;
  case cmd::kHelp: OnHelp(); break;
  case cmd::kViewToolBar: m_wndToolBar->setVisible(m_wndToolBar->isHidden()); break;
  case cmd::kViewStatusBar: statusBar()->setVisible(statusBar()->isHidden()); break;
  case cmd::kViewPlayBar:
    m_wndPlayBar->setVisible(!m_bPlayBarVisible);
    m_bPlayBarVisible = m_wndPlayBar->isHidden() ? 0 : 1;
    break;
  case cmd::kDirectRecording: OnDirectRecording(); break;
  case cmd::kSendDateTime: {
    DateTimeEnvironment env;
    env.wav = m_pApp.m_pWavRecorder;
    env.dss = m_pApp.m_pDssRecorder;
    env.wavConnected = [this] { return m_pApp.m_pWavState && m_pApp.m_pWavState->connected.load() != 0; };
    env.dssConnected = [this] { return m_pApp.m_pDssState && m_pApp.m_pDssState->connected.load() != 0; };
    env.mainWindow = hwnd();
    env.reportError = [this](int source, int code) { m_pApp.ReportDeviceError(source, code); };
    BeginDeviceBusy();
    CDateTimeDlg clock(std::move(env), this);
    runDialog(clock);
    EndDeviceBusy();
    break;
  }
  case cmd::kTransferOptions: {
    BeginDeviceBusy();
    COptionSheet options(this);
    options.Run();
    EndDeviceBusy();
    break;
  }
  default:
    if (m_pPlayback && m_pPlayback->OnCommand(id)) break;
    if (OnFileCommand(id)) break;
    if (id >= cmd::kSortFirst && id < cmd::kSortFirst + 5) {
      if (m_pListView) m_pListView->SortByColumn(static_cast<int>(id - cmd::kSortFirst));
      break;
    }
    break; // PC-side commands come later
  }
  UpdateCommands();
}

void CMainFrame::OnActivateApp(bool active) {
  if (!active || !isEnabled() || !isVisible() || m_pApp.m_nActiveTree != 1 || !m_pListView) return;
  // A file deleted outside the player while it was in the background leaves the list.
  CDictationDoc* doc = m_pListView->GetDocument();
  for (int i = 0; doc && i < m_pListView->topLevelItemCount(); ++i) {
    const int entry = m_pListView->topLevelItem(i)->data(0, CDictationListView::kRecordRole).toInt();
    if (entry < 0 || entry >= m_pListView->RecordCount()) continue;
    std::error_code ec;
    const auto file = std::filesystem::path(m_pApp.m_strCurFolder) / doc->GetFileEntry(entry).m_strName;
    if (!std::filesystem::exists(std::filesystem::symlink_status(file, ec))) {
      RefreshListUnderWaitCursor();
      return;
    }
  }
}

void CMainFrame::OnAppAbout() {
  CAboutDlg about(qs(m_pApp.m_Settings.m_strVersion), this);
  runDialog(about);
}

std::string CMainFrame::HelpFilePath() const {
  std::string path = m_pApp.m_Settings.m_strHelpPath;
  if (!path.empty() && path.back() != '/' && path.back() != '\\') path += '/';
  return path + "VSL.html";
}

bool CMainFrame::OnHelpInfo(const QWidget* focus) {
  // The help viewer takes a topic as the address's fragment; no topic opens the default one.
  const unsigned topic = isActiveWindow() && focus ? HelpContextId(focus->objectName().toInt()) : 0;
  QUrl url = QUrl::fromLocalFile(qs(HelpFilePath()));
  if (topic) url.setFragment(QString::number(topic));
  m_pfnOpenHelp(url);
  return true;
}

void CMainFrame::OnHelp() {
  const std::string path = HelpFilePath();
  if (QFileInfo(qs(path)).isFile()) {
    m_pfnOpenHelp(QUrl::fromLocalFile(qs(path)));
    return;
  }
  text::showMessageBox(text::substitute("Not Exist Html Help File\n\n   File Path [ %s ]", path),
                       playerStrings().load(57344), text::kMbOk);
}

std::intptr_t CMainFrame::OnPowerBroadcast(std::uintptr_t event) {
  CDssDeviceCtrl& ctrl = *m_pApp.m_DeviceCtrl;
  bool busy = ctrl.IsDeviceBusy() || m_pApp.m_pDssState->session.load() || m_pApp.m_pWavState->session.load();
  switch (event) {
  case win::PBT_APMQUERYSUSPEND:
    if (busy) return win::BROADCAST_QUERY_DENY;
    m_pApp.m_pDssState->portOpen = 0;
    ctrl.Dss().CloseUSBPort(0);
    m_pApp.m_pWavState->portOpen = 0;
    ctrl.Wav().CloseUSBPort(0);
    return 1;
  case 2: // the suspend query failed
    if (!busy) ctrl.OnDeviceChange(win::DBT_DEVNODES_CHANGED);
    return 1;
  case win::PBT_APMRESUMESUSPEND:
    if (!busy) win::sendMessage(m_pDeviceTree->hwnd(), win::WM_DEVICECHANGE, win::DBT_DEVNODES_CHANGED, 0);
    return 1;
  default: return 1;
  }
}

std::intptr_t CMainFrame::onMessage(std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam) {
  switch (msg) {
  case win::WM_DEVICECHANGE:
    if (m_pDeviceTree) win::sendMessage(m_pDeviceTree->hwnd(), msg, wParam, lParam);
    return 1;
  case win::WM_POWERBROADCAST: return OnPowerBroadcast(wParam);
  case win::WM_THEMECHANGED: return OnThemeChanged();
  case win::WM_WTSSESSION_CHANGE:
    return m_pConsoleSession ? m_pConsoleSession->OnSessionChange(static_cast<unsigned>(wParam)) : 0;
  case win::WM_CLOSE: close(); return 0;
  case UM_STATUS_TEXT: SetStatusText(static_cast<int>(lParam)); return 0;
  case UM_FRAME_ACTIVATE:
    raise();
    activateWindow();
    RaiseModalDialog();
    return 0;
  case UM_RESTORE_WINDOW:
    // Only a minimised frame comes back; a plug or unplug never raises it over the user's work.
    if (m_pRecDialog) return 0;
    if (isMinimized()) {
      showNormal();
      RaiseModalDialog();
    }
    return 0;
  case win::WM_ACTIVATEAPP: OnActivateApp(wParam != 0); return 0;
  case UM_DETECTOR_HANDOVER_PLAYER:
    if (m_pDeviceTree) m_pDeviceTree->PromptAutoTransfer();
    SetStatusText(kStatusCount);
    return 0;
  default:
    if (m_pPlayback) m_pPlayback->OnMessage(msg, wParam, lParam);
    return 0;
  }
}

void CMainFrame::RaiseModalDialog() {
  // A dialog the frame waits on stays above it: without a window manager nothing else keeps a
  // transient window over its owner once the owner is raised or restored.
  QWidget* modal = QApplication::activeModalWidget();
  if (!modal || modal == this || !modal->isVisible() || !modal->parentWidget() ||
      modal->parentWidget()->window() != this)
    return;
  modal->raise();
  modal->activateWindow();
}

void CMainFrame::changeEvent(QEvent* event) {
  if (event->type() == QEvent::StyleChange || event->type() == QEvent::ThemeChange)
    onMessage(win::WM_THEMECHANGED, 0, 0);
  // The play bar redraws its axis when the frame is activated or deactivated.
  if (event->type() == QEvent::ActivationChange && m_wndPlayBar)
    win::postMessage(m_wndPlayBar->hwnd(), UM_BAR_ACTIVATE, isActiveWindow() ? 1 : 0, 0);
  MessageWindow::changeEvent(event);
}

std::intptr_t CMainFrame::OnThemeChanged() {
  m_hToolBarTheme = ReopenTheme(m_pApp.m_Theme, m_hToolBarTheme, m_wndToolBar, u"TOOLBAR");
  // The file list draws its themed parts anew.
  if (m_pListView) m_pListView->ResetColors();
  if (m_wndPlayBar && m_wndPlayBar->OnThemeChanged(m_pApp.m_Theme) && m_wndToolBar) {
    m_wndToolBar->updateGeometry();
    m_wndToolBar->adjustSize();
  }
  return 0;
}

bool CMainFrame::eventFilter(QObject* watched, QEvent* event) {
  // Ctrl+Shift+M transfers all folders although no accelerator names it; one press, one transfer.
  if (event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    auto* widget = qobject_cast<QWidget*>(watched);
    if (key->key() == Qt::Key_F1 && key->modifiers() == Qt::NoModifier && widget && widget->window() == this) {
      if (!key->isAutoRepeat()) OnHelpInfo(QApplication::focusWidget());
      return true;
    }
    if (key->key() == Qt::Key_M && (key->modifiers() & Qt::ControlModifier) && (key->modifiers() & Qt::ShiftModifier) &&
        widget && widget->window() == this) {
      if (!key->isAutoRepeat()) OnCommand(cmd::kTransferAll);
      return true;
    }
  }
  return MessageWindow::eventFilter(watched, event);
}

void CMainFrame::SaveWindowState() {
  PlayerSettings& s = m_pApp.m_Settings;
  // The normal size, so that closing while maximised or minimised keeps the size the user chose.
  QRect normal = isMaximized() || isMinimized() ? normalGeometry() : frameGeometry();
  if (!normal.isValid() || normal.isEmpty()) normal = geometry();
  s.m_nWindowWidth = normal.width();
  s.m_nWindowHeight = normal.height();
  if (m_wndTreeSplitter->sizes().size() == 2) s.m_nSplitterHeight = m_wndTreeSplitter->sizes()[0];
  if (m_wndSplitter->sizes().size() == 2) s.m_nSplitterWidth = m_wndSplitter->sizes()[0];
  s.SaveWindowLayout(kAnotherSection);
  QRect placement = normalGeometry().isValid() ? normalGeometry() : geometry();
  profile::writeInt(kAnotherSection, "WindowTop", placement.top());
  profile::writeInt(kAnotherSection, "WindowLeft", placement.left());
}

void CMainFrame::closeEvent(QCloseEvent* event) {
  if (m_pRecDialog) {
    event->ignore();
    return;
  }
  m_pApp.m_bClosing = 1;
  SaveWindowState();
  PostToDetector(UM_DETECTOR_PLAYER_RELEASED, 0);
  m_bReleased = true;
  event->accept();
}

} // namespace quenbar::player
