// The frame's playback command handlers and timers.
#include "player/core/play_commands.h"

#include <algorithm>

namespace quenbar::player {

std::uint32_t PlayCommands::nextMark() const {
  return NextMark(ctrl_.m_nIndexMarks, ctrl_.m_nIndexCount, ctrl_.GetPosition(), ctrl_.GetLength());
}

// A running rewind, fast forward or skip is ended through onStop first, which also kills its
// timers; a control at its end is put back to 0 on the axis before playing.
void PlayCommands::onPlay() {
  if (m_nRepeatKind != kRepeatNone) onStop();
  if (ctrl_.m_bAtEnd) host_.setAxisPosition(0);
  ctrl_.Play(false);
  // The end timer is set before the stopped check, so it runs even if Play left the control
  // stopped; the position timer is set only when playback did start.
  host_.setWindowTimer(kEndTimerId, 400);
  if (ctrl_.m_bStopped) return;
  host_.focusStopButton();
  host_.setWindowTimer(kPositionTimerId, 500);
  ctrl_.m_nPosition = 1;
}

void PlayCommands::onStop() {
  for (int id : {kRewindTimerId, kForwardTimerId, kSkipTimerId, kPositionTimerId}) host_.killWindowTimer(id);
  ctrl_.m_bQuietStop = 0;
  if (!ctrl_.m_bStopped) m_bFocusPlayButton = 1;
  // After a repeat, the position reached is taken before Stop and set again after it, so stopping
  // keeps the place rewound or forwarded to.
  if (m_nRepeatKind != kRepeatNone) {
    const std::uint32_t pos = ctrl_.GetPosition();
    ctrl_.Stop(&host_);
    ctrl_.SetPosition(pos, false);
    ctrl_.m_bMoved = 1;
  } else {
    ctrl_.Stop(&host_);
  }
  m_nRepeatKind = kRepeatNone;
  host_.killWindowTimer(kCueTimerId);
  host_.killWindowTimer(kEndTimerId);
  ctrl_.m_bCueTimer = 0;
  // Marks edited during playback are written here, after the stop; see editIndex.
  FlushIndexWrite();
  showPosition();
}

void PlayCommands::onRewind() {
  if (ctrl_.GetPosition() == 0) return;
  onRepeatStart(kRepeatRewind);
}

void PlayCommands::onFastForward() {
  if (ctrl_.GetPosition() >= ctrl_.GetLength()) return;
  onRepeatStart(kRepeatForward);
}

void PlayCommands::onRepeatStart(int kind) {
  // A playing control is marked for a quiet stop so that onRepeatEnd resumes playback; Stop runs
  // only when no repeat is already going.
  if (!ctrl_.m_bStopped) ctrl_.m_bQuietStop = 1;
  if (m_nRepeatKind == kRepeatNone) ctrl_.Stop(&host_);
  // Reset on every call, even when the same kind already runs and the switch breaks early.
  m_nRepeatStep = 600;
  switch (kind) {
  case kRepeatRewind:
    if (m_nRepeatKind == kRepeatRewind) break;
    host_.killWindowTimer(kForwardTimerId);
    host_.killWindowTimer(kSkipTimerId);
    host_.setStatusText(kPlayStatusRewinding);
    ctrl_.Seek(kSeekBack, m_nRepeatStep);
    showPosition();
    host_.setWindowTimer(kRewindTimerId, 100);
    m_nRepeatKind = kRepeatRewind;
    break;
  case kRepeatForward:
    if (m_nRepeatKind == kRepeatForward) break;
    host_.killWindowTimer(kRewindTimerId);
    host_.killWindowTimer(kSkipTimerId);
    host_.setStatusText(kPlayStatusForwarding);
    ctrl_.Seek(kSeekForward, m_nRepeatStep);
    showPosition();
    host_.setWindowTimer(kForwardTimerId, 100);
    m_nRepeatKind = kRepeatForward;
    break;
  case kRepeatSkip:
    // Taken before the same-kind check, so the target is refreshed even while skipping already
    // runs; a target at or past the length stops instead of arming the timer.
    m_nSkipTarget = nextMark();
    if (m_nRepeatKind == kRepeatSkip) break;
    host_.killWindowTimer(kForwardTimerId);
    host_.killWindowTimer(kRewindTimerId);
    host_.setStatusText(kPlayStatusNone);
    ctrl_.Seek(kSeekTo, m_nSkipTarget);
    showPosition();
    if (m_nSkipTarget >= ctrl_.GetLength()) {
      onStop();
    } else {
      host_.setWindowTimer(kSkipTimerId, 200);
      m_nRepeatKind = kRepeatSkip;
    }
    break;
  default: break;
  }
}

void PlayCommands::onRepeatEnd(int kind) {
  // Any other kind maps to timer 0: nothing is killed and the repeat kind stays.
  const int timer = kind == kRepeatRewind    ? kRewindTimerId
                    : kind == kRepeatForward ? kForwardTimerId
                    : kind == kRepeatSkip    ? kSkipTimerId
                                             : 0;
  if (timer) {
    showPosition();
    host_.killWindowTimer(timer);
    m_nRepeatKind = kRepeatNone;
  }
  // Playback resumes only after a quiet stop and while the slider's button is up; otherwise the
  // status bar shows the file count.
  if (ctrl_.m_bQuietStop && !host_.sliderButtonDown()) {
    ctrl_.Play(false);
    ctrl_.m_bQuietStop = 0;
  } else {
    host_.setStatusText(kPlayStatusFileCount);
  }
}

void PlayCommands::OnTimer(int id) {
  // The step grows on every tick, whatever the timer: 600 becomes 720, 864, 1036 and so on by 1.2
  // up to 8000, which gives 9600, then by 1.04, so 9600 becomes 9984.
  m_nRepeatStep = m_nRepeatStep <= 8000 ? static_cast<std::uint32_t>(m_nRepeatStep * 1.2)
                                        : static_cast<std::uint32_t>(m_nRepeatStep * 1.04);
  switch (id) {
  case kRewindTimerId:
    if (ctrl_.GetPosition() == 0)
      onRepeatEnd(kRepeatRewind);
    else
      ctrl_.Seek(kSeekBack, m_nRepeatStep);
    showPosition();
    break;
  case kForwardTimerId:
    if (ctrl_.GetPosition() >= ctrl_.GetLength())
      onRepeatEnd(kRepeatForward);
    else
      ctrl_.Seek(kSeekForward, m_nRepeatStep);
    showPosition();
    break;
  case kSkipTimerId:
    // At the end, onStop clears the repeat and its timers before onRepeatEnd decides whether
    // playback resumes.
    if (ctrl_.GetPosition() >= ctrl_.GetLength()) {
      onStop();
      onRepeatEnd(kRepeatSkip);
    } else {
      m_nSkipTarget = nextMark();
      ctrl_.Seek(kSeekTo, m_nSkipTarget);
      if (m_nSkipTarget >= ctrl_.GetLength()) {
        onStop();
        onRepeatEnd(kRepeatSkip);
      }
    }
    showPosition();
    break;
  case kEndTimerId:
    if (ctrl_.CheckEnd()) host_.killWindowTimer(kEndTimerId);
    break;
  case kPositionTimerId:
    // Once at the end, the last position is shown with the full length and the timer stops itself.
    if (ctrl_.m_bAtEnd) {
      host_.showPlayPosition(ctrl_.GetLength(), ctrl_.m_nPosition);
      host_.killWindowTimer(kPositionTimerId);
    } else {
      host_.showPlayingPosition();
    }
    break;
  case kTrackTimerId:
    // Re-armed faster as the hold lasts: ticks 1–2 wait 800 ms, 3–4 wait 400, 5–6 wait 200, later
    // ones 100; stopTracking and the end-track reset the count to 1.
    host_.setWindowTimer(kTrackTimerId, m_nTrackRepeat <= 2   ? 800
                                        : m_nTrackRepeat <= 4 ? 400
                                        : m_nTrackRepeat <= 6 ? 200
                                                              : 100);
    host_.PageTimeAxis(0);
    ++m_nTrackRepeat;
    break;
  case kCueTimerId: {
    host_.killWindowTimer(kCueTimerId);
    // A file shorter than 5000 ms that is still playing gets another 1050 ms before the cycle
    // moves on.
    if (ctrl_.GetLength() >= 5000 || ctrl_.m_bAtEnd) {
      if (!ctrl_.m_bStopped) ctrl_.Stop(&host_);
      const int count = host_.itemCount();
      int next = host_.currentItem() + 1;
      if (next >= count) next = 0;
      // The list wraps to item 0, and arriving back at the start item ends the cycle: with 3 items
      // started at 1, items 1, 2 and 0 play, then the beep.
      if (next == m_nCueStartItem) {
        host_.beep();
        ctrl_.m_bCueTimer = 0;
        ctrl_.m_bQuietStop = 0;
        host_.killWindowTimer(kPositionTimerId);
      } else {
        host_.SelectOnly(next);
        host_.setWindowTimer(kCueTimerId, 5500);
        onPlay();
      }
    } else {
      host_.setWindowTimer(kCueTimerId, 1050);
    }
    break;
  }
  default: break;
  }
}

void PlayCommands::onCuePlay() {
  // A second call while cue play runs only cancels it.
  if (ctrl_.m_bCueTimer) {
    ctrl_.m_bCueTimer = 0;
    host_.killWindowTimer(kCueTimerId);
    return;
  }
  onStop();
  if (host_.itemCount() <= 0) return;
  m_nCueStartItem = host_.currentItem();
  host_.SelectOnly(m_nCueStartItem);
  host_.setWindowTimer(kCueTimerId, 5500);
  ctrl_.m_bCueTimer = 1;
  ctrl_.m_bCueStopKills = 0;
  // Cue play starts each file at its beginning, the first one too (it may have been stopped
  // half-way): at the end, playing starts again at 0.
  ctrl_.m_bAtEnd = 1;
  ctrl_.SetPosition(0, false);
  onPlay();
}

void PlayCommands::stopTracking() {
  host_.killWindowTimer(kTrackTimerId);
  m_nTrackRepeat = 1;
  m_bSliderTracking = 0;
}

void PlayCommands::onPositionScroll(int code, int position) {
  // Unless the time scale is 1, a thumb track only drives the track timer: held at the slider's
  // end it arms the timer once, the flag keeping it from being re-armed, and elsewhere tracking
  // stops; other codes end tracking and go on.
  if (host_.timeScale() != 1) {
    if (code == kTbThumbTrack) {
      if (host_.sliderAtEnd(position)) {
        if (!m_bSliderTracking) host_.setWindowTimer(kTrackTimerId, 800);
        m_bSliderTracking = 1;
      } else {
        stopTracking();
      }
      return;
    }
    if (m_bSliderTracking) stopTracking();
  }
  switch (code) {
  case kTbLineUp:
  case kTbLineDown:
  case kTbTop:
  case kTbBottom:
    if (!ctrl_.m_bStopped) {
      host_.killWindowTimer(kEndTimerId);
      host_.killWindowTimer(kPositionTimerId);
      ctrl_.Stop(&host_);
      // The quiet stop lets the end-track that closes the drag resume playback.
      ctrl_.m_bQuietStop = 1;
    }
    if (code == kTbTop) ctrl_.SetPosition(0, false);
    if (code == kTbBottom) ctrl_.SetPosition(ctrl_.GetLength(), false);
    break;
  case kTbEndTrack: {
    m_nTrackRepeat = 1;
    ctrl_.m_bMoved = 1;
    if (ctrl_.m_bAtEnd) ctrl_.m_bQuietStop = 0;
    // The axis position is clamped to the length; reaching the length marks the end and clears the
    // quiet stop, so playback does not resume there.
    ctrl_.m_nPosition = std::min(host_.axisPosition(), ctrl_.GetLength());
    if (ctrl_.m_nPosition >= ctrl_.m_nLength) {
      ctrl_.m_bAtEnd = 1;
      ctrl_.m_bQuietStop = 0;
    } else {
      ctrl_.m_bAtEnd = 0;
    }
    // Taken before Play clears the flag, so the position timer is still restarted after a resumed
    // playback.
    const bool wasQuiet = ctrl_.m_bQuietStop != 0;
    if (ctrl_.m_bQuietStop && m_nRepeatKind == kRepeatNone) {
      ctrl_.Play(false);
      ctrl_.m_bQuietStop = 0;
    }
    if (wasQuiet || m_nRepeatKind != kRepeatNone) host_.setWindowTimer(kPositionTimerId, 500);
    break;
  }
  default: break;
  }
}

void PlayCommands::onIndexSkip() {
  m_nSkipTarget = nextMark();
  ctrl_.Seek(kSeekTo, m_nSkipTarget);
  showPosition();
  // At or past the end, a running skip repeat is ended first, then playback stops and the end
  // timer is killed if CheckEnd confirms the end.
  if (m_nSkipTarget >= ctrl_.GetLength()) {
    if (m_nRepeatKind == kRepeatSkip) onRepeatEnd(kRepeatSkip);
    onStop();
    if (ctrl_.CheckEnd()) host_.killWindowTimer(kEndTimerId);
  } else if (!ctrl_.m_bStopped && !host_.sliderButtonDown()) {
    ctrl_.Play(false);
    ctrl_.m_bQuietStop = 0;
  }
}

void PlayCommands::onInsertIndex() {
  editIndex(true);
}
void PlayCommands::onDeleteIndex() {
  editIndex(false);
}

void PlayCommands::editIndex(bool insert) {
  // The full path: a shortened one could name another file.
  const std::string file = ctrl_.currentPath().string();
  const std::uint32_t p = host_.axisPosition();
  const auto edit = insert ? InsertMark(ctrl_.m_nIndexMarks, ctrl_.m_nIndexCount, p, ctrl_.GetLength())
                           : DeleteMark(ctrl_.m_nIndexMarks, ctrl_.m_nIndexCount, p, ctrl_.GetLength());
  // Any refusal leaves the marks as they were.
  if (edit.refused == MarkRefusal::kTooClose) host_.beep();
  if (edit.refused == MarkRefusal::kFull) host_.indexFull();
  if (edit.refused != MarkRefusal::kNone) return;
  ctrl_.m_nIndexMarks = edit.marks;
  ctrl_.m_nIndexCount = edit.count;
  host_.indexMarksChanged(edit.count);
  const bool repeating = m_nRepeatKind == kRepeatRewind || m_nRepeatKind == kRepeatForward;
  // The file is written at once only when stopped and not rewinding or forwarding; otherwise the
  // set waits for FlushIndexWrite in onStop. A later edit meanwhile replaces the pending set,
  // which loses nothing, since each edit starts from m_nIndexMarks as the one before left it.
  if (!repeating && ctrl_.m_bStopped) {
    StopAll();
    // A mark still pending from the playback before is written first, so that it cannot later
    // overwrite this newer set.
    FlushIndexWrite();
    writeMarks(file, edit.marks);
  } else {
    m_bIndexWritePending = 1;
    m_strPendingIndexFile = file;
    m_PendingIndexMarks = edit.marks;
  }
}

void PlayCommands::writeMarks(const std::string& file, const IndexMarks& marks) {
  // The control's file is closed before the write, unless the host is closing.
  if (!host_.closing()) ctrl_.Close();
  const bool written = WriteIndexChunk(file, marks);
  if (!written) host_.indexWriteFailed();
  // The marks shown are the file's again: after a failure, those it still holds.
  if (file == ctrl_.currentPath().string()) {
    ctrl_.m_nIndexCount = ctrl_.ReadIndexMarks(file, ctrl_.m_nIndexMarks);
    host_.indexMarksChanged(ctrl_.m_nIndexCount);
  }
}

void PlayCommands::FlushIndexWrite() {
  if (!m_bIndexWritePending) return;
  writeMarks(m_strPendingIndexFile, m_PendingIndexMarks);
  // The pending set is dropped whether or not the write succeeded.
  m_bIndexWritePending = 0;
  m_strPendingIndexFile.clear();
  m_PendingIndexMarks.fill(0);
}

// Unlike onStop, it neither restores a repeat's position nor writes pending marks nor shows the
// position.
void PlayCommands::StopAll() {
  ctrl_.m_bQuietStop = 0;
  if (!ctrl_.m_bStopped) m_bFocusPlayButton = 1;
  ctrl_.Stop(&host_);
  for (int id : {kRewindTimerId, kForwardTimerId, kSkipTimerId, kPositionTimerId, kCueTimerId, kEndTimerId})
    host_.killWindowTimer(id);
  m_nRepeatKind = kRepeatNone;
}

} // namespace quenbar::player
