// The detector's start-up and exit.
#include "lookwell/windows/lookwell_app.h"

#include <QApplication>
#include <QCoreApplication>
#include <QMetaObject>
#include <QWidget>
#include <cstdio>
#include <filesystem>

#include "lookwell/core/app_rows.h"
#include "lookwell/core/dialog_rules.h"
#include "lookwell/windows/detector_dialogs.h"
#include "lookwell/windows/detector_ids.h"
#include "lookwell/windows/dialog_runner.h"
#include "lookwell/windows/main_frame.h"
#include "platform/keys/key.h"
#include "platform/os/process.h"

namespace quenbar::lookwell {
namespace {

CLookwellApp* g_current = nullptr;

constexpr const char* kCancelAutoplayKey =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\AutoplayHandlers\\CancelAutoplay\\CLSID";
constexpr const char* kCancelAutoplayValue = "66A32FE6-229D-427b-A608-D273F40C034C";

std::filesystem::path ownProgram() {
  std::error_code ec;
  return std::filesystem::read_symlink("/proc/self/exe", ec);
}

} // namespace

CLookwellApp* CLookwellApp::current() {
  return g_current;
}

CLookwellApp::CLookwellApp(AppOptions options) : m_options(std::move(options)) {
  g_current = this;
}

CLookwellApp::~CLookwellApp() {
  m_pMainWnd.reset();
  m_drives.reset();
  m_client.reset();
  m_devices.reset();
  if (g_current == this) g_current = nullptr;
}

bool CLookwellApp::InitInstance(std::span<const std::string> args) {
  // 1-2: the mode first, so an unload deletion happens before the single-instance test.
  m_fields.m_nMode = ParseDetectorMode(args);
  if (!AcquireInstanceMutex(m_fields.m_nMode, m_hInstanceMutex)) return false;

  // 3-4: optional outside libraries; a missing one or a missing export is not reported.
  m_hResourceLib = dll::Library::load("LookwellResource.dll");
  m_hSkelvinLib = dll::Library::load("SkelvinAPI.dll");
  if (m_hSkelvinLib.valid()) {
    m_pfnDrInitialize = m_hSkelvinLib.function<void (*)(win::WindowHandle)>("DrInitialize");
    m_pfnDrUninitialize = m_hSkelvinLib.function<void (*)()>("DrUninitialize");
  }

  // 5-6: the switches and paths, then the rows.
  m_fields.ResetSwitchesAndPaths();
  RegisterInstalledApps(m_fields);

  // The device manager exists before the frame, which forwards its messages to it; it starts in step 8.
  DetectorServices services = m_options.services;
  if (!services.chooseModule) {
    services.chooseModule = [] {
      AppSelectDialog dialog;
      switch (dialogRunner().run(dialog)) {
      case kDialogOk: return ModuleChoice::kDictation;
      case kDialogCancel: return ModuleChoice::kTranscription;
      default: return ModuleChoice::kNone;
      }
    };
  }
  if (!services.runOnUi) {
    services.runOnUi = [](std::function<void()> task) {
      QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(task), Qt::QueuedConnection);
    };
  }
  m_devices = std::make_unique<DeviceManager>(m_fields, m_frameFlags, std::move(services));
  m_client = std::make_unique<CommandLayerClient>(m_options.commandLayer);
  m_drives = std::make_unique<StorageDrives>(*m_client, *m_devices, m_frameFlags);
  m_drives->confirmStart = [](int seconds, const std::string& model) {
    StartConfirmDialog dialog(seconds, QString::fromStdString(PrintableModel(model)));
    return dialogRunner().run(dialog) == kDialogOk;
  };

