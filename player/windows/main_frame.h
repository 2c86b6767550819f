// The player's main window: tool bar, play bar, status bar, the two trees over the file list in
// nested splitters, the commands of its menus and keys, the splash hand-off and the announcements
// to the detector, device-change and power messages, and the window layout kept in the settings.
#pragma once

#include <QMainWindow>
#include <QMargins>
#include <QPointer>
#include <QUrl>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/os/event_source.h"
#include "platform/qt/message_window.h"
#include "platform/win/ux_theme.h"
#include "player/core/command_rules.h"
#include "player/core/console_session.h"
#include "player/windows/bit_button.h"
#include "player/windows/frame_services.h"
#include "proto/shared_names.h"

class QAction;
class QLabel;
class QMenu;
class QSplitter;
class QToolBar;

namespace quenbar::player {

class CDictationApp;
class CDictationDeviceTreeView;
class CDictationDialogBar;
class CDictationListView;
class CDictationTreeView;
class CWaveFileRecDialog;
class FramePlayback;

// The frame's window class, which the detector looks for.
inline constexpr const char* kFrameClassName = proto::kPlayerWindowClass;

class CMainFrame : public qt::MessageWindow<QMainWindow>, public FrameServices {
public:
  explicit CMainFrame(CDictationApp& app);
  ~CMainFrame() override;

  // Builds the client area and the bars, reads the settings and sizes the window; then, once the
  // splash has been up for its minimum time, hides it, shows the frame and tells the detector.
  // False when a bar cannot be built.
  bool Create();
  // Create has returned true: the panes and bars exist.
  bool created() const { return m_bCreated; }
  bool startupFinished() const { return m_bStartupFinished; }

  CDictationListView* GetListView() const { return m_pListView; }
  CDictationDeviceTreeView* deviceTree() const { return m_pDeviceTree; }
  CDictationTreeView* folderTree() const { return m_pFolderTree; }
  QSplitter* outerSplitter() const { return m_wndSplitter; }
  QSplitter* treeSplitter() const { return m_wndTreeSplitter; }
  CDictationDialogBar* playBar() const { return m_wndPlayBar; }
  QToolBar* toolBar() const { return m_wndToolBar; }
  QLabel* statusPane() const { return m_pStatusPane; }
  QAction* action(unsigned id) const;
  QMenu* viewMenu() const { return m_pViewMenu; }
  QMenu* sortMenu() const { return m_menuSort; }

  // FrameServices
  FramePlayback* playback() const override { return m_pPlayback.get(); }
  void onCommand(unsigned id) override;
  void setDocumentTitle(const std::string& title) override;
  void setStatusText(int type) override;
  win::WindowHandle mainWindow() const override { return hwnd(); }
  bool isActiveView(const QWidget* pane) const override { return pane && m_pActiveView == pane; }
  bool GetCurrentFilePath(std::string& path) const override;
  bool ValidateName(const std::string& text, bool showMessages) const override;

  // The recorders are free at once, whatever busy scopes are open (an error report that polls
  // the devices right after).
  void handDeviceBack();
  // The transfer of a request from the recorder (recorderText empty: whichever is connected),
  // with its error messages, the offer to delete on the recorder and the list refreshed.
  void TransferFiles(int request, int destination, const std::string& destPath, const std::string& recorderText,
                     int kind);
  // The last active pane (a tree or the list): the commands act on it. The bar's controls may
  // take the keyboard focus without changing it.
  QWidget* activeView() const { return m_pActiveView; }
  // Makes the pane active and gives it the focus.
  void setActiveView(QWidget* pane);
  // Applies the update rules to every command (the idle pass).
  void updateCommands();
  UiState currentUiState() const;

  std::intptr_t onMessage(std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam) override;
  // F1 (also from the direct-recording dialog): the help file at the focused control's topic.
  bool OnHelpInfo(const QWidget* focus);
  // The application became active (or not): a listed file deleted meanwhile reloads the list.
  void onActivateApp(bool active);
  win::ThemeHandle toolBarTheme() const { return m_hToolBarTheme; }
  // The session ends (a logout, a stop of the user's services, a terminal's end): a direct
  // recording stops and keeps its file, pending index marks are written and the window's
  // settings saved (once it has shown), then every event loop ends, whatever dialog is open. Only
  // for a frame that is created; during the splash, the window then never shows.
  void OnEndSession();

