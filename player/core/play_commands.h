// The main frame's playback and index commands as plain code: play, stop, the rewind, fast-forward
// and index-skip repeats, the end check, cue play through the list, the position slider's scroll
// codes and the index mark edits, written into the file only while nothing plays.
#pragma once

#include <cstdint>
#include <string>

#include "player/core/index_marks.h"
#include "player/core/play_ctrl.h"

namespace quenbar::player {

inline constexpr int kRepeatNone = 0;
inline constexpr int kRepeatRewind = 2;
inline constexpr int kRepeatForward = 3;
inline constexpr int kRepeatSkip = 4;

inline constexpr int kRewindTimerId = 2;
inline constexpr int kForwardTimerId = 3;
inline constexpr int kPositionTimerId = 5;
inline constexpr int kTrackTimerId = 6;
inline constexpr int kSkipTimerId = 9;

// Status texts of the frame.
inline constexpr int kPlayStatusFileCount = 0;
inline constexpr int kPlayStatusRewinding = 2;
inline constexpr int kPlayStatusForwarding = 3;
inline constexpr int kPlayStatusNone = 6;

// Trackbar scroll codes.
inline constexpr int kTbLineUp = 0;
inline constexpr int kTbLineDown = 1;
inline constexpr int kTbPageUp = 2;
inline constexpr int kTbPageDown = 3;
inline constexpr int kTbThumbPosition = 4;
inline constexpr int kTbThumbTrack = 5;
inline constexpr int kTbTop = 6;
inline constexpr int kTbBottom = 7;
inline constexpr int kTbEndTrack = 8;

// What the commands need of the frame, the play bar, the time axis and the file list.
class PlayFrameHost : public ITimerHost {
public:
  virtual void setStatusText(int type) = 0;
  virtual void showPlayPosition(std::uint32_t length, std::uint32_t position) = 0;
  virtual void showPlayingPosition() = 0;
  virtual std::uint32_t axisPosition() = 0;
  virtual void setAxisPosition(std::uint32_t ms) = 0;
  virtual int timeScale() = 0;                  // 1: the whole file
  virtual void PageTimeAxis(int direction) = 0; // toward the slider's end
  virtual bool sliderAtEnd(int position) = 0;   // the slider's minimum or maximum
  virtual bool sliderButtonDown() = 0;
  virtual int currentItem() = 0;
  virtual int itemCount() = 0;
  virtual void SelectOnly(int item) = 0;
  virtual void beep() = 0;
  virtual void focusStopButton() {}
  virtual void indexMarksChanged(int /*count*/) {}
  virtual void indexFull() {}        // the eleventh mark was refused
  virtual void indexWriteFailed() {} // the marks could not be written into the file
  virtual bool closing() { return false; }
};

class PlayCommands {
public:
  PlayCommands(CPlayCtrl& ctrl, PlayAppState& app, PlayFrameHost& host) : ctrl_(ctrl), app_(app), host_(host) {}

  void onPlay();
  void onStop();
  void onRewind();
  void onFastForward();
  void onRepeatStart(int kind);
  void onRepeatEnd(int kind);
  void OnTimer(int id);
  void onCuePlay();
  void onPositionScroll(int code, int position);
  void onIndexSkip();
  void onInsertIndex();
  void onDeleteIndex();
  void FlushIndexWrite();
  void StopAll();

  // Update rules.
  bool canPlay() const { return ctrl_.m_bStopped != 0; }
  bool canSkip() const { return ctrl_.m_nIndexCount != 0; }

  int m_nRepeatKind = kRepeatNone;
  std::uint32_t m_nRepeatStep = 600;
  std::uint32_t m_nSkipTarget = 0;
  int m_nCueStartItem = 0;
  int m_bFocusPlayButton = 0;
  int m_bIndexWritePending = 0;
  std::string m_strPendingIndexFile;
  IndexMarks m_PendingIndexMarks{};
  int m_nTrackRepeat = 1;
  int m_bSliderTracking = 0;

private:
  void showPosition() { host_.showPlayPosition(ctrl_.GetLength(), ctrl_.GetPosition()); }
  void stopTracking();
  void editIndex(bool insert);
  void writeMarks(const std::string& file, const IndexMarks& marks);
  std::uint32_t nextMark() const;

  CPlayCtrl& ctrl_;
  PlayAppState& app_;
  PlayFrameHost& host_;
};

} // namespace quenbar::player
