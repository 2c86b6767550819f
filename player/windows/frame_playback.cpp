// The frame's playback on Qt timers.
#include "player/windows/frame_playback.h"

#include <QApplication>
#include <QTimer>

#include "platform/text/message_box.h"
#include "player/core/play_bar_rules.h"
#include "player/res/command_ids.h"
#include "player/res/player_string_ids.h"
#include "player/res/player_strings.h"
#include "player/windows/dialog_bar.h"
#include "player/windows/dictation_app.h"
#include "player/windows/list_view.h"
#include "player/windows/main_frame.h"
#include "player/windows/player_message_box.h"
#include "player/windows/position_slider.h"
#include "player/windows/time_axis_view.h"

namespace quenbar::player {

// m_PlayCtrl and m_Commands keep references to m_state and to each other, so the header's member
// order (m_state, then m_PlayCtrl, then m_Commands) must stay as it is. The control's status
// callback drops its first argument and forwards only the type to the frame's status bar.
FramePlayback::FramePlayback(CDictationApp& app, CMainFrame& frame, WaveOutputFactory output)
    : m_app(app), m_frame(frame),
      m_PlayCtrl(
          m_state, *this, [this](int, int type) { setStatusText(type); }, std::move(output)),
      m_Commands(m_PlayCtrl, m_state, *this) {}

// Flushes a mark that is still waiting, so it reaches its file when the frame is torn down on
// quit.
FramePlayback::~FramePlayback() {
  m_Commands.FlushIndexWrite();
}

// Copies the app's current folder, file and device into the state that PlayCommands reads; every
// entry point (commands, messages, timer ticks) calls this first, so the commands act on the app's
// latest selection.
void FramePlayback::syncFromApp() {
  m_state.m_strCurFolder = m_app.m_strCurFolder;
  m_state.m_strCurFile = m_app.m_strCurFile;
  m_state.m_nDeviceKind = m_app.m_nDeviceKind;
  m_state.m_nDeviceFolder = m_app.m_nDeviceFolder;
}

CDictationDialogBar* FramePlayback::bar() const {
  return m_frame.playBar();
}

void FramePlayback::writePendingIndex() {
  if (!m_Commands.m_bIndexWritePending) return;
  // While something plays or repeats, onStop both stops and writes the mark; when already stopped
  // with no repeat, the flush alone writes it.
  if (!m_PlayCtrl.m_bStopped || m_Commands.m_nRepeatKind != kRepeatNone)
    m_Commands.onStop(); // writes it
  else
    m_Commands.FlushIndexWrite();
}

void FramePlayback::LoadCurrentFile() {
  // This must run before syncFromApp: afterwards m_state names the new file, and the waiting mark
  // would go to the wrong file.
  writePendingIndex();
  syncFromApp();
  m_PlayCtrl.SetPosition(0, true);
  // With either name empty, nothing is read from disk and the length, the marks and the date-chunk
  // flag are cleared.
  if (m_state.m_strCurFile.empty() || m_state.m_strCurFolder.empty()) {
    // No current file (a folder without files, a recorder folder, the recorders gone): the bar
    // shows nothing of the file before. A recorder folder path never reaches the file system.
    m_PlayCtrl.m_nLength = 0;
    m_PlayCtrl.m_nIndexMarks.fill(0);
    m_PlayCtrl.m_nIndexCount = 0;
    m_bHasDateChunk = false;
  } else {
    m_PlayCtrl.LoadFileInfo();
    m_bHasDateChunk = CPlayCtrl::HasDateChunk(m_PlayCtrl.currentPath());
  }
  // The shown length and position restart from the loaded file, so a file without a name shows 0
  // for both.
  m_nShownLength = m_PlayCtrl.GetLength();
  m_nShownPosition = 0;
  if (auto* b = bar()) b->SetFile(m_PlayCtrl.GetIndexCount(), m_PlayCtrl.GetIndexMarks(), m_PlayCtrl.GetLength());
}

void FramePlayback::focusList() {
  if (auto* list = m_frame.GetListView()) list->setFocus();
}

// Returns false for ids it does not own, so the caller can route them elsewhere.
bool FramePlayback::onCommand(unsigned id) {
  syncFromApp();
  // The menu's transport items (and their keys) leave the keyboard focus on the list; the bar's
  // PLAY and STOP hand it to each other.
  auto fromMenu = [this](void (PlayCommands::*run)()) {
    // Focus goes to the list before and after the run, so a focus change made by the command (such
    // as to STOP) is undone for menu items.
    focusList();
    (m_Commands.*run)();
    focusList();
  };
  switch (id) {
  case cmd::kPlay: fromMenu(&PlayCommands::onPlay); return true;
  // Bar ids skip fromMenu, so the focus handoff done inside PlayCommands stays.
  case barid::kPlay: m_Commands.onPlay(); return true;
  case cmd::kStop: fromMenu(&PlayCommands::onStop); return true;
  case barid::kStop: m_Commands.onStop(); return true;
  case cmd::kRewind: fromMenu(&PlayCommands::onRewind); return true;
  case cmd::kFastForward: fromMenu(&PlayCommands::onFastForward); return true;
  case cmd::kIndexSkip: m_Commands.onIndexSkip(); return true;
  case cmd::kCuePlay: m_Commands.onCuePlay(); return true;
  case cmd::kIndexInsert: m_Commands.onInsertIndex(); return true;
  case cmd::kIndexDelete: m_Commands.onDeleteIndex(); return true;
  default: return false;
  }
}

bool FramePlayback::onMessage(std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam) {
  syncFromApp();
  switch (msg) {
  case UM_PLAY_REPEAT_START: m_Commands.onRepeatStart(static_cast<int>(lParam)); return true;
  case UM_PLAY_REPEAT_END: m_Commands.onRepeatEnd(static_cast<int>(lParam)); return true;
  case UM_POSITION_SCROLL: m_Commands.onPositionScroll(static_cast<int>(wParam), static_cast<int>(lParam)); return true;
  default: return false;
  }
}

// One QTimer is created per id on first use and kept, owned by this object; a later call restarts
// it with the new interval.
void FramePlayback::setWindowTimer(int id, unsigned ms) {
  QTimer*& t = m_timers[id];
  if (!t) {
    t = new QTimer(this);
    connect(t, &QTimer::timeout, this, [this, id] {
      syncFromApp();
      m_Commands.OnTimer(id);
    });
  }
  t->start(static_cast<int>(ms));
}

// Only stops the timer and keeps it for reuse; an id that never had a timer is ignored.
void FramePlayback::killWindowTimer(int id) {
  auto it = m_timers.find(id);
  if (it != m_timers.end()) it->second->stop();
}

bool FramePlayback::windowTimerRunning(int id) const {
  auto it = m_timers.find(id);
  return it != m_timers.end() && it->second->isActive();
}

void FramePlayback::setStatusText(int type) {
  m_frame.setStatusText(type);
}

void FramePlayback::showPlayPosition(std::uint32_t length, std::uint32_t position) {
  m_nShownLength = length;
  m_nShownPosition = position;
  if (auto* b = bar()) b->SetPlayPosition(length, position);
}

// The shown position is read back from the time axis after its refresh, so it matches what the bar
// displays; with no bar it is taken from the control.
void FramePlayback::showPlayingPosition() {
  if (auto* b = bar()) {
    b->RefreshPosition(true);
    m_nShownPosition = static_cast<std::uint32_t>(b->timeAxis()->position());
  } else {
    m_nShownPosition = m_PlayCtrl.GetPosition();
  }
}

// With no bar, the last position set through this object stands in.
std::uint32_t FramePlayback::axisPosition() {
  if (auto* b = bar()) return static_cast<std::uint32_t>(b->timeAxis()->position());
  return m_nShownPosition;
}

void FramePlayback::setAxisPosition(std::uint32_t ms) {
  m_nShownPosition = ms;
  if (auto* b = bar()) b->SetCurrentPosition(ms);
}

// The direction is ignored and the axis always moves forward by one page.
void FramePlayback::PageTimeAxis(int) {
  // The frame pages one window at a time.
  if (auto* b = bar()) b->PageTimeAxis(1);
}

// Position 0 or the slider's range maximum counts as an end; with no bar the answer is always
// false.
bool FramePlayback::sliderAtEnd(int position) {
  auto* b = bar();
  return b && (position == 0 || position == b->positionSlider()->rangeMax());
}

bool FramePlayback::sliderButtonDown() {
  auto* b = bar();
  return b && b->positionSlider()->logic().m_bButtonDown != 0;
}

void FramePlayback::indexMarksChanged(int count) {
  if (auto* b = bar()) b->setMarks(count, m_PlayCtrl.GetIndexMarks());
}

void FramePlayback::indexFull() {
  playerMessageBox(playerStrings().load(IDS_INDEX_MARKS_FULL), text::kMbOk | text::kMbIconWarning);
}

void FramePlayback::indexWriteFailed() {
  playerMessageBox(playerStrings().load(IDS_INDEX_WRITE_FAILED), text::kMbOk | text::kMbIconError);
}

void FramePlayback::focusStopButton() {
  if (auto* b = bar()) b->focusButton(barid::kStop);
}

int FramePlayback::timeScale() {
  return m_app.m_nTimeScale;
}

// Any list index not above zero, and a missing list, give 0.
int FramePlayback::currentItem() {
  auto* list = m_frame.GetListView();
  return list && list->currentItemIndex() > 0 ? list->currentItemIndex() : 0;
}

// Without a list view the count is 0.
int FramePlayback::itemCount() {
  auto* list = m_frame.GetListView();
  return list ? list->recordCount() : 0;
}

void FramePlayback::SelectOnly(int item) {
  if (auto* list = m_frame.GetListView()) list->SelectOnly(item);
}

void FramePlayback::beep() {
  QApplication::beep();
}

bool FramePlayback::closing() {
  return m_app.m_bClosing != 0;
}

} // namespace quenbar::player
