// The position slider's rules.
#include "player/core/position_slider_logic.h"

#include "player/core/play_commands.h"
#include "player/core/time_axis_rules.h"

namespace quenbar::player {

namespace {
constexpr unsigned kTimeAxisText = 61453;
}

void PositionSliderLogic::stopQuietly() {
  timers_.KillTimer(kEndTimerId);
  timers_.KillTimer(kPositionTimerId);
  ctrl_.Stop(&timers_);
  ctrl_.m_bQuietStop = 1;
  m_bResume = 1;
}

void PositionSliderLogic::OnLButtonDown(int x) {
  if (m_bHasLength) host_.SetSliderPos(x - kSliderThumbOffset);
  host_.Capture(true);
  m_bButtonDown = 1;
  const int p = host_.SliderPos();
  host_.SendPositionScroll(kTbEndTrack, p);
  host_.RepaintAxisLabels();
  host_.TrackbarPress();
  host_.RefreshPositionText();
  if (!ctrl_.m_bStopped) {
    stopQuietly();
    ctrl_.SetPosition(host_.TimeOfSlider(host_.SliderPos()), false);
  }
}

void PositionSliderLogic::OnLButtonUp(int x) {
  host_.SetSliderPos(x - kSliderThumbOffset);
  host_.Capture(false);
  if (!m_bButtonDown) {
    if (!ctrl_.m_bStopped) stopQuietly();
    ctrl_.SetPosition(host_.TimeOfSlider(host_.SliderPos()), false);
    host_.RefreshPosition(true);
  }
  m_bButtonDown = 0;
  host_.TrackbarRelease();
  if (m_bResume) {
    m_bResume = 0;
    // A STOP during the drag cleared the quiet stop: then nothing resumes.
    if (ctrl_.m_bStopped && ctrl_.m_bQuietStop) {
      ctrl_.m_bMoved = 1;
      ctrl_.m_bStopped = 0;
      ctrl_.m_bQuietStop = 0;
      ctrl_.SetPosition(host_.TimeOfSlider(host_.SliderPos()), false);
      timers_.SetTimer(kPositionTimerId, 500);
      // A file that no longer plays must not leave the player marked as playing.
      if (!ctrl_.Play(false)) ctrl_.m_bStopped = 1;
    }
  }
}

void PositionSliderLogic::OnMouseMove(int x) {
  if (!m_bHasLength && m_bButtonDown) OnLButtonUp(x);
  host_.RepaintAxisLabels();
}

int PositionSliderLogic::OnMouseWheel(int delta) {
  ctrl_.m_bMoved = 1;
  ctrl_.m_bWheelScroll = 1;
  if (!ctrl_.m_bStopped) return 0;
  host_.PostWheelScroll(host_.SliderPos());
  host_.TrackbarWheel(delta);
  return 1;
}

void PositionSliderLogic::PreTranslateWheel() {
  if (!ctrl_.m_bStopped) host_.SetPlayPosition(ctrl_.GetLength(), ctrl_.m_nStoppedPosition);
}

SliderTip DecideSliderTip(bool tooltipMode, int hover, bool tipShown, std::uint64_t markTime) {
  SliderTip tip;
  tip.tipShown = tipShown;
  const bool onMark = hover >= 0 && hover < 10;
  if (!tooltipMode) {
    tip.action = SliderTipAction::kFallback;
    if (onMark) {
      if (markTime != 0) tip.text = MarkTimeText(markTime);
    } else {
      tip.textId = kTimeAxisText;
    }
    return tip;
  }
  if (onMark) {
    tip.action = SliderTipAction::kShow;
    tip.text = MarkTimeText(markTime);
    tip.tipShown = true;
  } else if (hover == kNoMarkHovered && tipShown) {
    tip.action = SliderTipAction::kPop;
    tip.textId = kTimeAxisText;
    tip.tipShown = false;
  }
  return tip;
}

} // namespace quenbar::player
