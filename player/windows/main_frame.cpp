// The main frame: creation and layout of the panes and bars, the splash hand-off and the
// detector's announcements, the status and title texts, messages, and the window state kept in
// the settings.
#include "player/windows/main_frame.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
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
#include "platform/qt/desktop_open.h"
#include "platform/qt/item_rows.h"
#include "platform/text/format.h"
#include "platform/text/message_box.h"
#include "platform/win/messages.h"
#include "platform/win/post_message.h"
#include "player/core/adpcm_wave.h"
#include "player/core/folder_name_rules.h"
#include "player/core/pane_rules.h"
#include "player/core/settings_profile.h"
#include "player/core/transfer_rules.h"
#include "player/core/visual_style_rules.h"
#include "player/res/command_ids.h"
#include "player/res/player_menus.h"
#include "player/res/player_string_ids.h"
#include "player/windows/about_dlg.h"
#include "player/windows/date_time_dlg.h"
#include "player/windows/device_tree_view.h"
#include "player/windows/dialog_bar.h"
#include "player/windows/dialog_runner.h"
#include "player/windows/dictation_app.h"
#include "player/windows/dictation_tree_view.h"
#include "player/windows/file_ope_dlg.h"
#include "player/windows/frame_playback.h"
#include "player/windows/list_view.h"
#include "player/windows/option_sheet.h"
#include "player/windows/picture_source.h"
#include "player/windows/player_message_box.h"
#include "player/windows/player_messages.h"
#include "player/windows/shell_ops.h"
#include "player/windows/splash_wnd.h"
#include "player/windows/wait_cursor.h"
#include "player/windows/wave_file_rec_dlg.h"
#include "player/windows/window_text.h"