  int m_bDeleteAfterTransfer = 0;
  // Opens the help file (a topic as the address's fragment): the desktop's viewer.
  // Opens the help page; `failed` runs when no program took it.
  std::function<void(const QUrl&, std::function<void()> failed)> m_pfnOpenHelp;
  CWaveFileRecDialog* m_pRecDialog = nullptr;

protected:
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  // A change of the application's style or of the desktop's theme arrives as WM_THEMECHANGED.
  void changeEvent(QEvent* event) override;
  // The window manager frames the window after it shows: a size cut to the screen is fitted again.
  void moveEvent(QMoveEvent* event) override;

private:
  // Sizes the window to the loaded size and centres it, frame included, in the screen's free area.
  void placeAtLoadedSize();
  void fitCutSizeToFrame();
  void BeginDeviceBusy() override;
  void EndDeviceBusy() override;
  bool OnCreateClient();
  // The panes' reports, routed to the panes they concern (frame_routes.cpp).
  void routePanes();
  bool createBars();
  void createMenus();
  void finishStartup();
  void onInitViewMenu();
  void saveWindowState();
  // Shares the left column's height between the two trees (the folder tree's rows whole when the
  // recorder tree has room for them).
  void shareTreeHeight();
  void postToDetector(std::uint32_t message, std::uintptr_t wParam);
  std::intptr_t OnPowerBroadcast(std::uintptr_t event);
  void onHelp();
  void openHelp(const QUrl& url);
  // Ctrl+Shift+M found no recorder to transfer from: the message that says why.
  void sayWhyNoTransfer();
  std::string helpFilePath() const;
  void OnAppAbout();
  void refreshListUnderWaitCursor();
  void raiseModalDialog();
  std::intptr_t onThemeChanged();
  // Delete, rename, move and select all on the list's files (frame_file_commands.cpp).
  bool onFileCommand(unsigned id);
  // Direct recording (frame_recording_command.cpp).
  void onDirectRecording();
  // The selected files when the list is the active view, else the current file.
  std::vector<std::string> commandFiles() const;

  CDictationApp* const m_pApp; // the application object, for the frame's lifetime
  // Console session changes arrive from the platform's source and are posted to this window.
  std::unique_ptr<CConsoleSession> m_pConsoleSession;
  os::Subscription m_sessionEvents;
  os::Subscription m_powerEvents;
  QSplitter* m_wndSplitter = nullptr;
  QSplitter* m_wndTreeSplitter = nullptr;
  int m_nChosenTreeHeight = 0;  // the folder tree's height as loaded or as the user dragged it
  int m_nSharedTreeHeight = -1; // the height shareTreeHeight gave it last
  CDictationTreeView* m_pFolderTree = nullptr;
  CDictationDeviceTreeView* m_pDeviceTree = nullptr;
  CDictationListView* m_pListView = nullptr;
  CDictationDialogBar* m_wndPlayBar = nullptr;
  QToolBar* m_wndToolBar = nullptr;
  win::ThemeHandle m_hToolBarTheme = 0;
  QLabel* m_pStatusPane = nullptr;
  QMenu* m_pViewMenu = nullptr;
  QMenu* m_menuSort = nullptr;
  QPointer<QWidget> m_pActiveView;
  std::map<unsigned, QAction*> m_actions;
  std::unique_ptr<FramePlayback> m_pPlayback;
  CBitButton256 m_BitButtons;
  QImage m_toolBarExtra[2]; // bitmaps 1038 and 1039
  int m_bPlayBarVisible = 1;
  bool m_bCreated = false;
  bool m_bStartupFinished = false;
  // The frame the loaded size was last fitted with and the inside it gave.
  QMargins m_fittedFrame;
  QSize m_fittedInside;
  bool m_bInTransfer = false;
  int m_nBusyDepth = 0; // nested device-busy scopes
  bool m_bReleased = false;
  bool m_bEndingSession = false;
  // What a close does before the frame goes: marks written, settings saved, the detector told.
  void releaseForClose();
};

} // namespace quenbar::player
