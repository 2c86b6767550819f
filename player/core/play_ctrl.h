// The player's playback control: plays the current WAV file, keeps the play state that the main
// frame's commands and timers drive, and reads the length, index marks and format of WAV files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "player/core/adpcm_wave.h"
#include "player/core/wave_player.h"

namespace quenbar::player {

// The main window's timers, by id.
class ITimerHost {
public:
  virtual ~ITimerHost() = default;
  virtual void setWindowTimer(int id, unsigned ms) = 0;
  virtual void killWindowTimer(int id) = 0;
};

// What the control reads from and sets on the application.
struct PlayAppState {
  std::string m_strCurFolder;
  std::string m_strCurFile;
  int m_nDeviceKind = 0;
  int m_nDeviceFolder = 255;
  int m_bMciWindowOpen = 0;
};

// UM_STATUS_TEXT to the main window: (wParam, lParam).
using StatusTextSink = std::function<void(int, int)>;

inline constexpr int kCueTimerId = 1;
inline constexpr int kEndTimerId = 4;
inline constexpr int kSeekBack = 2;
inline constexpr int kSeekForward = 3;
inline constexpr int kSeekTo = 4;

class CPlayCtrl {
public:
  CPlayCtrl(PlayAppState& app, ITimerHost& mainTimers, StatusTextSink status,
            WaveOutputFactory output = audio::openWaveOutput, bool feeder = true);
  virtual ~CPlayCtrl() = default;

  int Play(bool force);
  int Stop(ITimerHost* cueWnd);
  int Pause();
  std::uint32_t OpenFile(const std::filesystem::path& path);
  // The marks of the file, checked against length (the current file's by default).
  int ReadIndexMarks(const std::filesystem::path& path, IndexMarks& marks) const;
  static int ReadIndexMarks(const std::filesystem::path& path, IndexMarks& marks, std::uint32_t length);
  static bool HasDateChunk(const std::filesystem::path& path);
  void LoadFileInfo();
  int GetIndexCount() const { return m_nIndexCount; }
  const IndexMarks& GetIndexMarks() const { return m_nIndexMarks; }
  std::uint32_t GetLength() const { return m_nLength; }
  std::uint32_t GetPosition();
  void SetPosition(std::uint32_t ms, bool close);
  int CheckEnd();
  int Seek(int type, std::uint32_t ms);
  void Close();

  WavePlayer& device() { return device_; }
  std::filesystem::path currentPath() const;

  IndexMarks m_nIndexMarks{};
  int m_nIndexCount = 0;
  std::uint32_t m_nPosition = 0;
  std::uint32_t m_nLength = 0;
  int m_bMoved = 0;
  int m_bStopped = 1;
  int m_bAtEnd = 0;
  int m_bQuietStop = 0;
  int m_bCueTimer = 0;
  int m_bCueStopKills = 1;
  int m_bWheelScroll = 0;
  std::uint32_t m_nStoppedPosition = 0;

private:
  void seekDevice();
  void stopDevice();

  PlayAppState* const m_pApp;
  ITimerHost& timers_;
  StatusTextSink status_;
  WavePlayer device_;
  std::filesystem::path devicePath_; // the file the device holds
};

// The length in ms of a WAV file from its "data" and "fmt " chunks; 0 on any error.
std::uint32_t waveLengthMs(const std::filesystem::path& path);

} // namespace quenbar::player
