// The hidden main frame's message logic without a window toolkit: the hand-over with the programs
// the detector starts (ready and released messages, each release handled at once and again
// 1200 ms later), device changes, console sessions, power, the restart and the direct-recording
// library's notice. The frame forwards its messages here and lends its window through FrameHost.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "lookwell/core/app_fields.h"
#include "lookwell/core/device_manager.h"
#include "platform/win/window_handle.h"

namespace quenbar::lookwell {

class StorageDrives;

inline constexpr std::uintptr_t kTimerRestart = 1;
inline constexpr unsigned kRestartMs = 1000;
inline constexpr std::uintptr_t kTimerRepost = 2;
inline constexpr unsigned kRepostMs = 1200;
// A refresh the command layer refused as busy (a drive scan was at work) is asked again.
inline constexpr std::uintptr_t kTimerRefresh = 3;
inline constexpr unsigned kRefreshRetryMs = 100;

inline constexpr const char* kSkelvinConfigKey = "Software\\Quenbar\\SkelvinConfig\\Startup";

// What the logic asks of the frame's window.
class FrameHost {
public:
  virtual ~FrameHost() = default;
  virtual win::WindowHandle Window() const = 0;
  virtual void SetTimer(std::uintptr_t id, unsigned milliseconds) = 0;
  virtual void KillTimer(std::uintptr_t id) = 0;
  // Posts a message to the frame itself.
  virtual void PostToSelf(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) = 0;
  virtual void SetTitle(std::string_view title) = 0;
  // Sends the close message to the frame (after m_bQuitting was set).
  virtual void SendClose() = 0;
  // Refresh of the command layer (notify), after a dictation or typist release; the command
  // layer's answer.
  virtual std::uint32_t RefreshCommandLayer() { return 0; }
  // Closes the single-instance mutex before the detector restarts itself.
  virtual void ReleaseInstanceMutex() {}
  // Starts the detector's own program with "-Unload".
  virtual void StartSelfUnload() {}
};

class FrameMessages {
public:
  FrameMessages(FrameHost& host, DeviceManager& devices, FrameFlags& flags, StorageDrives* drives = nullptr);

  // Handles a message of the detector's interface; false (result untouched) for any other.
  bool Handle(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam, std::intptr_t* result);
  // WM_TIMER.
  void OnTimer(std::uintptr_t id);

  // The single handlers, for the frame and for tests.
  void OnReady(std::string_view className, std::uint32_t answer);
  void OnReleased(std::uint32_t message);
  std::intptr_t OnDeviceChange(std::uintptr_t wParam, std::intptr_t lParam);
  std::intptr_t OnSessionChange(std::uintptr_t wParam);
  std::intptr_t OnPowerBroadcast(std::uintptr_t wParam);
  void OnRestart();
  void OnSkelvinDeviceChange(std::uintptr_t wParam);
  // Quit (tray command or UM_DETECTOR_CLOSE): cancels the utility wait, marks quitting, closes.
  void Quit();

  // The registered direct-recording message (0 until registered).
  std::uint32_t m_nSkelvinMessage = 0;
  int m_bQuitting = 0;
  int m_bRestart = 0;
  int m_bRepostPending = 0;
  std::uint32_t m_nRepostMsg = 0;
  int m_bFirstSkelvinNotice = 1;
  int m_nAlreadyDetected = 0;

private:
  void ConfigurationToolStep();
  void RefreshCommandLayer();
  FrameHost& m_host;
  DeviceManager& m_devices;
  FrameFlags& m_flags;
  StorageDrives* m_drives;
};

} // namespace quenbar::lookwell
