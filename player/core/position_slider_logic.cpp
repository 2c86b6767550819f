// The position slider's rules.
#include "player/core/position_slider_logic.h"

#include "player/core/play_commands.h"
#include "player/core/time_axis_rules.h"

namespace quenbar::player {

namespace {
// The string-table entry a tip carries when the pointer is off the marks.
constexpr unsigned kTimeAxisText = 61453;
}

// Kills the end and position timers so that neither fires on the stopped player. The quiet flag is
// raised after Stop returns, and m_bResume tells the release to play again; if a STOP or a seek
// that reaches an end clears the quiet flag meanwhile, onLButtonUp does not resume.
void PositionSliderLogic::stopQuietly() {
  timers_.killWindowTimer(kEndTimerId);
  timers_.killWindowTimer(kPositionTimerId);
  ctrl_.Stop(&timers_);
  ctrl_.m_bQuietStop = 1;
  m_bResume = 1;
}

// The thumb jumps to the pointer only when the file has a length (x = 40 gives position 28); the
// end-track scroll reports the thumb's position either way. A stopped player's position is not set
// here.
void PositionSliderLogic::onLButtonDown(int x) {
  if (m_bHasLength) host_.setSliderPos(x - kSliderThumbOffset);
  host_.captureMouse(true);
  m_bButtonDown = 1;
  const int p = host_.sliderPos();
  host_.sendPositionScroll(kTbEndTrack, p);
  host_.repaintAxisLabels();
  host_.trackbarPress();
  host_.refreshPositionText();
  if (!ctrl_.m_bStopped) {
    stopQuietly();
    ctrl_.SetPosition(host_.timeOfSlider(host_.sliderPos()), false);
  }
}

void PositionSliderLogic::onLButtonUp(int x) {
  host_.setSliderPos(x - kSliderThumbOffset);
  host_.captureMouse(false);
  // No press was seen, so the release acts as a whole click: it seeks to the thumb and refreshes
  // the bar.
  if (!m_bButtonDown) {
    if (!ctrl_.m_bStopped) stopQuietly();
    ctrl_.SetPosition(host_.timeOfSlider(host_.sliderPos()), false);
    host_.RefreshPosition(true);
  }
  m_bButtonDown = 0;
  host_.trackbarRelease();
  if (m_bResume) {
    m_bResume = 0;
    // A STOP during the drag cleared the quiet stop: then nothing resumes.
    if (ctrl_.m_bStopped && ctrl_.m_bQuietStop) {
      ctrl_.m_bMoved = 1;
      ctrl_.m_bStopped = 0;
      ctrl_.m_bQuietStop = 0;
      ctrl_.SetPosition(host_.timeOfSlider(host_.sliderPos()), false);
      timers_.setWindowTimer(kPositionTimerId, 500);
      // A file that no longer plays must not leave the player marked as playing.
      if (!ctrl_.Play(false)) ctrl_.m_bStopped = 1;
    }
  }
}

void PositionSliderLogic::onMouseMove(int x) {
  if (!m_bHasLength && m_bButtonDown) onLButtonUp(x);
  host_.repaintAxisLabels();
}

// The moved and wheel flags are set even while playing; in that case 0 is returned and the thumb
// stays. While stopped, the position from before the turn is posted, and then the trackbar applies
// the turn.
int PositionSliderLogic::onMouseWheel(int delta) {
  ctrl_.m_bMoved = 1;
  ctrl_.m_bWheelScroll = 1;
  if (!ctrl_.m_bStopped) return 0;
  host_.postWheelScroll(host_.sliderPos());
  host_.trackbarWheel(delta);
  return 1;
}

void PositionSliderLogic::preTranslateWheel() {
  if (!ctrl_.m_bStopped) host_.SetPlayPosition(ctrl_.GetLength(), ctrl_.m_nStoppedPosition);
}

SliderTip decideSliderTip(bool tooltipMode, int hover, bool tipShown, std::uint64_t markTime) {
  SliderTip tip;
  tip.tipShown = tipShown;
  // Only 0-9 count as marks; in tooltip mode, any other hover gives kNothing unless it is
  // kNoMarkHovered with a tip showing.
  const bool onMark = hover >= 0 && hover < 10;
  if (!tooltipMode) {
    tip.action = SliderTipAction::kFallback;
    if (onMark) {
      // Without tooltips, a mark at 0 gets empty text and no textId.
      if (markTime != 0) tip.text = markTimeText(markTime);
    } else {
      tip.textId = kTimeAxisText;
    }
    return tip;
  }
  if (onMark) {
    tip.action = SliderTipAction::kShow;
    tip.text = markTimeText(markTime);
    tip.tipShown = true;
  } else if (hover == kNoMarkHovered && tipShown) {
    tip.action = SliderTipAction::kPop;
    tip.textId = kTimeAxisText;
    tip.tipShown = false;
  }
  return tip;
}

} // namespace quenbar::player
