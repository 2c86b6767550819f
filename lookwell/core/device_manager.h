// The device manager: owns the recorder-family watchers, knows which applications run (by their
// window classes), and decides from the rows what to start when a recorder arrives. Programs are
// started from an argument vector, never through a shell, and only when the program is an
// absolute path to an existing regular executable; anything else starts nothing, silently.
//
// Threading: everything runs on the user-interface thread except the music utility's wait, a
// worker that hands its follow-up launch to the user-interface thread (DetectorServices::runOnUi).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "lookwell/core/app_fields.h"
#include "lookwell/core/os_code.h"
#include "lookwell/core/recorder_watcher.h"
#include "platform/os/process.h"
#include "platform/win/window_handle.h"

namespace quenbar::lookwell {

inline constexpr std::uint32_t RUNNING_DICTATION = 1;
inline constexpr std::uint32_t RUNNING_TYPIST = 2;
inline constexpr std::uint32_t RUNNING_PLAYER = 8;
inline constexpr std::uint32_t RUNNING_ALBUM = 0x20;

// Window classes of the applications.
inline constexpr const char* kClassDictation = "Dictation";
inline constexpr const char* kClassTypist = "Typist";
inline constexpr const char* kClassPlayer = "Vossdel";
inline constexpr const char* kClassAlbum = "Corvalle";

inline constexpr const char* kUpdaterMutexes[] = {"FWUPDATE", "CDUPDATE"};
inline constexpr const char* kUtilityProgram = "RT5Uty.exe";
// The direct-recording product's configuration tool, as its installer leaves it in the all-users
// start-up folder: the program itself or a link to it.
inline constexpr const char* kConfigurationToolShortcut = "SkelvinConfig";

// The main frame's flags that the device manager reads and its worker sets.
struct FrameFlags {
  std::atomic<int> m_bConsoleDisconnected{0};
  std::atomic<int> m_bInDeviceChange{0};
};

// The application-select dialog's answers; closing it any other way is kNone.
enum class ModuleChoice { kDictation, kTranscription, kNone };

// Starts a program from an argument vector (args are argv[1..]). The default refuses a program
// that is not launchable (os::isLaunchableProgram) with ENOENT, then starts it. `process`, when
// given, receives the child.
class ProgramStarter {
public:
  virtual ~ProgramStarter() = default;
  virtual bool start(const std::filesystem::path& program, const std::vector<std::string>& args, os::Process* process,
                     int* error) = 0;
};
std::shared_ptr<ProgramStarter> DefaultProgramStarter();

struct DetectorServices {
  std::shared_ptr<ProgramStarter> starter = DefaultProgramStarter();
  // The application-select dialog, modal, on the user-interface thread.
  std::function<ModuleChoice()> chooseModule;
  // Runs a task on the user-interface thread (default: at once, on the calling thread).
  std::function<void(std::function<void()>)> runOnUi;
  WatcherEnvironment watchers;
  // The folder of the detector's own program (default: the running executable's folder).
  std::filesystem::path ownFolder;
  // The all-users start-up folder (default: DefaultStartupFolders().allUsers).
  std::filesystem::path allUsersStartup;
  // Overrides the system's codes (default: GetOsVersionCode of the version profile).
  std::optional<OsCode> os;
};

// The storage recorders' records, one per drive (slot n-1 for drive n).
struct DriveRecord {
  char modelName[9] = {};
  std::uint8_t rio[460] = {};
  std::uint8_t quen[12] = {};
  std::uint8_t rmen[48] = {};
};

// Finds top-level windows of a class (without regard to case), skipping `own`; the last match goes
// to *found. Returns the number of matches.
int FindAppWindow(std::string_view className, win::WindowHandle own = win::kNoWindow,
                  win::WindowHandle* found = nullptr);

class DeviceManager {
public:
  DeviceManager(AppFields& app, FrameFlags& frame, DetectorServices services = {});
  ~DeviceManager();
  DeviceManager(const DeviceManager&) = delete;
  DeviceManager& operator=(const DeviceManager&) = delete;

  void Init(std::uint32_t installedApps, win::WindowHandle mainWindow);
  int OnDevNodesChanged(std::uintptr_t wParam, std::intptr_t lParam);
  void RepollAfterRelease();

  int PollPHX();
  int PollPH5();
  int PollPH250();
  int PollTMX();
  int PollBKPC();
  int PollKQ70();

  std::uint32_t ScanRunningApps();
  std::uint32_t RunningApps() const { return m_nRunning.load(); }
  bool IsDictationBusy() const;
  void ClearRunningBits(std::uint32_t mask);

