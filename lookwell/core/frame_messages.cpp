// The main frame's message logic: hand-over, releases with their re-post, device changes,
// sessions, power, restart and the direct-recording notice.
#include "lookwell/core/frame_messages.h"

#include "lookwell/core/command_layer_client.h"
#include "platform/keys/key.h"
#include "platform/win/messages.h"
#include "platform/win/post_message.h"
#include "proto/detector_messages.h"
#include "proto/shared_names.h"

namespace quenbar::lookwell {
namespace {

// Handle claims both of these messages and answers them with 0, doing nothing else.
constexpr std::uint32_t UM_DVR_COMMAND_DONE = 0x658;
constexpr std::uint32_t UM_DVR_HID_LIST = 0x65A;
// The two wParam values OnSkelvinDeviceChange tells apart: an arrival and the notice that ends the
// first phase.
constexpr std::uintptr_t kSkelvinArrival = 0x8000;
constexpr std::uintptr_t kSkelvinReady = 1;

} // namespace

FrameMessages::FrameMessages(FrameHost& host, DeviceManager& devices, FrameFlags& flags, StorageDrives* drives)
    : m_host(host), m_devices(devices), m_flags(flags), m_drives(drives) {}

// Each message listed here is claimed, and `result` gets `answer`, which stays 0 unless the
// handler returns one. Any other message returns false with `result` untouched.
bool FrameMessages::Handle(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam, std::intptr_t* result) {
  std::intptr_t answer = 0;
  switch (message) {
  case UM_DETECTOR_DICTATION_READY: OnReady(kClassDictation, UM_DETECTOR_HANDOVER_DICTATION); break;
  // The typist is answered with the same hand-over message as dictation; only the window class
  // differs.
  case UM_DETECTOR_TYPIST_READY: OnReady(kClassTypist, UM_DETECTOR_HANDOVER_DICTATION); break;
  case UM_DETECTOR_PLAYER_READY: OnReady(kClassPlayer, UM_DETECTOR_HANDOVER_PLAYER); break;
  case UM_DETECTOR_ALBUM_READY: OnReady(kClassAlbum, UM_DETECTOR_HANDOVER_ALBUM); break;
  case UM_DETECTOR_DICTATION_RELEASED:
  case UM_DETECTOR_TYPIST_RELEASED:
  case UM_DETECTOR_PLAYER_RELEASED:
  case UM_DETECTOR_ALBUM_RELEASED: OnReleased(message); break;
  case UM_DETECTOR_RESTART: OnRestart(); break;
  case UM_DETECTOR_CLOSE:
    m_bQuitting = 1;
    m_host.SendClose();
    break;
  case UM_DETECTOR_LAUNCH:
    // Its parameter would be an address; a path travels only by DeviceManager::LaunchPath.
    break;
  // A rescan is handled as a device-node change carrying the caller's lParam.
  case UM_DETECTOR_RESCAN: answer = OnDeviceChange(win::DBT_DEVNODES_CHANGED, lParam); break;
  case win::WM_DEVICECHANGE: answer = OnDeviceChange(wParam, lParam); break;
  case win::WM_POWERBROADCAST: answer = OnPowerBroadcast(wParam); break;
  case win::WM_WTSSESSION_CHANGE: answer = OnSessionChange(wParam); break;
  case win::WM_TIMER: OnTimer(wParam); break;
  case UM_DVR_COMMAND_DONE:
  case UM_DVR_HID_LIST: break;
  default:
    // The registered message is not a constant, so it is matched here. The zero check keeps
    // message 0 from being taken for it before registration.
    if (m_nSkelvinMessage != 0 && message == m_nSkelvinMessage) {
      OnSkelvinDeviceChange(wParam);
      break;
    }
    return false;
  }
  if (result) *result = answer;
  return true;
}

// A pending code of 0 means there is nothing to hand over. The code is cleared before the window
// is looked up, so a second ready message gets nothing and a missing window drops the hand-over.
// The code goes as wParam and the device value as lParam.
void FrameMessages::OnReady(std::string_view className, std::uint32_t answer) {
  std::uint32_t code = m_devices.PendingHandOverCode();
  if (code == 0) return;
  m_devices.SetPendingHandOverCode(0);
  win::WindowHandle target = win::kNoWindow;
  if (FindAppWindow(className, m_host.Window(), &target) > 0)
    win::postMessage(target, answer, code, static_cast<std::intptr_t>(m_devices.PendingDeviceValue()));
}

// The flag alternates, so each release is handled twice. The first call stores the message and
// arms the repost, and the repost coming back through Handle clears the flag instead of arming
// again. Example: dictation at 0 arms 1200; album at 500 only clears the flag; 1200 reposts
// dictation, which arms 2400; 2400 reposts it again and clears the flag.
void FrameMessages::OnReleased(std::uint32_t message) {
  if (!m_bRepostPending) {
    m_bRepostPending = 1;
    m_nRepostMsg = message;
    m_host.SetTimer(kTimerRepost, kRepostMs);
  } else {
    m_bRepostPending = 0;
  }
  switch (message) {
  case UM_DETECTOR_DICTATION_RELEASED:
  case UM_DETECTOR_TYPIST_RELEASED:
    m_devices.ClearRunningBits(message == UM_DETECTOR_DICTATION_RELEASED ? RUNNING_DICTATION : RUNNING_TYPIST);
    m_devices.RepollAfterRelease();
    // Only the dictation release drops the pending hand-over; a typist release keeps it.
    if (message == UM_DETECTOR_DICTATION_RELEASED) m_devices.SetPendingHandOver(0, 0);
    RefreshCommandLayer();
    if (m_drives) m_drives->m_bInitialDriveList = 1;
    break;
  case UM_DETECTOR_PLAYER_RELEASED:
    m_devices.ClearRunningBits(RUNNING_PLAYER);
    m_devices.PollKQ70();
    break;
  case UM_DETECTOR_ALBUM_RELEASED:
    m_devices.ClearRunningBits(RUNNING_ALBUM);
    m_devices.PollTMX();
    break;
  default: break;
  }
}

// The command layer refuses a refresh without wait while its drive scan runs. Such a refresh is
// asked again until it is taken: lost, the drive list it stands for never comes, and a recorder
// plugged in after the release would be taken for one that was there all along.
void FrameMessages::RefreshCommandLayer() {
  // Killing the timer first leaves at most one retry armed, and none once a refresh is taken.
  m_host.KillTimer(kTimerRefresh);
  if (m_host.RefreshCommandLayer() == kDeviceBusy) m_host.SetTimer(kTimerRefresh, kRefreshRetryMs);
}

void FrameMessages::OnTimer(std::uintptr_t id) {
  if (id == kTimerRefresh) {
    RefreshCommandLayer();
  } else if (id == kTimerRepost) {
    // The timer is killed before posting, so each armed repost posts the stored message once.
    m_host.KillTimer(kTimerRepost);
    m_host.PostToSelf(m_nRepostMsg, 0, 0);
  } else if (id == kTimerRestart) {
    m_host.SetTitle(proto::kDetectorWindowTitle);
    m_host.KillTimer(kTimerRestart);
    if (m_bRestart) {
      m_host.ReleaseInstanceMutex();
      m_host.StartSelfUnload();
      m_bQuitting = 1;
      m_host.SendClose();
    }
  }
}

std::intptr_t FrameMessages::OnDeviceChange(std::uintptr_t wParam, std::intptr_t lParam) {
  // While the console is disconnected, a notice is answered 1 without being handled.
  if (m_flags.m_bConsoleDisconnected) return 1;
  // A notice that arrives while the previous one is still handled (a nested loop) is refused.
  if (m_flags.m_bInDeviceChange.exchange(1)) return 0;
  // The guard flag is cleared only after handling, so every notice that arrives meanwhile is
  // refused with 0.
  m_devices.OnDevNodesChanged(wParam, lParam);
  m_flags.m_bInDeviceChange = 0;
  return 1;
}

std::intptr_t FrameMessages::OnSessionChange(std::uintptr_t wParam) {
  if (wParam == win::WTS_CONSOLE_CONNECT) {
    // Only console connect and disconnect act; other session codes fall through and are answered
    // 0.
    for (RecorderWatcher* watcher : m_devices.Watchers()) watcher->Enable();
    m_flags.m_bConsoleDisconnected = 0;
  } else if (wParam == win::WTS_CONSOLE_DISCONNECT) {
    for (RecorderWatcher* watcher : m_devices.Watchers()) watcher->Disable();
    m_flags.m_bConsoleDisconnected = 1;
  }
  return 0;
}

std::intptr_t FrameMessages::OnPowerBroadcast(std::uintptr_t wParam) {
  // Only the suspend query closes port 0 of each bound PH5, PHX and TMX watcher. Every power
  // message is answered 1, granting it.
  if (wParam == win::PBT_APMQUERYSUSPEND) {
    if (PH5Watcher* ph5 = m_devices.WatcherPH5(); ph5 && ph5->IsBound()) ph5->CloseUSBPort(0);
    if (PHXWatcher* phx = m_devices.WatcherPHX(); phx && phx->IsBound()) phx->PHXCloseUSBPort(0);
    if (TMXWatcher* tmx = m_devices.WatcherTMX(); tmx && tmx->IsBound()) tmx->TMXCloseUSBPort(0);
  }
  return 1;
}

void FrameMessages::OnRestart() {
  m_host.SetTitle("");
  // Whether a restart follows is decided now, by whether a PH250 watcher was dropped, and acted on
  // when the restart timer fires.
  m_bRestart = m_devices.DropPH250Watcher() ? 1 : 0;
  m_host.SetTimer(kTimerRestart, kRestartMs);
}

void FrameMessages::OnSkelvinDeviceChange(std::uintptr_t wParam) {
  // Until the ready value arrives, arrivals only run the configuration-tool step. After it, an
  // arrival also launches dictation when dictation is not busy, with m_bSkelvinArrival set only
  // for the length of that launch.
  if (m_bFirstSkelvinNotice) {
    if (wParam == kSkelvinArrival)
      ConfigurationToolStep();
    else if (wParam == kSkelvinReady)
      m_bFirstSkelvinNotice = 0;
    return;
  }
  if (wParam != kSkelvinArrival) return;
  if (!m_devices.IsDictationBusy()) {
    m_devices.App().m_bSkelvinArrival = 1;
    m_devices.LaunchDictation();
    m_devices.App().m_bSkelvinArrival = 0;
  }
  ConfigurationToolStep();
}

void FrameMessages::ConfigurationToolStep() {
  // A value of 1 is cached, so the registry is no longer read. Otherwise AlreadyDetected is read
  // each time, and a missing key or value counts as 0.
  if (m_nAlreadyDetected != 1) {
    keys::Key key;
    std::uint32_t value = 0;
    if (keys::openKey(keys::Hive::CurrentUser, kSkelvinConfigKey, keys::Access::Read, key) == keys::kErrorSuccess &&
        key.readDword("AlreadyDetected", value) == keys::kErrorSuccess)
      m_nAlreadyDetected = static_cast<int>(value);
    else
      m_nAlreadyDetected = 0;
  }
  if (m_nAlreadyDetected != 0) return;
  // The flags tell the tool's later starts that it has been set up: a tool that did not start
  // has set up nothing, and the next arrival tries again.
  if (!m_devices.StartConfigurationTool()) return;
  // ResidentMode is written only after AlreadyDetected was written. The cache becomes 1 even if
  // these writes fail, so this detector does not start the tool again.
  keys::Key key;
  if (keys::createKey(keys::Hive::CurrentUser, kSkelvinConfigKey, keys::Access::Write, key) == keys::kErrorSuccess &&
      key.setDword("AlreadyDetected", 1) == keys::kErrorSuccess)
    key.setDword("ResidentMode", 1);
  m_nAlreadyDetected = 1;
}

void FrameMessages::Quit() {
  // The utility wait is cancelled before quitting is marked and the close is sent.
  m_devices.CancelUtilityWait();
  m_bQuitting = 1;
  m_host.SendClose();
}

} // namespace quenbar::lookwell
