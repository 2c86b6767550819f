// The position slider over the null wave output on a fake clock: a click seeks, a press while
// playing stops quietly and the release resumes from the slider's time, a STOP during the drag
// keeps it stopped, the wheel moves only a stopped player, and the mark tip texts.
#include <gtest/gtest.h>

#include <map>

#include "player/core/adpcm_wave_test_util.h"
#include "player/core/play_commands.h"
#include "player/core/position_slider_logic.h"
#include "player/core/time_axis_rules.h"

namespace {

using namespace quenbar::player;
using namespace quenbar::player::adpcmtest;
using quenbar::audio::NullWaveOutput;
using std::chrono::milliseconds;

// Records only which timers are running and at what period, keyed by id.
struct Timers : ITimerHost {
  std::map<int, unsigned> running;
  void setWindowTimer(int id, unsigned ms) override { running[id] = ms; }
  void killWindowTimer(int id) override { running.erase(id); }
};

// The trackbar and the bar: one step per pixel over a window of the whole file.
struct Host : PositionSliderHost {
  int pos = 0;
  // Positions run from 0 to 459 and setSliderPos clamps to that range; timeOfSlider maps them over
  // windowLength, which Rig sets to the whole file.
  int max = 459;
  std::uint64_t windowLength = 0;
  std::vector<std::pair<int, int>> scrolls;
  std::vector<int> posted;
  std::vector<int> wheels;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> shown;
  int refreshes = 0;
  bool captured = false;