  void LaunchDictation();
  void LaunchSingleModuleDictation();
  bool LaunchUtility();
  void CancelUtilityWait();
  bool DropPH250Watcher();
  // Starts the configuration tool from the all-users start-up folder, checked as every launch;
  // true when it started.
  bool StartConfigurationTool();

  // The row launchers: true when a program start was attempted.
  bool LaunchDualDictation();
  bool LaunchDualTranscription();
  bool LaunchPH440Row();
  bool LaunchPH35Row();
  bool LaunchPH5100Row();
  bool LaunchPH5Row();
  bool LaunchDualModuleRow();
  bool LaunchPlayerRow();
  bool LaunchGL44Row();
  bool LaunchAlbumRow();

  // Starts `path` as a program without arguments, or for "BOTH" asks which module (one dialog at
  // a time). The launch thread's work and the frame's launch message.
  void LaunchPath(const std::string& path);

  // The pending hand-over: set by arrivals and storage recorders, taken by the ready handlers.
  std::uint32_t PendingHandOverCode() const { return m_nPendingCode; }
  std::uint32_t PendingDeviceValue() const { return m_nPendingDevice; }
  void SetPendingHandOver(std::uint32_t code, std::uint32_t device) {
    m_nPendingCode = code;
    m_nPendingDevice = device;
  }
  void SetPendingHandOverCode(std::uint32_t code) { m_nPendingCode = code; }

  const OsCode& Os() const { return m_os; }
  win::WindowHandle MainWindow() const { return m_mainWindow; }
  AppFields& App() { return m_app; }

  PHXWatcher* WatcherPHX() const { return m_pPHX.get(); }
  PH5Watcher* WatcherPH5() const { return m_pPH5.get(); }
  PH250Watcher* WatcherPH250() const { return m_pPH250.get(); }
  KQ70Watcher* WatcherKQ70() const { return m_pKQ70.get(); }
  TMXWatcher* WatcherTMX() const { return m_pTMX.get(); }
  BKPCWatcher* WatcherBKPC() const { return m_pBKPC.get(); }
  RT5LibraryBinding* BindingRT5() const { return m_pRT5.get(); }
  // Every existing watcher (console session changes).
  std::vector<RecorderWatcher*> Watchers() const;

  // The state records in the order PH5, PH250, KQ70, PHX, TMX, BKPC.
  enum StateIndex { kStatePH5, kStatePH250, kStateKQ70, kStatePHX, kStateTMX, kStateBKPC };
  WatcherState& State(StateIndex index) { return m_states[index]; }
  // The model text that watcher last read: at most 8 bytes, up to the first NUL.
  std::string ModelText(StateIndex index) const;

  // The storage recorder being handled ("E:\") and the per-drive records.
  std::string m_strDriveText;
  std::array<DriveRecord, 32> m_drives{};

private:
  bool UpdaterRunning() const;
  bool StartProgram(const std::filesystem::path& program, const std::vector<std::string>& args,
                    os::Process* process = nullptr, int* error = nullptr);
  bool LaunchRowThroughThread(std::string_view row);
  std::string DuoModuleProgram(bool dictation) const;
  void UtilityWait(std::stop_token stop, std::shared_ptr<os::Process> utility);
  void UtilityFollowUp();
  int PollWith(RecorderWatcher* watcher, StateIndex index);

  AppFields& m_app;
  FrameFlags& m_frame;
  DetectorServices m_services;
  OsCode m_os;
  win::WindowHandle m_mainWindow = win::kNoWindow;
  std::atomic<std::uint32_t> m_nRunning{0};
  std::atomic<std::uint32_t> m_nPendingCode{0};
  std::atomic<std::uint32_t> m_nPendingDevice{0};
  std::atomic<bool> m_bSelectDialogOpen{false};

  std::unique_ptr<PH5Watcher> m_pPH5;
  std::unique_ptr<PH250Watcher> m_pPH250;
  std::unique_ptr<KQ70Watcher> m_pKQ70;
  std::unique_ptr<RT5LibraryBinding> m_pRT5;
  std::unique_ptr<PHXWatcher> m_pPHX;
  std::unique_ptr<TMXWatcher> m_pTMX;
  std::unique_ptr<BKPCWatcher> m_pBKPC;
  std::array<WatcherState, 6> m_states{};

  std::mutex m_utilityMutex;
  std::shared_ptr<os::Process> m_utility;
  std::jthread m_utilityWait;
  // Cleared on destruction, so a follow-up queued for the user-interface thread does nothing.
  std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace quenbar::lookwell
