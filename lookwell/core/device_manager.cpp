// The device manager: watcher creation, the poll sequence of a device change, and the launch
// rules with their row launchers.
#include "lookwell/core/device_manager.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "lookwell/core/app_rows.h"
#include "lookwell/core/detector_mode.h"
#include "lookwell/core/detector_strings.h"
#include "platform/keys/key.h"
#include "platform/sync/named_mutex.h"
#include "platform/text/message_box.h"
#include "platform/win/messages.h"
#include "platform/win/window.h"
#include "platform/win/window_directory.h"

namespace quenbar::lookwell {
namespace {

// The utility waiter waits on the process in slices of this length, so it notices a stop request
// within about 100 ms.
constexpr std::chrono::milliseconds kUtilityCheckPeriod{100};
constexpr std::uint32_t kStillActive = 259;

// The default starter refuses a program that fails os::isLaunchableProgram with ENOENT before any
// start. LaunchUtility turns that ENOENT into its missing-utility message.
class CheckedStarter final : public ProgramStarter {
public:
  bool start(const std::filesystem::path& program, const std::vector<std::string>& args, os::Process* process,
             int* error) override {
    if (!os::isLaunchableProgram(program)) {
      if (error) *error = ENOENT;
      return false;
    }
    // The child goes to the caller only when `process` is given; otherwise the local object is
    // dropped on return.
    std::optional<os::Process> child = os::startProcess(program, args, error);
    if (!child) return false;
    if (process) *process = std::move(*child);
    return true;
  }
};

// A 32-bit value of the current user's hive; nullopt when the key or value is missing or no DWORD.
std::optional<std::uint32_t> userDword(std::string_view path, std::string_view name) {
  keys::Key key;
  std::uint32_t value = 0;
  // Both failures give nullopt. Callers compare with `== 1u`, which is false for nullopt, so a
  // missing value counts as off unless value_or says otherwise.
  if (keys::openKey(keys::Hive::CurrentUser, path, keys::Access::Read, key) != keys::kErrorSuccess) return std::nullopt;
  if (key.readDword(name, value) != keys::kErrorSuccess) return std::nullopt;
  return value;
}

// Reinterprets the bits as signed before printing, so 0xFFFFFFFF becomes "-1" on the command line.
std::string signedDecimal(std::uint32_t value) {
  return std::to_string(static_cast<std::int32_t>(value));
}

constexpr const char* kDuoDownloadKey = "SOFTWARE\\QUENBAR\\PendrelDuo\\Dictation Module\\Download\\Download";
constexpr const char* kDuoRemoteKey = "SOFTWARE\\QUENBAR\\PendrelDuo\\Dictation Module\\Download\\RemoteSkelvin";
constexpr const char* kPendrelBRemoteKey = "SOFTWARE\\QUENBAR\\PendrelB\\Dictation Module\\Download\\RemoteSkelvin";

} // namespace

std::shared_ptr<ProgramStarter> DefaultProgramStarter() {
  return std::make_shared<CheckedStarter>();
}

// Skips the detector's own window and handles that are no longer windows. Every other match is
// counted and overwrites *found, so the last one enumerated wins.
int FindAppWindow(std::string_view className, win::WindowHandle own, win::WindowHandle* found) {
  int matches = 0;
  for (const win::WindowInfo& info : win::findWindowsByClass(className)) {
    if (info.handle == own || !win::isWindow(info.handle)) continue;
    ++matches;
    if (found) *found = info.handle;
  }
  return matches;
}

DeviceManager::DeviceManager(AppFields& app, FrameFlags& frame, DetectorServices services)
    : m_app(app), m_frame(frame), m_services(std::move(services)) {
  // An injected OsCode replaces the version probe, which lets a test pick the system.
  m_os = m_services.os ? *m_services.os : GetOsVersionCode(os::versionProfile());
  if (!m_services.starter) m_services.starter = DefaultProgramStarter();
  // Without a runOnUi, a task runs at once on the calling thread; for the utility follow-up, that
  // is the waiter thread.
  if (!m_services.runOnUi) m_services.runOnUi = [](std::function<void()> task) { task(); };
  // Without a dialog, every "BOTH" path resolves to kNone and starts nothing.
  if (!m_services.chooseModule) m_services.chooseModule = [] { return ModuleChoice::kNone; };
  if (!m_services.watchers.libraries) m_services.watchers.libraries = DefaultLibraryFactory();
  if (m_services.ownFolder.empty()) {
    std::error_code ec;
    // On failure read_symlink sets ec and returns an empty path, so ownFolder stays empty.
    m_services.ownFolder = std::filesystem::read_symlink("/proc/self/exe", ec).parent_path();
  }
  // Set here, before Init builds any watcher from this environment.
  m_services.watchers.nt4 = m_os.code == kOsNt4;
}

// Clears the alive flag first so that follow-ups already queued do nothing. It then moves the
// waiter out under the lock and stops and joins it outside the lock. The binding and watchers are
// released in the order written, before the remaining members are destroyed.
DeviceManager::~DeviceManager() {
  *m_alive = false;
  std::jthread wait;
  {
    std::lock_guard lock(m_utilityMutex);
    wait = std::move(m_utilityWait);
  }
  if (wait.joinable()) {
    wait.request_stop();
    wait.join();
  }
  m_pRT5.reset();
  m_pTMX.reset();
  m_pPHX.reset();
  m_pPH5.reset();
  m_pPH250.reset();
  m_pKQ70.reset();
  m_pBKPC.reset();
}

// Creates watchers only on systems above Windows 95 and only for installed families. It then
// resets the dictation states and does a first poll of every family whose application is not
// already running.
void DeviceManager::Init(std::uint32_t installedApps, win::WindowHandle mainWindow) {
  m_mainWindow = mainWindow;
  const bool above95 = m_os.code > kOsWindows95;
  const WatcherEnvironment& env = m_services.watchers;
  if (above95 && (installedApps & kInstalledAnyDictation)) {
    // PHX is created for the D and B editions, or for the Duo edition when its new-models setting
    // is on.
    if ((installedApps & (INSTALLED_PENDREL_D | INSTALLED_PENDREL_B)) ||
        ((installedApps & INSTALLED_PENDREL_DUO) && m_app.m_bDuoNewModels))
      m_pPHX = std::make_unique<PHXWatcher>(env);
    m_pPH5 = std::make_unique<PH5Watcher>(env);
    m_pPH250 = std::make_unique<PH250Watcher>(env);
  }
  if (above95 && (installedApps & INSTALLED_CORVALLE)) m_pTMX = std::make_unique<TMXWatcher>(env);
  if (above95 && (installedApps & (kInstalledAnyPlayer | INSTALLED_TRELBY))) {
    // BKPC needs BKUSB.DLL: a probe library loads it and frees it at once, and the watcher is
    // built only if the load succeeded. KQ70 is built either way.
    std::unique_ptr<WatcherLibrary> probe = env.libraries();
    if (probe && probe->load("BKUSB.DLL")) {
      probe->free();
      m_pBKPC = std::make_unique<BKPCWatcher>(env);
    }
    m_pKQ70 = std::make_unique<KQ70Watcher>(env);
  }
  if (above95) m_pRT5 = std::make_unique<RT5LibraryBinding>(env.libraries);

  // The three dictation states start fresh, with the main window as notify target; the other three
  // keep their current values.
  for (StateIndex index : {kStatePHX, kStatePH5, kStatePH250}) {
    m_states[index] = WatcherState{};
    m_states[index].notifyWindow = mainWindow;
  }
  // Only on NT 4 with a real main window do the PHX and PH5 watchers get their USB port bound to
  // that window.
  if (m_os.code == kOsNt4 && mainWindow != win::kNoWindow) {
    if (m_pPHX) m_pPHX->PHXInitUSBPort(mainWindow, 0);
    if (m_pPH5) m_pPH5->InitUSBPortEx(mainWindow, 0);
  }

  // Families whose application already runs are not polled at start, which leaves an attached
  // recorder to that application.
  std::uint32_t running = ScanRunningApps();
  if (!(running & (RUNNING_DICTATION | RUNNING_TYPIST))) {
    PollPHX();
    PollPH5();
    PollPH250();
  }
  if (!(running & RUNNING_ALBUM)) PollTMX();
  if (!(running & RUNNING_PLAYER)) {
    PollBKPC();
    PollKQ70();
  }
  m_drives.fill(DriveRecord{});
}

// A disconnected console or an absent watcher gives WATCH_NONE, so every Poll* may be called
// whether or not Init created its watcher.
int DeviceManager::PollWith(RecorderWatcher* watcher, StateIndex index) {
  if (m_frame.m_bConsoleDisconnected || !watcher) return WATCH_NONE;
  return watcher->Poll(m_states[index]);
}

int DeviceManager::PollPHX() {
  return PollWith(m_pPHX.get(), kStatePHX);
}
int DeviceManager::PollPH5() {
  return PollWith(m_pPH5.get(), kStatePH5);
}
int DeviceManager::PollPH250() {
  return PollWith(m_pPH250.get(), kStatePH250);
}
int DeviceManager::PollTMX() {
  return PollWith(m_pTMX.get(), kStateTMX);
}
int DeviceManager::PollBKPC() {
  return PollWith(m_pBKPC.get(), kStateBKPC);
}
int DeviceManager::PollKQ70() {
  return PollWith(m_pKQ70.get(), kStateKQ70);
}

// The result is also stored atomically, so IsDictationBusy on the utility waiter thread sees the
// latest scan.
std::uint32_t DeviceManager::ScanRunningApps() {
  std::uint32_t running = 0;
  if (FindAppWindow(kClassDictation, m_mainWindow)) running |= RUNNING_DICTATION;
  if (FindAppWindow(kClassTypist, m_mainWindow)) running |= RUNNING_TYPIST;
  if (FindAppWindow(kClassPlayer, m_mainWindow)) running |= RUNNING_PLAYER;
  if (FindAppWindow(kClassAlbum, m_mainWindow)) running |= RUNNING_ALBUM;
  m_nRunning = running;
  return running;
}

bool DeviceManager::IsDictationBusy() const {
  return (m_nRunning.load() & (RUNNING_DICTATION | RUNNING_TYPIST)) != 0;
}

// Clears only the given bits; the next ScanRunningApps overwrites the whole set.
void DeviceManager::ClearRunningBits(std::uint32_t mask) {
  m_nRunning &= ~mask;
}

// The running scan happens before the wParam test, so any device message refreshes the running
// bits even when nothing is polled.
int DeviceManager::OnDevNodesChanged(std::uintptr_t wParam, std::intptr_t) {
  if (m_frame.m_bConsoleDisconnected) return 0;
  std::uint32_t running = ScanRunningApps();
  if (wParam != win::DBT_DEVNODES_CHANGED) return 0;

  int result = WATCH_NONE;
  int family = 0;
  // Polls in order and stops at the first family whose result is not WATCH_NONE, keeping that
  // family's bit for the hand-over code. For example, a PH5 result skips PH250, TMX, BKPC and
  // KQ70.
  auto poll = [&](int (DeviceManager::*pollFamily)(), int familyBit) {
    if (result != WATCH_NONE) return;
    result = (this->*pollFamily)();
    if (result != WATCH_NONE) family = familyBit;
  };
  if (!(running & (RUNNING_DICTATION | RUNNING_TYPIST))) {
    poll(&DeviceManager::PollPHX, FAMILY_PHX);
    poll(&DeviceManager::PollPH5, FAMILY_PH5);
    poll(&DeviceManager::PollPH250, FAMILY_PH250);
  }
  // Corvalle and players are polled only when no dictation family answered, and players only when
  // Corvalle did not answer either.
  if (result == WATCH_NONE && !(running & RUNNING_ALBUM)) {
    poll(&DeviceManager::PollTMX, FAMILY_TMX);
    if (result == WATCH_NONE && !(running & RUNNING_PLAYER)) {
      poll(&DeviceManager::PollBKPC, FAMILY_BKPC);
      poll(&DeviceManager::PollKQ70, FAMILY_KQ70);
    }
  }
  // Only a result with the WATCH_ARRIVED bit starts anything; every other result ends here.
  if (!(result & WATCH_ARRIVED)) return 0;

  const std::uint32_t code = static_cast<std::uint32_t>(result | family);
  switch (family) {
  case FAMILY_PHX:
  case FAMILY_PH5:
  case FAMILY_PH250:
    // Dictation families drop the low four bits of the combined code, so a code of 0x123 would be
    // stored as 0x120.
    m_nPendingCode = code & ~0xFu;
    LaunchDictation();
    break;
  case FAMILY_TMX:
    // The code is stored even when the Corvalle autorun is off.
    m_nPendingCode = code;
    if (m_app.m_nAutoRunAlbum) LaunchAlbumRow();
    break;
  case FAMILY_BKPC:
  case FAMILY_KQ70:
    // The player row takes precedence over the GL-44 row, and only one of them is launched.
    m_nPendingCode = code;
    if (m_app.m_nAutoRunPlayer)
      LaunchPlayerRow();
    else if (m_app.m_nAutoRunGL44)
      LaunchGL44Row();
    break;
  default: break;
  }
  return 0;
}

// Needs both the PH5 and PH250 watchers, while PHX is optional; polling stops at the first family
// that answers.
void DeviceManager::RepollAfterRelease() {
  if (m_frame.m_bConsoleDisconnected || !m_pPH5 || !m_pPH250) return;
  if (m_pPHX && PollPHX() != WATCH_NONE) return;
  if (PollPH5() != WATCH_NONE) return;
  PollPH250();
}

// Nothing starts while a dictation or typist window is known. Duo settings come first: the
// dictation module, or the transcription module only when the arrival is not a Skelvin one.
// Otherwise the single edition decides: a Skelvin arrival goes only through PH440, any other
// arrival to the first enabled row among PH440, PH35, PH5100 and PH5.
void DeviceManager::LaunchDictation() {
  if (IsDictationBusy()) return;
  const bool skelvin = m_app.m_bSkelvinArrival != 0;
  if (m_app.m_nAutoRunPH6100) {
    if (m_app.m_nDuoDictation)
      LaunchDualDictation();
    else if (m_app.m_nDuoTranscription && !skelvin)
      LaunchDualTranscription();
    return;
  }
  if (!m_app.m_nAutoRunSingleEdition) return;
  if (skelvin) {
    if (m_app.m_nAutoRunPH440) LaunchPH440Row();
    return;
  }
  if (m_app.m_nAutoRunPH440)
    LaunchPH440Row();
  else if (m_app.m_nAutoRunPH35)
    LaunchPH35Row();
  else if (m_app.m_nAutoRunPH5100)
    LaunchPH5100Row();
  else if (m_app.m_nAutoRunPH5)
    LaunchPH5Row();
}

// Works like LaunchDictation's single-edition branch, but considers only the PH440 and PH35 rows.
void DeviceManager::LaunchSingleModuleDictation() {
  if (IsDictationBusy() || !m_app.m_nAutoRunSingleEdition) return;
  if (m_app.m_nAutoRunPH440)
    LaunchPH440Row();
  else if (m_app.m_nAutoRunPH35)
    LaunchPH35Row();
}

// Any existing updater mutex blocks the launchers that call this.
bool DeviceManager::UpdaterRunning() const {
  for (const char* name : kUpdaterMutexes)
    if (sync::NamedMutex::exists(name)) return true;
  return false;
}

bool DeviceManager::StartProgram(const std::filesystem::path& program, const std::vector<std::string>& args,
                                 os::Process* process, int* error) {
  // The starter always gets a writable error slot, even when the caller passes none.
  int ignored = 0;
  return m_services.starter->start(program, args, process, error ? error : &ignored);
}

std::string DeviceManager::DuoModuleProgram(bool dictation) const {
  return dictation ? InstalledProgram(kKeyDuoDictation, kProgramDictation)
                   : InstalledProgram(kKeyDuoTranscription, kProgramTranscription);
}

// Returns true once a program path is found, whether or not the program starts.
bool DeviceManager::LaunchDualDictation() {
  if (UpdaterRunning()) return false;
  std::string program = DuoModuleProgram(true);
  if (program.empty()) return false;
  std::vector<std::string> args;
  // The download arguments need both HideMainWindow and Auto to equal 1; a missing value counts as
  // off.
  if (userDword(kDuoDownloadKey, "HideMainWindow") == 1u && userDword(kDuoDownloadKey, "Auto") == 1u)
    args = {"/DL", signedDecimal(m_nPendingCode), signedDecimal(m_nPendingDevice)};
  // A Skelvin arrival replaces any download arguments with /DRN. Here a missing
  // AutoStartRemoteWindow counts as 1, unlike the PH440 row, where the value must exist and be 1.
  if (m_app.m_bSkelvinArrival && userDword(kDuoRemoteKey, "AutoStartRemoteWindow").value_or(1) == 1u) args = {"/DRN"};
  StartProgram(program, args);
  return true;
}

bool DeviceManager::LaunchDualTranscription() {
  if (UpdaterRunning()) return false;
  std::string program = DuoModuleProgram(false);
  if (program.empty()) return false;
  StartProgram(program, {});
  return true;
}

// Returns true when the row exists, even when its path is empty and nothing starts.
bool DeviceManager::LaunchPH440Row() {
  if (UpdaterRunning() || !RowExists(kRowPH440)) return false;
  std::string path = ReadRowPath(kRowPH440);
  std::vector<std::string> args;
  if (m_app.m_bSkelvinArrival && userDword(kPendrelBRemoteKey, "AutoStartRemoteWindow") == 1u) args = {"/DRN"};
  if (!path.empty()) StartProgram(path, args);
  return true;
}

bool DeviceManager::LaunchPH35Row() {
  if (UpdaterRunning() || !RowExists(kRowPH35)) return false;
  std::string path = ReadRowPath(kRowPH35);
  if (!path.empty()) StartProgram(path, {});
  return true;
}

// LaunchPath also handles the "BOTH" value, which asks which module to start.
bool DeviceManager::LaunchRowThroughThread(std::string_view row) {
  if (!RowExists(row)) return false;
  LaunchPath(ReadRowPath(row));
  return true;
}

bool DeviceManager::LaunchPH5100Row() {
  return !UpdaterRunning() && LaunchRowThroughThread(kRowPH5100);
}
bool DeviceManager::LaunchPH5Row() {
  return !UpdaterRunning() && LaunchRowThroughThread(kRowPH5);
}
bool DeviceManager::LaunchDualModuleRow() {
  return !UpdaterRunning() && LaunchRowThroughThread(kRowPH6100);
}

// Only the first existing row among B610, B30 and KQ70 is tried; the later rows are not, even when
// that row's path is empty.
bool DeviceManager::LaunchPlayerRow() {
  for (const char* row : {kRowB610, kRowB30, kRowKQ70})
    if (RowExists(row)) return LaunchRowThroughThread(row);
  return false;
}

bool DeviceManager::LaunchGL44Row() {
  return LaunchRowThroughThread(kRowGL44);
}
bool DeviceManager::LaunchAlbumRow() {
  return LaunchRowThroughThread(kRowTMX);
}

void DeviceManager::LaunchPath(const std::string& path) {
  // Any path other than "BOTH" is started directly; an empty path is not started at all.
  if (path != kPathBoth) {
    if (!path.empty()) StartProgram(path, {});
    return;
  }
  // One select dialog at a time: a second request while it is open starts nothing.
  if (m_bSelectDialogOpen.exchange(true)) return;
  ModuleChoice choice = m_services.chooseModule();
  // Cleared once the modal dialog returns, so the next request can open it again.
  m_bSelectDialogOpen = false;
  if (choice == ModuleChoice::kNone) return;
  std::string program = DuoModuleProgram(choice == ModuleChoice::kDictation);
  if (!program.empty()) StartProgram(program, {});
}

// Ends any previous waiter and utility before starting anything new. It then starts the utility
// with the drive letter as its only argument and puts a new waiter on it.
bool DeviceManager::LaunchUtility() {
  if (UpdaterRunning()) return false;
  std::shared_ptr<os::Process> previous;
  std::jthread previousWait;
  {
    std::lock_guard lock(m_utilityMutex);
    previous = std::move(m_utility);
    previousWait = std::move(m_utilityWait);
  }
  // The old waiter follows the old process only: it ends before a new one starts, so two waiters
  // never launch twice for one utility.
  if (previousWait.joinable()) {
    previousWait.request_stop();
    previousWait.join();
  }
  // A utility that is still running is killed; if it has not ended within 2 seconds, no new one is
  // started.
  if (previous && !previous->finished()) {
    previous->kill();
    if (!previous->wait(std::chrono::milliseconds(2000))) return false;
  }
  // The drive text must start with an upper-case letter. For example, "E:\" passes the single
  // argument "E", while a lower-case or empty text starts nothing.
  if (m_strDriveText.empty() || m_strDriveText[0] < 'A' || m_strDriveText[0] > 'Z') return false;
  std::filesystem::path program = m_services.ownFolder / kUtilityProgram;
  auto process = std::make_shared<os::Process>();
  int error = 0;
  if (!StartProgram(program, {std::string(1, m_strDriveText[0])}, process.get(), &error)) {
    // Only ENOENT, a refused or missing program, shows the message; other errors fail silently.
    if (error == ENOENT) text::showMessageBox(DetectorString(IDS_UTILITY_MISSING), "Lookwell", text::kMbOk);
    return false;
  }
  m_frame.m_bInDeviceChange = 0;
  // The process and its waiter are published under the same lock that the destructor and
  // CancelUtilityWait take.
  std::lock_guard lock(m_utilityMutex);
  m_utility = process;
  m_utilityWait = std::jthread([this, process](std::stop_token stop) { UtilityWait(stop, process); });
  return true;
}

void DeviceManager::UtilityWait(std::stop_token stop, std::shared_ptr<os::Process> utility) {
  // Waits in slices until the utility ends or is invalid, or until a stop is requested. A stop
  // ends the waiter with no follow-up.
  while (!stop.stop_requested()) {
    if (!utility->valid() || utility->wait(kUtilityCheckPeriod)) break;
  }
  if (stop.stop_requested()) return;
  // A missing or zero RT5UtyRet, or a busy dictation application, means no follow-up.
  std::uint32_t ret = userDword("SOFTWARE\\QUENBAR\\Lookwell", "RT5UtyRet").value_or(0);
  if (ret == 0 || IsDictationBusy()) return;
  std::weak_ptr<bool> alive = m_alive;
  // The follow-up runs on the user-interface thread, and only if the weak pointer shows the
  // manager is still alive.
  m_services.runOnUi([this, alive] {
    if (auto token = alive.lock(); token && *token) UtilityFollowUp();
  });
}

void DeviceManager::UtilityFollowUp() {
  // The Duo row is launched with the in-device-change flag raised around it. Otherwise the first
  // enabled row among PH440, PH35, PH5100 and PH5 is launched.
  if (m_app.m_nAutoRunPH6100) {
    m_frame.m_bInDeviceChange = 1;
    LaunchDualModuleRow();
    m_frame.m_bInDeviceChange = 0;
  } else if (m_app.m_nAutoRunPH440) {
    LaunchPH440Row();
  } else if (m_app.m_nAutoRunPH35) {
    LaunchPH35Row();
  } else if (m_app.m_nAutoRunPH5100) {
    LaunchPH5100Row();
  } else if (m_app.m_nAutoRunPH5) {
    LaunchPH5Row();
  }
}

// Only requests the stop, without joining. The waiter notices it within one check period and does
// no follow-up.
void DeviceManager::CancelUtilityWait() {
  std::lock_guard lock(m_utilityMutex);
  if (m_utilityWait.joinable()) m_utilityWait.request_stop();
}

bool DeviceManager::StartConfigurationTool() {
  // An empty allUsersStartup falls back to the default all-users folder.
  std::filesystem::path folder =
      m_services.allUsersStartup.empty() ? DefaultStartupFolders().allUsers : m_services.allUsersStartup;
  return StartProgram(folder / kConfigurationToolShortcut, {});
}

std::string DeviceManager::ModelText(StateIndex index) const {
  const char* code = m_states[index].modelCode;
  // strnlen bounds the read at 8 bytes, so a code that fills all 8 bytes without a NUL still
  // yields 8 characters.
  return std::string(code, strnlen(code, 8));
}

// Returns whether a PH250 watcher existed before the release.
bool DeviceManager::DropPH250Watcher() {
  bool existed = m_pPH250 != nullptr;
  m_pPH250.reset();
  return existed;
}

std::vector<RecorderWatcher*> DeviceManager::Watchers() const {
  std::vector<RecorderWatcher*> all;
  // Lists the existing watchers in PH5, PH250, KQ70, PHX, TMX, BKPC order, skipping absent ones;
  // the RT5 binding is not included.
  for (RecorderWatcher* w : std::initializer_list<RecorderWatcher*>{m_pPH5.get(), m_pPH250.get(), m_pKQ70.get(),
                                                                    m_pPHX.get(), m_pTMX.get(), m_pBKPC.get()})
    if (w) all.push_back(w);
  return all;
}

} // namespace quenbar::lookwell
