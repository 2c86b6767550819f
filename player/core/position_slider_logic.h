// The position slider's press, release, move and wheel rules over the playback control: a press
// moves the thumb to the pointer and seeks there, a press or release while playing stops playback
// quietly and the release resumes it from the slider's time; the wheel moves it only while stopped.
// Also the tip shown for the index mark under the pointer.
#pragma once

#include <cstdint>
#include <string>

#include "player/core/play_ctrl.h"

namespace quenbar::player {

// What the slider needs of its own trackbar, the play bar and the frame.
class PositionSliderHost {
public:
  virtual ~PositionSliderHost() = default;
  virtual int sliderPos() = 0;
  virtual void setSliderPos(int pos) = 0;
  // The time in ms of a slider position, from the axis's published window.
  virtual std::uint32_t timeOfSlider(int pos) = 0;
  virtual void sendPositionScroll(int code, int pos) = 0;
  virtual void repaintAxisLabels() = 0;
  virtual void refreshPositionText() = 0;
  virtual void RefreshPosition(bool fromPlayer) = 0;
  virtual void SetPlayPosition(std::uint32_t length, std::uint32_t position) = 0;
  // A scroll posted to the bar as from no known control.
  virtual void postWheelScroll(int pos) = 0;
  virtual void captureMouse(bool on) = 0;
  // The trackbar's own handling of a press, a release and a wheel turn.
  virtual void trackbarPress() {}
  virtual void trackbarRelease() {}
  virtual void trackbarWheel(int delta) = 0;
};

inline constexpr int kSliderThumbOffset = 12; // the pointer's x less this is the slider position

class PositionSliderLogic {
public:
  PositionSliderLogic(CPlayCtrl& ctrl, ITimerHost& frameTimers, PositionSliderHost& host)
      : ctrl_(ctrl), timers_(frameTimers), host_(host) {}

  void onLButtonDown(int x);
  void onLButtonUp(int x);
  // Ends a press held without a current file; the hit test and tip are the widget's.
  void onMouseMove(int x);
  // Returns the message's result.
  int onMouseWheel(int delta);
  // A wheel turn seen before the slider gets it.
  void preTranslateWheel();

  int m_bHasLength = 0;
  int m_bButtonDown = 0;
  int m_bResume = 0;

private:
  void stopQuietly();

  CPlayCtrl& ctrl_;
  ITimerHost& timers_;
  PositionSliderHost& host_;
};

// The tip for the mark under the pointer.
enum class SliderTipAction { kNothing, kShow, kPop, kFallback };
struct SliderTip {
  SliderTipAction action = SliderTipAction::kNothing;
  unsigned textId = 0;   // a string of the table, or 0 with text
  std::string text;      // the mark's time
  bool tipShown = false; // the tooltip shows a mark time afterwards
};
// hover: 0-9 a mark, kNoMarkHovered none; markTime: that mark's time in ms.
SliderTip decideSliderTip(bool tooltipMode, int hover, bool tipShown, std::uint64_t markTime);

} // namespace quenbar::player