  // 7: the hidden frame with its tray icon.
  FrameContext context{m_fields,
                       *m_devices,
                       m_frameFlags,
                       *m_client,
                       *m_drives,
                       [this](unsigned command) { OnCommand(command); },
                       [this] { m_hInstanceMutex = sync::NamedMutex(); },
                       [this] { StartSelfUnload(); }};
  m_pMainWnd = std::make_unique<CMainFrame>(std::move(context));
  if (!m_pMainWnd->Create(m_pfnDrInitialize)) {
    m_pMainWnd.reset();
    // Without a window nothing can reach the detector: say so rather than end as if all were well.
    std::fputs("lookwell: the detector's window cannot be made (no window messages can reach this process); the "
               "detector ends\n",
               stderr);
    m_bNoWindow = true;
    return false;
  }
  m_pMainWnd->hide();
  m_pMainWnd->onClosedForGood = [this] {
    m_bClosedForGood = true;
    // A quit while a box of the start-up is open (its loop the only one running) takes the box
    // with it; the start-up then ends without entering the message loop.
    if (QWidget* box = QApplication::activeModalWidget()) box->close();
    if (QCoreApplication::instance()) QCoreApplication::quit();
  };

  // 8-9.
  m_devices->Init(m_fields.m_nInstalledApps, m_pMainWnd->hwnd());
  m_fields.m_nOsCode = m_devices->Os().code;

  // 10-11.
  if (m_fields.m_nOsCode >= kOsWindowsXp) StartAutoPlayCancel();
  RemoveObsoleteShortcuts(m_devices->Os().detail, m_options.startupFolders.value_or(DefaultStartupFolders()));
  g_bAboutOpen = 0;

  // 13: the install mark ends the run once written.
  if (m_fields.m_nMode == kModeInstallMark) {
    WriteDssInstall(m_fields.m_nInstalledApps);
    return false;
  }
  ReadStartupConfirmSettings(m_fields);
  m_fields.m_bSettingsOpen = 0;
  return !m_bClosedForGood;
}

int CLookwellApp::ExitInstance() {
  // The frame closes the command layer when the detector quits; an exit without that quit still
  // waits here for the driver's work to end before the libraries behind it go away.
  if (m_client) m_client->Close();
  m_pMainWnd.reset();
  m_hSkelvinLib.free();
  m_pfnDrInitialize = nullptr;
  m_pfnDrUninitialize = nullptr;
  if (m_fields.m_nOsCode >= kOsWindowsXp) {
    StopAutoPlayCancel();
    // Failures here are ignored: the machine hive is usually read-only for the detector.
    keys::Key key;
    if (keys::openKey(keys::Hive::LocalMachine, kCancelAutoplayKey, keys::Access::Write, key) != keys::kErrorSuccess)
      keys::createKey(keys::Hive::LocalMachine, kCancelAutoplayKey, keys::Access::Write, key);
    if (key.valid()) key.setValue(kCancelAutoplayValue, keys::ValueType::Sz, {});
  }
  return m_bNoWindow ? 1 : 0;
}

void CLookwellApp::OnCommand(unsigned command) {
  if (command == ID_APP_ABOUT) {
    if (g_bAboutOpen) return;
    g_bAboutOpen = 1;
    AboutDialog dialog;
    dialogRunner().run(dialog);
    g_bAboutOpen = 0;
  } else if (command == ID_APP_SETTINGS) {
    if (m_fields.m_bSettingsOpen) return;
    m_fields.m_bSettingsOpen = 1;
    // The album row's title names the model the TMX watcher last read.
    DeviceSettingsDialog dialog(
        m_fields, [this] { RegisterInstalledApps(m_fields, m_devices->ModelText(DeviceManager::kStateTMX)); });
    dialogRunner().run(dialog);
    m_fields.m_bSettingsOpen = 0;
  }
}

void CLookwellApp::StartAutoPlayCancel() {
  m_hAutoPlayCancelLib = dll::Library::load("WrenCancel.dll");
  if (!m_hAutoPlayCancelLib.valid()) return;
  if (auto start = m_hAutoPlayCancelLib.function<void (*)()>("StartAutoPlayCancel")) start();
}

void CLookwellApp::StopAutoPlayCancel() {
  if (!m_hAutoPlayCancelLib.valid()) return;
  if (auto stop = m_hAutoPlayCancelLib.function<void (*)()>("StopAutoPlayCancel")) stop();
  m_hAutoPlayCancelLib.free();
}

void CLookwellApp::StartSelfUnload() {
  // A failed start still ends this detector (the frame closes after this).
  std::filesystem::path self = ownProgram();
  if (!self.empty()) os::startProcess(self, {"-Unload"});
}

} // namespace quenbar::lookwell