namespace quenbar::player {
namespace {

constexpr const char* kListViewSection = "Download\\ListViewSetting";
constexpr const char* kTreeViewSection = "Download\\TreeViewSetting";
constexpr const char* kInstallSection = "Download\\InstallSetting";
constexpr const char* kAnotherSection = "Download\\AnotherSetting";
constexpr int kIdleMs = 200;

} // namespace

CMainFrame::CMainFrame(CDictationApp& app) : MessageWindow(kFrameClassName), m_pApp(&app) {
  m_pfnOpenHelp = [](const QUrl& url, std::function<void()> failed) { qt::openWithDesktop(url, std::move(failed)); };
  m_pPlayback = std::make_unique<FramePlayback>(app, *this);
  setObjectName("CMainFrame");
  // The document's own title until a tree shows its folder's.
  setDocumentTitle(app.m_strDocTitle);
  setWindowIcon(QIcon(QPixmap::fromImage(loadPicture(128))));
}

CMainFrame::~CMainFrame() {
  qApp->removeEventFilter(this);
  if (!m_bReleased) postToDetector(UM_DETECTOR_PLAYER_RELEASED, 0);
}

bool CMainFrame::Create() {
  QElapsedTimer splashClock;
  CSplashWnd::ShowSplashScreen(this);
  splashClock.start();

  // The settings, in the order the views expect them.
  PlayerSettings& s = m_pApp->m_Settings;
  s.LoadListViewSettings(kListViewSection);
  s.LoadTreeViewSettings(kTreeViewSection);
  s.LoadInstallSettings(kInstallSection);
  // Once the download folder is known (a first start writes it just now), and before anything
  // lists the recording folder: a recording cut off by the player's end (a crash, a kill) becomes
  // a whole file. (The recorder such a recording left streaming is stopped by the polls' scan.)
  if (!s.m_strDownloadPath.empty()) recoverLeftoverRecordings(std::filesystem::path(s.m_strDownloadPath) / "Recording");
  s.LoadRecordingSettings(kAnotherSection);
  QRect screen =
      QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->geometry() : QRect(0, 0, 1024, 768);
  s.LoadWindowSize(kAnotherSection, ScreenSize{screen.width(), screen.height()});

  // The browser version picks the play bar's tooltip style.
  m_pApp->m_strIEVersion.clear();
  {
    keys::Key ie;
    std::string version;
    if (keys::openKey(keys::Hive::LocalMachine, "SOFTWARE\\Microsoft\\Internet Explorer", keys::Access::Read, ie) ==
            base::kErrorSuccess &&
        ie.readString("Version", version, 260) == base::kErrorSuccess)
      m_pApp->m_strIEVersion = version;
  }
  if (!OnCreateClient() || !createBars()) return false;
  createMenus();
  qApp->installEventFilter(this);
  connect(qApp, &QGuiApplication::applicationStateChanged, this,
          [this](Qt::ApplicationState state) { onActivateApp(state == Qt::ApplicationActive); });

  // Always opens centred at the saved size, wherever it was closed.
  placeAtLoadedSize();

  // Two more pictures for the tool bar, after its buttons' own: no button of the tool bar shows
  // them, so they are kept, not drawn.
  m_toolBarExtra[0] = loadPicture(1038);
  m_toolBarExtra[1] = loadPicture(1039);
  if (m_BitButtons.Load()) m_BitButtons.Realize(palette().color(QPalette::Button));

  auto* idle = new QTimer(this);
  connect(idle, &QTimer::timeout, this, &CMainFrame::updateCommands);
  idle->start(kIdleMs);

  m_pFolderTree->OnInitialUpdate();
  m_pDeviceTree->OnInitialUpdate();
  setStatusText(kStatusCount);

  // The splash stays at least its minimum time; the frame waits on a timer, not in a loop.
  int remaining = std::max<int>(0, m_pApp->m_nSplashMinimumMs - static_cast<int>(splashClock.elapsed()));
  QTimer::singleShot(remaining, this, &CMainFrame::finishStartup);
  m_bCreated = true;
  return true;
}

namespace {

QMargins frameOf(const QWidget& window) {
  const QRect outer = window.frameGeometry(), inner = window.geometry();
  return {inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
          outer.bottom() - inner.bottom()};
}

} // namespace

void CMainFrame::placeAtLoadedSize() {
  const PlayerSettings& s = m_pApp->m_Settings;
  m_fittedFrame = frameOf(*this);
  const FrameMargins frame{m_fittedFrame.left(), m_fittedFrame.top(), m_fittedFrame.right(), m_fittedFrame.bottom()};
  const ScreenSize inside = windowInsideSize(s.m_nWindowWidth, s.m_nWindowHeight, s.m_bWholeWindowSize, frame);
  m_fittedInside = QSize(inside.width, inside.height);
  resize(m_fittedInside);
  const QSize whole = m_fittedInside.grownBy(m_fittedFrame);
  const QScreen* screen = QGuiApplication::primaryScreen();
  const QRect area = screen ? screen->availableGeometry() : QRect(QPoint(0, 0), whole);
  move(area.center() - QPoint(whole.width() / 2, whole.height() / 2));
}

void CMainFrame::fitCutSizeToFrame() {
  // Only the size cut to the screen depends on the frame, and only until the user sizes the window.
  if (!m_pApp->m_Settings.m_bWholeWindowSize || !isVisible() || (windowState() & ~Qt::WindowActive) != 0 ||
      size() != m_fittedInside || frameOf(*this) == m_fittedFrame)
    return;
  placeAtLoadedSize();
}

void CMainFrame::moveEvent(QMoveEvent* event) {
  MessageWindow::moveEvent(event);
  fitCutSizeToFrame();
}

bool CMainFrame::OnCreateClient() {
  m_wndSplitter = new QSplitter(Qt::Horizontal, this);
  m_wndSplitter->setObjectName(QString::number(0xE900));
  m_wndTreeSplitter = new QSplitter(Qt::Vertical, m_wndSplitter);
  m_wndTreeSplitter->setObjectName("treeSplitter");
  m_wndTreeSplitter->setFrameShape(QFrame::Box);
  m_pFolderTree = new CDictationTreeView(*m_pApp, *this, m_wndTreeSplitter);
  m_pDeviceTree = new CDictationDeviceTreeView(*m_pApp, *this, m_wndTreeSplitter);
  m_pListView = new CDictationListView(*m_pApp, *this, m_wndSplitter);
  m_wndTreeSplitter->addWidget(m_pFolderTree);
  m_wndTreeSplitter->addWidget(m_pDeviceTree);
  m_wndSplitter->addWidget(m_wndTreeSplitter);
  m_wndSplitter->addWidget(m_pListView);
  m_wndSplitter->setStretchFactor(1, 1);
  m_wndTreeSplitter->setStretchFactor(1, 1);
  setCentralWidget(m_wndSplitter);
  routePanes();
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

  m_pApp->m_DeviceCtrl->SetNotifyWindow(m_pDeviceTree->hwnd());
  m_pConsoleSession = std::make_unique<CConsoleSession>(
      *m_pApp->m_DeviceCtrl,
      ConsoleSessionHooks{
          [this] { m_pApp->ReleaseInstanceMutex(); }, [this] { m_pApp->AcquireInstanceMutex(); },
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

  PlayerSettings& s = m_pApp->m_Settings;
  s.LoadSplitterSize(kAnotherSection);
  int treeHeight = std::max(s.m_nSplitterHeight, 100);
  int treeWidth = std::max(s.m_nSplitterWidth, 80);
  m_wndTreeSplitter->setSizes({treeHeight, 150});
  m_wndSplitter->setSizes({treeWidth, 100});
  m_nChosenTreeHeight = treeHeight;
  connect(m_wndTreeSplitter, &QSplitter::splitterMoved, this,
          [this] { m_nChosenTreeHeight = m_wndTreeSplitter->sizes().value(0, m_nChosenTreeHeight); });
  connect(m_pFolderTree, &QTreeView::expanded, this, &CMainFrame::shareTreeHeight);
  connect(m_pFolderTree, &QTreeView::collapsed, this, &CMainFrame::shareTreeHeight);
  // A folder made or removed (a date folder of a transfer): once the tree has laid out its rows.
  connect(m_pFolderTree->model(), &QAbstractItemModel::rowsInserted, this, &CMainFrame::shareTreeHeight,
          Qt::QueuedConnection);
  connect(m_pFolderTree->model(), &QAbstractItemModel::rowsRemoved, this, &CMainFrame::shareTreeHeight,
          Qt::QueuedConnection);
  return true;
}

bool CMainFrame::createBars() {
  m_wndToolBar = new QToolBar(this);
  m_wndToolBar->setObjectName(QString::number(0xE800));
  m_wndToolBar->setIconSize(QSize(res::kToolBarButtonSize, res::kToolBarButtonSize));
  m_wndToolBar->setAllowedAreas(Qt::AllToolBarAreas);
  addToolBar(Qt::TopToolBarArea, m_wndToolBar);
  addToolBarBreak(Qt::TopToolBarArea);
  m_hToolBarTheme = m_pApp->m_Theme.OpenTheme(m_wndToolBar, u"TOOLBAR");

  m_wndPlayBar = new CDictationDialogBar(*m_pApp, *m_pPlayback, this, this);
  addToolBar(Qt::TopToolBarArea, m_wndPlayBar);
  m_wndPlayBar->LayoutButtons();
  m_wndPlayBar->InitDisplays();
  m_wndPlayBar->InitVolumeSlider();
  m_wndPlayBar->InitTooltips();
  // A file named on the command line is the current file from the start.
  if (!m_pApp->m_strCurFile.empty()) m_pPlayback->LoadCurrentFile();
  m_bPlayBarVisible = 1;

  auto* status = new QStatusBar(this);
  status->setObjectName(QString::number(0xE801));
  m_pStatusPane = new QLabel(status);
  m_pStatusPane->setObjectName("statusPane0");
  status->addWidget(m_pStatusPane, 1);
  setStatusBar(status);
  return m_wndToolBar && m_wndPlayBar && status;
}

void CMainFrame::createMenus() {
  // Every command of the menus, keys and tool bar is one action, named by its id.
  auto actionFor = [this](unsigned id, const char* text) {
    auto it = m_actions.find(id);
    if (it != m_actions.end()) return it->second;
    auto* a = new QAction(qs(text ? text : ""), this);
    a->setObjectName(QString::number(id));
    a->setData(id);
    connect(a, &QAction::triggered, this, [this, id] { onCommand(id); });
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
      connect(menu, &QMenu::aboutToShow, this, &CMainFrame::onInitViewMenu);
    }
    connect(menu, &QMenu::aboutToShow, this, &CMainFrame::updateCommands);
    ++popupIndex;
  }
  std::map<unsigned, QList<QKeySequence>> keys;
  for (const auto& a : res::mainAccelerators()) keys[a.id] << QKeySequence(QString::fromLatin1(a.keys));
  for (auto& [id, list] : keys) {
    // F1 is the help message's (with the focused control's topic): the menu item only shows it.
    if (id == cmd::kHelp) continue;
    if (auto* a = action(id)) a->setShortcuts(list);
  }
  for (unsigned id : res::mainToolBar()) {
    if (id == 0) {
      m_wndToolBar->addSeparator();
      continue;
    }
    QAction* a = action(id);
    if (!a) continue;
    a->setIcon(QIcon(QPixmap::fromImage(loadToolBarPicture(id))));
    m_wndToolBar->addAction(a);
  }
  for (unsigned id : {cmd::kViewToolBar, cmd::kViewStatusBar, cmd::kViewPlayBar}) action(id)->setCheckable(true);
  action(cmd::kViewPlayBar)->setChecked(true);
}

QAction* CMainFrame::action(unsigned id) const {
  auto it = m_actions.find(id);
  return it == m_actions.end() ? nullptr : it->second;
}

void CMainFrame::finishStartup() {
  if (m_bEndingSession) return; // the session ended during the splash: the window never shows
  CSplashWnd::HideSplashScreen();
  show();
  fitCutSizeToFrame();
  // The detector learns of the player only once the splash is gone.
  postToDetector(UM_DETECTOR_PLAYER_READY, hwnd());
  win::postMessage(hwnd(), UM_FRAME_ACTIVATE, 0, 0);
  m_bStartupFinished = true;
}

void CMainFrame::postToDetector(std::uint32_t message, std::uintptr_t wParam) {
  win::WindowHandle detector = win::kNoWindow;
  if (CDssDeviceCtrl::FindWindowByTitle(playerStrings().load(IDS_DETECTOR_TITLE), &detector, hwnd()) > 0 &&
      detector != win::kNoWindow) {
    win::postMessage(detector, message, wParam, 0);
  }
}

void CMainFrame::setActiveView(QWidget* pane) {
  if (!pane) return;
  m_pActiveView = pane;
  pane->setFocus();
}

bool CMainFrame::GetCurrentFilePath(std::string& path) const {
  path.clear();
  if (!m_pListView || m_pListView->currentItemIndex() < 0 || m_pApp->m_strCurFolder.empty() ||
      m_pApp->m_strCurFile.empty())
    return false;
  path = m_pApp->m_strCurFolder + "/" + m_pApp->m_strCurFile;
  return true;
}

void CMainFrame::setDocumentTitle(const std::string& title) {
  QString app = loadString(IDS_APP_TITLE);
  setWindowTitle(title.empty() ? app : app + " - " + qs(title));
}

void CMainFrame::setStatusText(int type) {
  std::string text;
  switch (type) {
  case kStatusCount: {
    int count = m_pListView ? m_pListView->statusCount() : 0;
    if (count >= 0) text = text::substitute(playerStrings().load(IDS_STATUS_COUNT), std::to_string(count));
    break;
  }
  case kStatusPlaying: text = text::substitute(playerStrings().load(IDS_STATUS_PLAYING), "WAV"); break;
  case kStatusRewinding: text = playerStrings().load(IDS_STATUS_REWINDING); break;
  case kStatusFastForwarding: text = playerStrings().load(IDS_STATUS_FAST_FORWARDING); break;
  case kStatusTransferring: text = playerStrings().load(IDS_STATUS_TRANSFERRING); break;
  case kStatusDeleting: text = playerStrings().load(IDS_STATUS_DELETING); break;
  default: break;
  }
  m_pApp->m_strStatusText = text;
  if (m_pStatusPane) m_pStatusPane->setText(qs(text));
}

void CMainFrame::onActivateApp(bool active) {
  if (!active || !isEnabled() || !isVisible() || m_pApp->m_nActiveTree != 1 || !m_pListView) return;
  // A file deleted outside the player while it was in the background leaves the list.
  CDictationDoc* doc = m_pListView->document();
  for (int i = 0; doc && i < m_pListView->topLevelItemCount(); ++i) {
    const int entry = m_pListView->topLevelItem(i)->data(0, CDictationListView::kRecordRole).toInt();
    if (entry < 0 || entry >= m_pListView->recordCount()) continue;
    std::error_code ec;
    const auto file = std::filesystem::path(m_pApp->m_strCurFolder) / doc->GetFileEntry(entry).m_strName;
    if (!std::filesystem::exists(std::filesystem::symlink_status(file, ec))) {
      refreshListUnderWaitCursor();
      return;
    }
  }
}

std::intptr_t CMainFrame::onMessage(std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam) {
  switch (msg) {
  case win::WM_DEVICECHANGE:
    if (m_pDeviceTree) win::sendMessage(m_pDeviceTree->hwnd(), msg, wParam, lParam);
    // UM_REC_REDRAW: an open recording dialog looks again at whether it can record. A change of
    // the device nodes is polled on the tree's poll thread, and the tree redraws the dialog once
    // the poll's result is in; any other notice is handled by now.
    if (m_pRecDialog && (!m_pDeviceTree || wParam != win::DBT_DEVNODES_CHANGED)) m_pRecDialog->onRecRedraw();
    return 1;
  case win::WM_POWERBROADCAST: return OnPowerBroadcast(wParam);
  case win::WM_THEMECHANGED: return onThemeChanged();
  case win::WM_WTSSESSION_CHANGE:
    return m_pConsoleSession ? m_pConsoleSession->OnSessionChange(static_cast<unsigned>(wParam)) : 0;
  case win::WM_CLOSE: close(); return 0;
  // A command posted to the frame runs as its menu item or key would (its update rule applies).
  case win::WM_COMMAND: onCommand(static_cast<unsigned>(wParam & 0xFFFF)); return 0;
  case UM_STATUS_TEXT: setStatusText(static_cast<int>(lParam)); return 0;
  case UM_FRAME_ACTIVATE:
    raise();
    activateWindow();
    raiseModalDialog();
    return 0;
  case UM_RESTORE_WINDOW:
    // Only a minimised frame comes back; a plug or unplug never raises it over the user's work.
    if (m_pRecDialog) return 0;
    if (isMinimized()) {
      showNormal();
      raiseModalDialog();
    }
    return 0;
  case win::WM_ACTIVATEAPP: onActivateApp(wParam != 0); return 0;
  case UM_DETECTOR_HANDOVER_PLAYER:
    if (m_pDeviceTree) m_pDeviceTree->PromptAutoTransfer();
    setStatusText(kStatusCount);
    return 0;
  default:
    if (m_pPlayback) m_pPlayback->onMessage(msg, wParam, lParam);
    return 0;
  }
}

void CMainFrame::raiseModalDialog() {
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

std::intptr_t CMainFrame::onThemeChanged() {
  m_hToolBarTheme = reopenTheme(m_pApp->m_Theme, m_hToolBarTheme, m_wndToolBar, u"TOOLBAR");
  // The file list draws its themed parts anew.
  if (m_pListView) m_pListView->ResetColors();
  if (m_wndPlayBar && m_wndPlayBar->onThemeChanged(m_pApp->m_Theme) && m_wndToolBar) {
    m_wndToolBar->updateGeometry();
    m_wndToolBar->adjustSize();
  }
  return 0;
}

void CMainFrame::shareTreeHeight() {
  if (!m_wndTreeSplitter || m_wndTreeSplitter->count() != 2) return;
  const int available = m_wndTreeSplitter->contentsRect().height() - m_wndTreeSplitter->handleWidth();
  const int folder =
      folderPaneHeight(available, m_nChosenTreeHeight, qt::rowsHeight(*m_pFolderTree), qt::rowsHeight(*m_pDeviceTree));
  if (available <= 0 || m_wndTreeSplitter->sizes().value(0) == folder) return;
  m_wndTreeSplitter->setSizes({folder, available - folder});
  m_nSharedTreeHeight = m_wndTreeSplitter->sizes().value(0);
}

bool CMainFrame::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Resize && watched == m_wndTreeSplitter) shareTreeHeight();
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
      if (!key->isAutoRepeat()) {
        // No menu item greys this key: when its rule refuses the transfer, the user is told why.
        CommandUpdate rule = updateCommand(cmd::kTransferAll, currentUiState());
        if (rule.update && !rule.enabled)
          sayWhyNoTransfer();
        else
          onCommand(cmd::kTransferAll);
      }
      return true;
    }
  }
  return MessageWindow::eventFilter(watched, event);
}

