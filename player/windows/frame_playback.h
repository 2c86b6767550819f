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
  bool onCommand(unsigned id);
  // True when the message is one of playback's.
  bool onMessage(std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam);
  // The current file changed: a pending index mark is written first, then the file's length and
  // marks are read again.
  void LoadCurrentFile();
  // Writes a pending index mark into its file now, before that file is left, copied, moved or
  // renamed; what plays (or repeats) is stopped first, as marks are written only while nothing plays.
  void writePendingIndex();

  CPlayCtrl& ctrl() { return m_PlayCtrl; }
  PlayCommands& commands() { return m_Commands; }
  // Whether the current file has the suite's date chunk, read when it became the current file.
  bool HasDateChunk() const { return m_bHasDateChunk; }
  std::uint32_t shownLength() const { return m_nShownLength; }
  std::uint32_t shownPosition() const { return m_nShownPosition; }

  // The frame's play bar (none while the frame is built or torn down).
  CDictationDialogBar* bar() const;
  bool windowTimerRunning(int id) const;

  // PlayFrameHost
  void setWindowTimer(int id, unsigned ms) override;
  void killWindowTimer(int id) override;
  void setStatusText(int type) override;
  void showPlayPosition(std::uint32_t length, std::uint32_t position) override;
  void showPlayingPosition() override;
  std::uint32_t axisPosition() override;
  void setAxisPosition(std::uint32_t ms) override;
  int timeScale() override;
  void PageTimeAxis(int direction) override;
  bool sliderAtEnd(int position) override;
  bool sliderButtonDown() override;
  void indexMarksChanged(int count) override;
  void indexFull() override;
  void indexWriteFailed() override;
  void focusStopButton() override;
  int currentItem() override;
  int itemCount() override;
  void SelectOnly(int item) override;
  void beep() override;
  bool closing() override;

private:
  void syncFromApp();
  void focusList();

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
