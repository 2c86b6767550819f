// The detector's hidden main frame: its window (class "Detector", title "Lookwell") is the
// detector's whole message interface. The hand-over, device changes, sessions, power and restart
// go to the core's FrameMessages; the frame adds the Qt parts: menus, status bar, log pane, tray
// icon, closing (which only hides it unless the detector quits) and the commands.
#pragma once

#include <QMainWindow>
#include <QUrl>
#include <functional>
#include <memory>

#include "lookwell/core/command_layer_client.h"
#include "lookwell/core/frame_messages.h"
#include "lookwell/windows/tray_icon.h"
#include "platform/os/event_source.h"
#include "platform/os/power_monitor.h"
#include "platform/os/session_monitor.h"
#include "platform/qt/desktop_open.h"
#include "platform/qt/message_window.h"
#include "proto/shared_names.h"

class QAction;
class QPlainTextEdit;

namespace quenbar::lookwell {

inline constexpr const char* kFrameClass = proto::kDetectorWindowClass;

// What the frame works with; it owns none of it.
struct FrameContext {
  AppFields& app;
  DeviceManager& devices;
  FrameFlags& flags;
  CommandLayerClient& client;
  StorageDrives& drives;
  // The application's commands (About, device settings).
  std::function<void(unsigned command)> appCommand;
  // Before a self-restart: the single-instance mutex is closed.
  std::function<void()> releaseInstanceMutex;
  // The restart itself: starts the detector's own program with "-Unload".
  std::function<void()> startSelfUnload;
};

class CMainFrame : public qt::MessageWindow<QMainWindow>, public FrameHost {
public:
  explicit CMainFrame(FrameContext context);
  ~CMainFrame() override;

  // OnCreate's steps after the window exists; false when the frame cannot be used.
  bool Create(void (*drInitialize)(win::WindowHandle) = nullptr);

  std::intptr_t onMessage(std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam) override;
  // Takes the command layer's drive list (its lParam is an address into the driver) only when this
  // process posted it; from any other process it is dropped unread.
  std::intptr_t onWindowMessage(const win::Message& m) override;

  void OnCommand(unsigned command);
  // The command layer's drive list, copied out of the driver's message.
  void OnConnectedDevices(std::uint32_t count, const DriveTable& table);
  bool IsClearEnabled() const;
  // Called once the frame has been closed for good (the detector's message loop ends).
  std::function<void()> onClosedForGood;
  // Opens the help page with the desktop's program; `failed` runs when no program took it.
  std::function<void(const QUrl&, std::function<void()> failed)> openHelp =
      [](const QUrl& url, std::function<void()> failed) { qt::openWithDesktop(url, std::move(failed)); };

  FrameMessages& messages() { return m_messages; }
  CTrayIcon& trayIcon() { return m_trayIcon; }
  QPlainTextEdit* log() const { return m_wndLog; }

  // FrameHost.
  win::WindowHandle Window() const override { return hwnd(); }
  void SetTimer(std::uintptr_t id, unsigned milliseconds) override;
  void KillTimer(std::uintptr_t id) override;
  void PostToSelf(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) override;
  void SetTitle(std::string_view title) override;
  void SendClose() override;
  std::uint32_t RefreshCommandLayer() override;
  void ReleaseInstanceMutex() override;
  void StartSelfUnload() override;

protected:
  void closeEvent(QCloseEvent* event) override;

private:
  void OnHelp();

  FrameContext m_context;
  FrameMessages m_messages;
  CTrayIcon m_trayIcon;
  QPlainTextEdit* m_wndLog = nullptr;
  QAction* m_clearAction = nullptr;
  bool m_bWtsRegistered = false;
  bool m_bClosed = false;
  os::Subscription m_sessionEvents;
  os::Subscription m_powerEvents;
  // The login manager's session changes and sleep, while the frame is up.
  std::unique_ptr<os::SessionMonitor> m_pSessionMonitor;
  std::unique_ptr<os::PowerMonitor> m_pPowerMonitor;
};

} // namespace quenbar::lookwell
