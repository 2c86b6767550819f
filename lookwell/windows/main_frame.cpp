// The detector's main frame on Qt.
#include "lookwell/windows/main_frame.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QFileInfo>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPointer>
#include <QStatusBar>
#include <QTextBlock>
#include <QUrl>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "lookwell/core/os_code.h"
#include "lookwell/windows/detector_ids.h"
#include "platform/os/power_events.h"
#include "platform/os/session_events.h"
#include "platform/os/special_folders.h"
#include "platform/text/format.h"
#include "platform/text/message_box.h"
#include "platform/win/messages.h"
#include "platform/win/post_message.h"
#include "platform/win/registered_message.h"
#include "platform/win/timers.h"
#include "proto/shared_names.h"

namespace quenbar::lookwell {
namespace {

constexpr const char* kHelpFile = "Lookwell2.html";
constexpr const char* kHelpNotOpened =
    "ﾍﾙﾌﾟを開けませんでした。\nﾌﾞﾗｳｻﾞｰでﾍﾙﾌﾟ ﾌｧｲﾙを開いてください。\n\n   ﾌｧｲﾙの場所 [ %s ]";
constexpr std::uint32_t UM_DVR_DRIVE_LIST = 0x659;
static_assert(sizeof(DriveTable) == 27 * sizeof(std::uint32_t), "the driver's table of 27 drive handles");

} // namespace

// m_messages is built from m_context's members, not from the constructor's argument, because the
// argument has already been moved into m_context; this only works while m_context is declared
// before m_messages in the class.
CMainFrame::CMainFrame(FrameContext context)
    : qt::MessageWindow<QMainWindow>(kFrameClass), m_context(std::move(context)),
      m_messages(*this, m_context.devices, m_context.flags, &m_context.drives), m_trayIcon(IDS_FRAME_TITLE) {
  setWindowTitle(QString::fromUtf8(proto::kDetectorWindowTitle));
  // FrameMessages recognises the named device-change notice by comparing each incoming message
  // number against the one registered here.
  m_messages.m_nSkelvinMessage = win::registerWindowMessage(proto::kSkelvinDeviceChangeMessage);
}

CMainFrame::~CMainFrame() = default;

bool CMainFrame::Create(void (*drInitialize)(win::WindowHandle)) {
  // Without a window handle, nothing below (tray icon, subscriptions, command layer client,
  // drInitialize) has anything to bind to, so the caller gets false.
  if (hwnd() == win::kNoWindow) return false;

  // The frame's menu (resource 2).
  QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
  QAction* about = file->addAction(QStringLiteral("&About Lookwell..."));
  connect(about, &QAction::triggered, this, [this] { OnCommand(ID_APP_ABOUT); });
  QAction* exit = file->addAction(QStringLiteral("終了"));
  connect(exit, &QAction::triggered, this, [this] { OnCommand(ID_APP_EXIT); });
  QMenu* view = menuBar()->addMenu(QStringLiteral("&View"));
  m_clearAction = view->addAction(QStringLiteral("&Clear Window"));
  connect(m_clearAction, &QAction::triggered, this, [this] { OnCommand(ID_VIEW_CLEAR); });
  // Whether Clear Window is enabled is worked out again each time the View menu opens, so changes
  // to the log need no tracking.
  connect(view, &QMenu::aboutToShow, this, [this] { m_clearAction->setEnabled(IsClearEnabled()); });

  statusBar()->setObjectName(ControlName(IDW_STATUS_BAR));
  statusBar()->showMessage(QStringLiteral("Ready"));
  m_wndLog = new QPlainTextEdit;
  m_wndLog->setObjectName(ControlName(IDW_LOG));
  m_wndLog->setReadOnly(true);
  m_wndLog->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  setCentralWidget(m_wndLog);

  // The tray icon reports its mouse events as WM_USER to this window, and onMessage hands them
  // back to m_trayIcon.
  m_trayIcon.Create(hwnd(), win::WM_USER);
  m_trayIcon.SetIcon(IDI_DETECTOR);
  m_trayIcon.BuildMenu(m_context.app.m_nInstalledApps);

  // Session notices come from the platform's session events on Windows XP and later.
  const OsCode& os = m_context.devices.Os();
  // Below kOsWindowsXp there is no session subscription and no session monitor, and onMessage
  // drops any WM_WTSSESSION_CHANGE that still arrives.
  m_bWtsRegistered = os.code >= kOsWindowsXp;
  // The frame starts with the console counted as connected; only a console disconnect from the
  // session events sets this flag.
  m_context.flags.m_bConsoleDisconnected = 0;
  const win::WindowHandle self = hwnd();
  if (m_bWtsRegistered) {
    // The callback captures the window handle, not this, and posts the event, so FrameMessages
    // sees it later from the frame's own message loop.
    m_sessionEvents = os::sessionEvents().subscribe([self](const os::SessionEvent& event) {
      win::postMessage(self, win::WM_WTSSESSION_CHANGE, std::uintptr_t(event), 0);
    });
  }
  // A suspend query waits for the frame's answer, as a sent broadcast does.
  m_powerEvents = os::powerEvents().subscribe([self](const os::PowerEvent& event) {
    // The power event rides in wParam; because sendMessage waits for the frame's result, the
    // callback returns only after the frame has handled it.
    win::sendMessage(self, win::WM_POWERBROADCAST, std::uintptr_t(event), 0);
  });
  // The session first: once the power monitor holds its inhibitor, both follow the login manager.
  if (m_bWtsRegistered) m_pSessionMonitor = os::startSessionMonitor();
  m_pPowerMonitor = os::startPowerMonitor();

  // The client is opened on this window so its notices come here; closeEvent closes it again on
  // the final close.
  m_context.client.Open(hwnd());
  // The next drive list StorageDrives receives is marked as the first one since start-up.
  m_context.drives.m_bInitialDriveList = 1;
  m_messages.m_bFirstSkelvinNotice = 1;
  // drInitialize runs last, after the menus, tray icon, subscriptions and client are in place, and
  // it is passed the frame's window handle.
  if (drInitialize) drInitialize(hwnd());
  return true;
}

std::intptr_t CMainFrame::onWindowMessage(const win::Message& m) {
  if (m.message != UM_DVR_DRIVE_LIST) return onMessage(m.message, m.wParam, m.lParam);
  // A zero lParam is dropped as well, since there is no table to copy from.
  if (m.senderPid != ::getpid() || m.lParam == 0) return 0;
  // A copy: the driver's thread may reuse its slot while a confirmation runs its nested loop.
  DriveTable table{};
  // Copies exactly 27 drive handles, as the static_assert above pins the table's size.
  std::memcpy(table.data(), reinterpret_cast<const void*>(m.lParam), sizeof table);
  OnConnectedDevices(static_cast<std::uint32_t>(m.wParam), table);
  return 0;
}

std::intptr_t CMainFrame::onMessage(std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam) {
  switch (msg) {
  case win::WM_CLOSE: close(); return 0;
  // The command id is the low 16 bits of wParam; the high word is ignored.
  case win::WM_COMMAND: OnCommand(unsigned(wParam & 0xFFFF)); return 0;
  case win::WM_USER: return m_trayIcon.OnTrayNotification(wParam, lParam);
  case win::WM_WTSSESSION_CHANGE:
    // After the final close clears m_bWtsRegistered, session notices that were already posted are
    // dropped here instead of reaching FrameMessages.
    if (!m_bWtsRegistered) return 0;
    break;
  default: break;
  }
  // Stays 0 for any message that Handle leaves unanswered.
  std::intptr_t result = 0;
  m_messages.Handle(msg, wParam, lParam, &result);
  return result;
}

void CMainFrame::OnCommand(unsigned command) {
  switch (command) {
  case ID_FRAME_OPEN:
    showNormal();
    raise();
    activateWindow();
    break;
  case ID_FRAME_QUIT: m_messages.Quit(); break;
  case ID_VIEW_CLEAR:
    if (IsClearEnabled()) m_wndLog->clear();
    break;
  case ID_HELP_TOPICS: OnHelp(); break;
  // The same close() as Alt+F4: unless the detector is quitting, closeEvent only hides the frame.
  case ID_APP_EXIT: close(); break;
  case ID_APP_ABOUT:
  case ID_APP_SETTINGS:
    // About and device settings belong to the application; without a callback these commands do
    // nothing.
    if (m_context.appCommand) m_context.appCommand(command);
    break;
  default: break;
  }
}

void CMainFrame::OnConnectedDevices(std::uint32_t count, const DriveTable& table) {
  m_context.drives.OnConnectedDevices(count, table);
}

bool CMainFrame::IsClearEnabled() const {
  if (!m_wndLog) return false;
  const QTextDocument* document = m_wndLog->document();
  // Example: "\n" gives two empty blocks and enables Clear; an empty log is one block with empty
  // text and does not.
  return document->blockCount() >= 2 || !document->firstBlock().text().isEmpty();
}

void CMainFrame::OnHelp() {
  // The help file lies in the suite's help folder; without it there is nothing to open.
  std::error_code ec;
  std::filesystem::path help = os::helpFolder() / kHelpFile;
  if (!std::filesystem::is_regular_file(help, ec)) return;
  // Without a program for HTML pages the desktop opens nothing and says so only on standard error.
  QPointer<CMainFrame> self(this);
  openHelp(QUrl::fromLocalFile(QString::fromStdString(help.string())), [self, path = help.string()] {
    if (self)
      text::showMessageBox(text::substitute(kHelpNotOpened, path), "Lookwell", text::kMbOk | text::kMbIconWarning);
  });
}

void CMainFrame::closeEvent(QCloseEvent* event) {
  // m_bQuitting gates the real close: before FrameMessages sets it, every close request (user or
  // WM_CLOSE) is turned into a hide.
  if (!m_messages.m_bQuitting) {
    // Closing the frame only hides the detector; it goes on in the tray.
    event->ignore();
    hide();
    return;
  }
  // A repeated final close is accepted without tearing down again or calling onClosedForGood a
  // second time.
  if (m_bClosed) {
    event->accept();
    return;
  }
  m_bClosed = true;
  // Cleared first so that session notices still queued are ignored by onMessage; the event
  // subscriptions are dropped before the monitors that feed them.
  m_bWtsRegistered = false;
  m_sessionEvents.reset();
  m_powerEvents.reset();
  m_pSessionMonitor.reset();
  m_pPowerMonitor.reset();
  m_context.client.Close();
  // Icon 0 takes the tray icon away; the tests expect it to be invisible once the frame has closed
  // for good.
  m_trayIcon.SetIcon(0);
  event->accept();
  // Runs after the event is accepted; the application uses this to end its message loop.
  if (onClosedForGood) onClosedForGood();
}

void CMainFrame::SetTimer(std::uintptr_t id, unsigned milliseconds) {
  win::setTimer(hwnd(), id, milliseconds);
}
void CMainFrame::KillTimer(std::uintptr_t id) {
  win::killTimer(hwnd(), id);
}

void CMainFrame::PostToSelf(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) {
  win::postMessage(hwnd(), message, wParam, lParam);
}

void CMainFrame::SetTitle(std::string_view title) {
  setWindowTitle(QString::fromUtf8(title.data(), qsizetype(title.size())));
}

void CMainFrame::SendClose() {
  close();
}

std::uint32_t CMainFrame::RefreshCommandLayer() {
  // Refreshes the command layer through the client, passing kMciNotify, and returns the client's
  // result to FrameMessages.
  return m_context.client.Refresh(kMciNotify);
}

void CMainFrame::ReleaseInstanceMutex() {
  // Without a callback the mutex is left as it is.
  if (m_context.releaseInstanceMutex) m_context.releaseInstanceMutex();
}

void CMainFrame::StartSelfUnload() {
  if (m_context.startSelfUnload) m_context.startSelfUnload();
}

} // namespace quenbar::lookwell