void CMainFrame::saveWindowState() {
  // A window that never showed has no state of its own: the stored one stays.
  if (!m_bStartupFinished) return;
  PlayerSettings& s = m_pApp->m_Settings;
  // The normal size, so that closing while maximised or minimised keeps the size the user chose;
  // without the window manager's frame, as the next start sizes the window by the same measure.
  QRect normal = isMaximized() || isMinimized() ? normalGeometry() : geometry();
  if (!normal.isValid() || normal.isEmpty()) normal = geometry();
  s.m_nWindowWidth = normal.width();
  s.m_nWindowHeight = normal.height();
  // The height the user chose, not what a tall window grew the pane to.
  if (m_wndTreeSplitter->sizes().size() == 2) {
    const int height = m_wndTreeSplitter->sizes()[0];
    s.m_nSplitterHeight = height == m_nSharedTreeHeight ? m_nChosenTreeHeight : height;
  }
  if (m_wndSplitter->sizes().size() == 2) s.m_nSplitterWidth = m_wndSplitter->sizes()[0];
  s.SaveWindowLayout(kAnotherSection);
  QRect placement = normalGeometry().isValid() ? normalGeometry() : geometry();
  profile::writeInt(kAnotherSection, "WindowTop", placement.top());
  profile::writeInt(kAnotherSection, "WindowLeft", placement.left());
}