  int sliderPos() override { return pos; }
  void setSliderPos(int p) override { pos = std::clamp(p, 0, max); }
  std::uint32_t timeOfSlider(int p) override {
    return static_cast<std::uint32_t>(sliderTimeMs(p, windowLength, max, 0));
  }
  void sendPositionScroll(int code, int p) override { scrolls.emplace_back(code, p); }
  void repaintAxisLabels() override {}
  void refreshPositionText() override {}
  void RefreshPosition(bool) override { ++refreshes; }
  void SetPlayPosition(std::uint32_t length, std::uint32_t position) override { shown.emplace_back(length, position); }
  void postWheelScroll(int p) override { posted.push_back(p); }
  void captureMouse(bool on) override { captured = on; }
  // A negative delta moves the thumb one step up and a positive one one step down, so -120 from
  // 100 gives 101.
  void trackbarWheel(int delta) override {
    wheels.push_back(delta);
    setSliderPos(pos + (delta > 0 ? -1 : 1));
  }
};

struct Rig {
  std::chrono::nanoseconds now{1'000'000'000};
  Timers timers;
  PlayAppState app;
  // No status sink and no feeder thread: run pumps the device by hand on the fake clock.
  CPlayCtrl ctrl{app, timers, nullptr,
                 [this](std::uint32_t rate, std::uint16_t ch) {
                   return std::make_unique<NullWaveOutput>(rate, ch, [this] { return now; });
                 },
                 false};
  Host host;
  PositionSliderLogic slider{ctrl, timers, host};

  // Writes a standard-quality recording of the given length and selects it as kind 17;
  // m_bHasLength follows whether the file has a nonzero length.
  explicit Rig(double seconds) {
    const auto* q = adpcmQualityFor(kQualityStandard);
    auto rec = makeRecord(kQualityStandard);
    const auto dir = testDir();
    EXPECT_TRUE(writeWave(dir / "a.wav", &rec, kQualityStandard, RecordFamily::Wav,
                          speechLike(static_cast<std::size_t>(seconds * q->samplesPerSec), q->samplesPerSec),
                          q->sourceBufferSize));
    app.m_strCurFolder = dir.string();
    app.m_strCurFile = "a.wav";
    app.m_nDeviceKind = 17;
    ctrl.LoadFileInfo();
    host.windowLength = ctrl.GetLength();
    slider.m_bHasLength = ctrl.GetLength() != 0;
  }
  // The device is pumped before each 10 ms step of the clock, with no pump after the last step.
  void run(milliseconds d) {
    for (auto t = milliseconds(0); t < d; t += milliseconds(10)) {
      ctrl.device().pump();
      now += milliseconds(10);
    }
  }
  // Sets the end and position timers as the frame does on play, so the tests can see stopQuietly
  // kill them.
  void play() {
    ASSERT_EQ(ctrl.Play(false), 1);
    timers.setWindowTimer(kEndTimerId, 400);
    timers.setWindowTimer(kPositionTimerId, 500);
  }
};

TEST(PositionSlider, ClickWhileStoppedMovesTheThumbAndTellsTheFrame) {
  Rig r(20.0);
  r.slider.onLButtonDown(40);
  // The thumb lands at the pointer less kSliderThumbOffset: 40 - 12 = 28.
  EXPECT_EQ(r.host.pos, 28);
  ASSERT_EQ(r.host.scrolls.size(), 1u);
  EXPECT_EQ(r.host.scrolls[0], std::make_pair(kTbEndTrack, 28));
  EXPECT_TRUE(r.host.captured);
  EXPECT_EQ(r.slider.m_bButtonDown, 1);
  r.slider.onLButtonUp(40);
  EXPECT_FALSE(r.host.captured);
  EXPECT_EQ(r.slider.m_bButtonDown, 0);
  EXPECT_EQ(r.ctrl.m_bStopped, 1) << "a click on a stopped player plays nothing";
  EXPECT_EQ(r.slider.m_bResume, 0);
}

TEST(PositionSlider, PressWhilePlayingStopsQuietlyAndTheReleaseResumesFromTheSlidersTime) {
  Rig r(20.0);
  r.play();
  r.run(milliseconds(300));
  // 12 + 100 puts the thumb at position 100, and that position's time becomes the control's
  // position.
  r.slider.onLButtonDown(12 + 100);
  EXPECT_EQ(r.ctrl.m_bStopped, 1);
  EXPECT_EQ(r.ctrl.m_bQuietStop, 1);
  EXPECT_EQ(r.slider.m_bResume, 1);
  EXPECT_EQ(r.timers.running.count(kEndTimerId), 0u);
  EXPECT_EQ(r.timers.running.count(kPositionTimerId), 0u);
  const std::uint32_t at100 = r.host.timeOfSlider(100);
  EXPECT_EQ(r.ctrl.m_nPosition, at100);

  // Dragged to 230 and released there.
  r.slider.onLButtonUp(12 + 230);
  const std::uint32_t at230 = r.host.timeOfSlider(230);
  EXPECT_EQ(r.ctrl.m_bStopped, 0);
  EXPECT_EQ(r.ctrl.m_bQuietStop, 0);
  EXPECT_EQ(r.ctrl.m_bMoved, 1);
  EXPECT_EQ(r.timers.running[kPositionTimerId], 500u);
  r.run(milliseconds(200));
  // The resumed sound starts at the time of position 230; after 200 ms of play it is within 30 ms
  // of that time plus 200.
  EXPECT_NEAR(r.ctrl.GetPosition(), at230 + 200, 30);
}

TEST(PositionSlider, StopDuringTheDragKeepsThePlayerStopped) {
  Rig r(20.0);
  r.play();
  r.run(milliseconds(100));
  r.slider.onLButtonDown(200);
  r.ctrl.m_bQuietStop = 0; // what STOP does
  r.slider.onLButtonUp(300);
  EXPECT_EQ(r.ctrl.m_bStopped, 1);
  EXPECT_EQ(r.slider.m_bResume, 0);
  EXPECT_EQ(r.timers.running.count(kPositionTimerId), 0u);
}

TEST(PositionSlider, AResumeThatCannotPlayLeavesThePlayerStopped) {
  Rig r(20.0);
  r.play();
  r.run(milliseconds(100));
  r.slider.onLButtonDown(200);
  r.app.m_strCurFile.clear(); // the current file went away meanwhile
  // With no current file, Play returns 0, so the resume sets m_bStopped back to 1.
  r.slider.onLButtonUp(300);
  EXPECT_EQ(r.ctrl.m_bStopped, 1);
  EXPECT_EQ(r.ctrl.m_bQuietStop, 0);
}

TEST(PositionSlider, ReleaseWithoutPressSeeksAndResumes) {
  Rig r(20.0);
  r.play();
  r.run(milliseconds(100));
  // No press came first, so the release seeks and refreshes the bar once, then resumes through the
  // m_bResume that stopQuietly set.
  r.slider.onLButtonUp(12 + 50);
  EXPECT_EQ(r.host.refreshes, 1);
  EXPECT_EQ(r.ctrl.m_bStopped, 0);
  r.run(milliseconds(100));
  EXPECT_NEAR(r.ctrl.GetPosition(), r.host.timeOfSlider(50) + 100, 30);
}

TEST(PositionSlider, WithoutAFileThePressLeavesTheThumbAndAMoveEndsIt) {
  Rig r(20.0);
  r.slider.m_bHasLength = 0;
  r.host.pos = 0;
  // Without a length, the press leaves the thumb at 0 but still counts as held.
  r.slider.onLButtonDown(80);
  EXPECT_EQ(r.host.pos, 0);
  EXPECT_EQ(r.slider.m_bButtonDown, 1);
  r.slider.onMouseMove(90);
  EXPECT_EQ(r.slider.m_bButtonDown, 0);
  EXPECT_FALSE(r.host.captured);
}

TEST(PositionSlider, WheelMovesOnlyAStoppedPlayer) {
  Rig r(20.0);
  r.host.pos = 100;
  // While stopped, the position from before the turn, 100, is posted, and the trackbar then moves
  // the thumb to 101.
  EXPECT_EQ(r.slider.onMouseWheel(-120), 1);
  EXPECT_EQ(r.host.posted, std::vector<int>{100});
  EXPECT_EQ(r.host.pos, 101);
  EXPECT_EQ(r.ctrl.m_bWheelScroll, 1);
  EXPECT_EQ(r.ctrl.m_bMoved, 1);

  r.ctrl.GetPosition(); // the position last reported while stopped
  const std::uint32_t stoppedAt = r.ctrl.m_nStoppedPosition;
  r.play();
  r.run(milliseconds(500));
  // While playing, the bar is shown the length together with m_nStoppedPosition from before play,
  // not the position now playing.
  r.slider.preTranslateWheel();
  EXPECT_EQ(r.slider.onMouseWheel(-120), 0);
  EXPECT_EQ(r.host.pos, 101) << "the thumb stays while playing";
  EXPECT_EQ(r.host.posted.size(), 1u);
  ASSERT_EQ(r.host.shown.size(), 1u);
  EXPECT_EQ(r.host.shown[0], std::make_pair(r.ctrl.GetLength(), stoppedAt));
}

TEST(PositionSlider, MarkTips) {
  // Tooltip mode.
  SliderTip t = decideSliderTip(true, 3, false, 3723000);
  EXPECT_EQ(t.action, SliderTipAction::kShow);
  // 3723000 ms is 1 h 2 min 3 s.
  EXPECT_EQ(t.text, "01:02:03");
  EXPECT_TRUE(t.tipShown);
  // In tooltip mode, a mark at 0 still gets its text.
  t = decideSliderTip(true, 0, false, 0);
  EXPECT_EQ(t.text, "00:00:00");
  t = decideSliderTip(true, kNoMarkHovered, true, 0);
  EXPECT_EQ(t.action, SliderTipAction::kPop);
  EXPECT_EQ(t.textId, 61453u);
  EXPECT_FALSE(t.tipShown);
  EXPECT_EQ(decideSliderTip(true, kNoMarkHovered, false, 0).action, SliderTipAction::kNothing);

  // Fallback window: empty for a mark at 0, the axis text off the marks.
  t = decideSliderTip(false, 1, false, 0);
  EXPECT_EQ(t.action, SliderTipAction::kFallback);
  EXPECT_EQ(t.text, "");
  EXPECT_EQ(t.textId, 0u);
  // 90061000 ms is 25 h 1 min 1 s; hours are not wrapped at 24.
  t = decideSliderTip(false, 1, false, 90061000);
  EXPECT_EQ(t.text, "25:01:01");
  t = decideSliderTip(false, kNoMarkHovered, false, 5000);
  EXPECT_EQ(t.textId, 61453u);
}

} // namespace
