// The detector's application object: its start-up in order (mode, single instance, outside
// libraries, rows, the hidden frame with its tray icon, the device manager, AutoPlay cancelling,
// obsolete shortcuts, the install mark), its two commands (About, device settings) and its exit.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>

#include "lookwell/core/app_fields.h"
#include "lookwell/core/command_layer_client.h"
#include "lookwell/core/detector_mode.h"
#include "lookwell/core/device_manager.h"
#include "platform/dll/library.h"
#include "platform/sync/named_mutex.h"

namespace quenbar::lookwell {

class CMainFrame;

struct AppOptions {
  // Overrides of the device manager's services (tests); chooseModule and runOnUi are filled in by
  // the application when left empty.
  DetectorServices services;
  // Where the obsolete start-up shortcuts are looked for (default: DefaultStartupFolders()).
  std::optional<StartupFolders> startupFolders;
  // The command layer (the program binds ZelAPI; null: the client sends nothing).
  ZelCommandSink* commandLayer = nullptr;
};

class CLookwellApp {
public:
  explicit CLookwellApp(AppOptions options = {});
  ~CLookwellApp();
  CLookwellApp(const CLookwellApp&) = delete;
  CLookwellApp& operator=(const CLookwellApp&) = delete;

  // args: the command line without the program. True to run the message loop.
  bool InitInstance(std::span<const std::string> args);
  int ExitInstance();

  // Commands of the application: 57664 About, 133 device settings; a second request while its
  // dialog is open does nothing.
  void OnCommand(unsigned command);
  std::uint32_t GetInstalledApps() const { return m_fields.m_nInstalledApps; }

  AppFields& fields() { return m_fields; }
  FrameFlags& frameFlags() { return m_frameFlags; }
  DeviceManager* devices() { return m_devices.get(); }
  CMainFrame* mainFrame() { return m_pMainWnd.get(); }
  CommandLayerClient* commandLayer() { return m_client.get(); }
  StorageDrives* storageDrives() { return m_drives.get(); }
  bool holdsInstanceMutex() const { return m_hInstanceMutex.valid(); }

  // The one application object of the process (the class library's current-application pointer).
  static CLookwellApp* current();

  int g_bAboutOpen = 0;

private:
  void StartAutoPlayCancel();
  void StopAutoPlayCancel();
  void StartSelfUnload();

  AppOptions m_options;
  AppFields m_fields;
  FrameFlags m_frameFlags;
  sync::NamedMutex m_hInstanceMutex;
  dll::Library m_hResourceLib;
  dll::Library m_hSkelvinLib;
  void (*m_pfnDrInitialize)(win::WindowHandle) = nullptr;
  void (*m_pfnDrUninitialize)() = nullptr;
  dll::Library m_hAutoPlayCancelLib;
  std::unique_ptr<DeviceManager> m_devices;
  std::unique_ptr<CommandLayerClient> m_client;
  std::unique_ptr<StorageDrives> m_drives;
  std::unique_ptr<CMainFrame> m_pMainWnd;
  bool m_bClosedForGood = false; // the frame's final close came, maybe before the message loop
  bool m_bNoWindow = false;      // the frame's window could not be made: the exit code says so
};

} // namespace quenbar::lookwell