void CMainFrame::releaseForClose() {
  m_pApp->m_bClosing = 1;
  if (m_pPlayback) m_pPlayback->writePendingIndex();
  saveWindowState();
  postToDetector(UM_DETECTOR_PLAYER_RELEASED, 0);
  m_bReleased = true;
}

void CMainFrame::closeEvent(QCloseEvent* event) {
  if (m_pRecDialog) {
    event->ignore();
    return;
  }
  if (!m_bReleased) releaseForClose();
  event->accept();
}

void CMainFrame::OnEndSession() {
  if (m_bEndingSession) return;
  m_bEndingSession = true;
  // The recording dialog's Close: the worker is joined and the file finished and moved into
  // place before anything else; its run returns once the loops unwind.
  if (m_pRecDialog) m_pRecDialog->OnClose();
  // A transfer or delete in progress is asked to stop, as its Cancel would: the recorder keeps
  // what was not copied yet, and the player need not wait for the rest.
  if (auto* progress = dynamic_cast<CFileOpeDlg*>(QApplication::activeModalWidget()))
    static_cast<QDialog*>(progress)->reject(); // its Cancel's own rules apply
  if (!m_bReleased) releaseForClose();
  // Every loop ends, the open dialogs' own among them; the settings the panes and bars keep are
  // written as they go with the frame.
  QCoreApplication::exit(0);
}

} // namespace quenbar::player
