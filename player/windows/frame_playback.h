// The main frame's playback: the playback control and its commands on the frame's window timers,
// the status bar and the file list. The frame hands it the play and index commands and messages.
#pragma once

#include <QObject>
#include <map>
#include <memory>

#include "player/core/play_commands.h"

class QTimer;

namespace quenbar::player {

class CDictationApp;
class CDictationDialogBar;
class CMainFrame;

inline constexpr std::uint32_t UM_PLAY_REPEAT_START = 0x1401; // lParam: the repeat kind
inline constexpr std::uint32_t UM_PLAY_REPEAT_END = 0x1402;
inline constexpr std::uint32_t UM_POSITION_SCROLL = 0x1406; // wParam: scroll code, lParam: position

class FramePlayback : public QObject, public PlayFrameHost {
public:
  FramePlayback(CDictationApp& app, CMainFrame& frame, WaveOutputFactory output = audio::openWaveOutput);
  ~FramePlayback() override;

  // True when the id is a playback or index command (it then ran).
  bool OnCommand(unsigned id);
  // True when the message is one of playback's.
  bool OnMessage(std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam);
  // The current file changed: its length and marks are read again.
  void LoadCurrentFile();

  CPlayCtrl& Ctrl() { return m_PlayCtrl; }
  PlayCommands& Commands() { return m_Commands; }
  // Whether the current file has the suite's date chunk, read when it became the current file.
  bool HasDateChunk() const { return m_bHasDateChunk; }
  std::uint32_t ShownLength() const { return m_nShownLength; }
  std::uint32_t ShownPosition() const { return m_nShownPosition; }

  // PlayFrameHost
  void SetTimer(int id, unsigned ms) override;
  void KillTimer(int id) override;
  void SetStatusText(int type) override;
  void ShowPlayPosition(std::uint32_t length, std::uint32_t position) override;
  void ShowPlayingPosition() override;
  std::uint32_t AxisPosition() override;
  void SetAxisPosition(std::uint32_t ms) override;
  int TimeScale() override;
  void PageTimeAxis(int direction) override;
  bool SliderAtEnd(int position) override;
  bool SliderButtonDown() override;
  void IndexMarksChanged(int count) override;
  void IndexFull() override;
  void IndexWriteFailed() override;
  void FocusStopButton() override;
  int CurrentItem() override;
  int ItemCount() override;
  void SelectOnly(int item) override;
  void Beep() override;
  bool Closing() override;

private:
  void syncFromApp();
  void FocusList();
  CDictationDialogBar* bar() const;

  CDictationApp& m_app;
  CMainFrame& m_frame;
  PlayAppState m_state;
  CPlayCtrl m_PlayCtrl;
  PlayCommands m_Commands;
  std::map<int, QTimer*> m_timers;
  std::uint32_t m_nShownLength = 0;
  std::uint32_t m_nShownPosition = 0;
  bool m_bHasDateChunk = false;
};

} // namespace quenbar::player
