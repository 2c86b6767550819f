// The frame's playback commands against the null wave output on a fake clock: repeats, the end,
// index skips, cue play through a list, the slider's scroll codes and deferred index writes.
#include <gtest/gtest.h>

#include <map>

#include "player/core/adpcm_wave_test_util.h"
#include "player/core/play_commands.h"

namespace {

using namespace quenbar::player::adpcmtest;
using namespace quenbar::player;
using quenbar::audio::NullWaveOutput;
using std::chrono::milliseconds;

// Records each call the commands make of the frame and runs window timers on a fake millisecond
// clock. setWindowTimer stores the period and the next due time, and killWindowTimer drops both,
// so running() tells whether a timer is set.
struct FakeFrame : PlayFrameHost {
  std::map<int, unsigned> timers;
  // Rig::run compares these absolute due times with nowMs to decide which timers fire in a step.
  std::map<int, std::int64_t> due; // ms of the fake clock
  std::int64_t nowMs = 0;
  std::vector<int> statusTexts;
  std::vector<std::uint32_t> shown;
  std::uint32_t axis = 0;
  int scale = 1;
  bool buttonDown = false;
  int current = 0;
  std::vector<std::string> items;
  int beeps = 0;
  int full = 0;
  std::function<void(int)> select;

  void setWindowTimer(int id, unsigned ms) override {
    timers[id] = ms;
    due[id] = nowMs + ms;
  }
  void killWindowTimer(int id) override {
    timers.erase(id);
    due.erase(id);
  }
  void setStatusText(int type) override { statusTexts.push_back(type); }
  // The axis follows each shown position, so a later axisPosition() returns the last shown one
  // unless a test sets axis by hand.
  void showPlayPosition(std::uint32_t, std::uint32_t position) override {
    shown.push_back(position);
    axis = position;
  }
  void showPlayingPosition() override { ++playingShown; }
  int playingShown = 0;
  std::uint32_t axisPosition() override { return axis; }
  void setAxisPosition(std::uint32_t ms) override { axis = ms; }
  int timeScale() override { return scale; }
  void PageTimeAxis(int) override {}
  // This fake treats 0 and 1000 as the slider's ends; SliderScrollCodes holds the thumb at 1000
  // and then lets it go at 500.
  bool sliderAtEnd(int position) override { return position == 0 || position == 1000; }
  bool sliderButtonDown() override { return buttonDown; }
  int currentItem() override { return current; }
  int itemCount() override { return static_cast<int>(items.size()); }
  void SelectOnly(int item) override {
    current = item;
    if (select) select(item);
  }
  void beep() override { ++beeps; }
  void indexFull() override { ++full; }
  void indexWriteFailed() override { ++writeFailures; }
  int writeFailures = 0;
  bool running(int id) const { return timers.count(id) != 0; }
};

// Wires one CPlayCtrl and PlayCommands to the fake frame. The wave output is the null output read
// against `now`, so the playback position only advances when run() moves `now`.
struct Rig {
  std::chrono::nanoseconds now{1'000'000'000};
  FakeFrame frame;
  PlayAppState app;
  // The factory builds a fresh null output each time the control opens a device. The nullptr
  // status sink leaves status_ empty, so the control's `if (status_)` checks skip every status
  // call.
  CPlayCtrl ctrl{app, frame, nullptr,
                 [this](std::uint32_t rate, std::uint16_t ch) {
                   return std::make_unique<NullWaveOutput>(rate, ch, [this] { return now; });
                 },
                 false};
  PlayCommands cmd{ctrl, app, frame};

  Rig() {
    // Selecting an item does what the frame would do: it sets the current file and reloads its
    // length and marks. This means cue play's move to the next item also switches the control's
    // file.
    frame.select = [this](int item) {
      app.m_strCurFile = frame.items[item];
      ctrl.LoadFileInfo();
    };
  }
  void use(const fs::path& folder, std::vector<std::string> names) {
    app.m_strCurFolder = folder.string();
    // 17 is neither 0 nor 16, so CPlayCtrl::Play passes its device check without force.
    app.m_nDeviceKind = 17;
    frame.items = std::move(names);
    frame.SelectOnly(0);
  }
  // Time passes in 10 ms steps; each running timer fires every period, as window timers do.
  void run(milliseconds d) {
    // Each 10 ms step pumps the device, moves both clocks together, then fires every due timer.
    // The loop walks a copy of `due`, so an OnTimer call can set or kill timers without breaking
    // the iteration.
    for (auto t = milliseconds(0); t < d; t += milliseconds(10)) {
      ctrl.device().pump();
      now += milliseconds(10);
      frame.nowMs += 10;
      auto due = frame.due;
      for (auto [id, at] : due) {
        // This skips a timer that an earlier OnTimer in the same step has killed.
        if (!frame.running(id) || at > frame.nowMs) continue;
        // The timer is rescheduled before OnTimer runs, so an OnTimer call that sets the timer
        // again replaces this due time.
        frame.due[id] = frame.nowMs + frame.timers[id];
        cmd.OnTimer(id);
      }
    }
  }
};

// Writes a standard-quality WAV of speech-like samples; the sample count is seconds ×
// samplesPerSec, so 3.0 s gives three seconds' worth of samples.
fs::path wave(const fs::path& dir, const std::string& name, double seconds) {
  const auto* q = adpcmQualityFor(kQualityStandard);
  auto rec = makeRecord(kQualityStandard);
  fs::path p = dir / name;
  EXPECT_TRUE(writeWave(p, &rec, kQualityStandard, RecordFamily::Wav,
                        speechLike(static_cast<std::size_t>(seconds * q->samplesPerSec), q->samplesPerSec),
                        q->sourceBufferSize));
  return p;
}

TEST(PlayCommands, PlayAndStop) {
  Rig r;
  auto dir = testDir();
  wave(dir, "a.wav", 3.0);
  r.use(dir, {"a.wav"});
  r.cmd.onPlay();
  EXPECT_EQ(r.ctrl.m_bStopped, 0);
  EXPECT_FALSE(r.cmd.canPlay());
  // CheckEnd sets this timer again at 400 ms for as long as the position stays below the length.
  EXPECT_TRUE(r.frame.running(kEndTimerId));
  EXPECT_TRUE(r.frame.running(kPositionTimerId));
  r.run(milliseconds(1000));
  r.cmd.onStop();
  EXPECT_EQ(r.ctrl.m_bStopped, 1);
  EXPECT_EQ(r.cmd.m_bFocusPlayButton, 1);
  EXPECT_TRUE(r.frame.timers.empty());
  // The 30 ms tolerance covers the 10 ms stepping of run().
  EXPECT_NEAR(r.frame.shown.back(), 1000, 30);

  // Played to the end: the end check stops it and kills its timer.
  r.cmd.onPlay();
  // The file is 3 s long and playback is already at about 1000 ms, so 2600 ms more passes the end.
  // CheckEnd then pins m_nPosition to the length and sets m_bStopped and m_bAtEnd.
  r.run(milliseconds(2600));
  EXPECT_EQ(r.ctrl.m_bStopped, 1);
  EXPECT_EQ(r.ctrl.m_bAtEnd, 1);
  EXPECT_FALSE(r.frame.running(kEndTimerId));
  // Play at the end starts over at 0.
  r.cmd.onPlay();
  // Play starts again at 0 because m_nPosition >= m_nLength.
  EXPECT_EQ(r.frame.axis, 0u);
  r.run(milliseconds(300));
  EXPECT_NEAR(r.ctrl.GetPosition(), 300, 30);
  // The position refresh follows this playback too: the end reached before lies behind it.
  EXPECT_EQ(r.ctrl.m_bAtEnd, 0);
  const int refreshes = r.frame.playingShown;
  r.run(milliseconds(1100));
  EXPECT_TRUE(r.frame.running(kPositionTimerId));
  EXPECT_GE(r.frame.playingShown, refreshes + 2);
}

TEST(PlayCommands, RewindReleasedResumesAndHeldToTheStartStops) {
  Rig r;
  auto dir = testDir();
  wave(dir, "a.wav", 30.0);
  r.use(dir, {"a.wav"});
  // The control is stopped, so seekDevice does nothing and onPlay starts the device at 9000.
  r.ctrl.Seek(kSeekTo, 9000);
  r.cmd.onPlay();
  r.run(milliseconds(200));
  // The rewind steps back from m_nPosition, so the device's live position is copied into it first.
  r.ctrl.m_nPosition = r.ctrl.GetPosition();
  r.cmd.onRewind();
  EXPECT_EQ(r.cmd.m_nRepeatKind, kRepeatRewind);
  EXPECT_EQ(r.frame.statusTexts.back(), kPlayStatusRewinding);
  EXPECT_EQ(r.ctrl.m_bQuietStop, 1);
  EXPECT_EQ(r.ctrl.m_bStopped, 1);
  // Playback went from 9000 to about 9200, and the first step of 600 leaves about 8600.
  EXPECT_NEAR(r.ctrl.m_nPosition, 8600, 30);
  const std::uint32_t before = r.ctrl.m_nPosition;
  r.run(milliseconds(100));
  // One rewind tick in these 100 ms grew the step by 1.2× (600 → 720) and moved the position back
  // by the new step.
  EXPECT_EQ(r.cmd.m_nRepeatStep, 720u);
  EXPECT_EQ(r.ctrl.m_nPosition, before - 720);

  // Released mid-file: playback resumes from the new position.
  r.cmd.onRepeatEnd(kRepeatRewind);
  EXPECT_EQ(r.cmd.m_nRepeatKind, kRepeatNone);
  EXPECT_FALSE(r.frame.running(kRewindTimerId));
  EXPECT_EQ(r.ctrl.m_bStopped, 0);
  EXPECT_EQ(r.ctrl.m_bQuietStop, 0);
  r.run(milliseconds(100));
  // Playback restarts from before − 720 and runs 100 ms further.
  EXPECT_NEAR(r.ctrl.GetPosition(), before - 720 + 100, 30);

  // Held to the start: the seek that hits it clears the quiet stop, so the repeat ends stopped at 0.
  r.ctrl.m_nPosition = r.ctrl.GetPosition();
  r.cmd.onRewind();
  // The growing steps (864, 1036, 1244, …) soon exceed the roughly 8 s left. The kSeekBack
  // underflow branch then sets 0, stops and silences the device, and returns 0.
  r.run(milliseconds(2000));
  EXPECT_EQ(r.cmd.m_nRepeatKind, kRepeatNone) << "the repeat ends at the start by itself";
  EXPECT_EQ(r.ctrl.GetPosition(), 0u);
  EXPECT_EQ(r.ctrl.m_bStopped, 1);
  // Once the repeat ends, the status goes back to the file-count text.
  EXPECT_EQ(r.frame.statusTexts.back(), kPlayStatusFileCount);
}

TEST(PlayCommands, StepGrowsByFourPercentPastEightSeconds) {
  Rig r;
  std::uint32_t step = 600;
  r.cmd.m_nRepeatStep = 600;
  for (int i = 0; i < 30; ++i) {
    // This mirrors the growth rule: ×1.2 while the step is at most 8000 ms, ×1.04 above it,
    // truncated each time (600 → 720 → 864).
    step = step <= 8000 ? static_cast<std::uint32_t>(step * 1.2) : static_cast<std::uint32_t>(step * 1.04);
    // The test expects each OnTimer call here to apply exactly one growth step, with no file
    // loaded.
    r.cmd.OnTimer(7);
    ASSERT_EQ(r.cmd.m_nRepeatStep, step);
  }
  // Starting from 600, the ×1.2 stage passes 8000 in about fifteen steps, so the ×1.04 stage is
  // exercised too.
  EXPECT_GT(step, 8000u);
}

TEST(PlayCommands, FastForwardHeldStopsAtTheEnd) {
  Rig r;
  auto dir = testDir();
  wave(dir, "a.wav", 6.0);
  r.use(dir, {"a.wav"});
  // Fast-forward starts stopped at 0 on a 6 s file.
  r.cmd.onFastForward();
  EXPECT_EQ(r.cmd.m_nRepeatKind, kRepeatForward);
  // Within 1500 ms the growing steps overshoot the length. kSeekForward's overflow branch pins the
  // position to the length, sets m_bAtEnd, stops the control and clears the quiet stop.
  r.run(milliseconds(1500));
  EXPECT_EQ(r.ctrl.m_nPosition, r.ctrl.GetLength());
  EXPECT_EQ(r.ctrl.m_bAtEnd, 1);
  EXPECT_EQ(r.cmd.m_nRepeatKind, kRepeatNone);
  EXPECT_EQ(r.ctrl.m_bStopped, 1);
  // The control is already at the end, so no new repeat starts.
  r.cmd.onFastForward();
  EXPECT_EQ(r.cmd.m_nRepeatKind, kRepeatNone) << "nothing at the end";
}

TEST(PlayCommands, IndexSkip) {
  Rig r;
  auto dir = testDir();
  wave(dir, "a.wav", 10.0);
  r.use(dir, {"a.wav"});
  // The marks are set straight in the control; the file is not touched.
  r.ctrl.m_nIndexMarks = {2000, 6000};
  r.ctrl.m_nIndexCount = 2;
  r.cmd.onPlay();
  r.run(milliseconds(500));
  // From about 500 ms, the skip goes to 2000, the first mark after the position, and playback
  // continues.
  r.cmd.onIndexSkip();
  EXPECT_EQ(r.ctrl.m_nPosition, 2000u);
  EXPECT_EQ(r.ctrl.m_bStopped, 0);
  r.run(milliseconds(300));
  EXPECT_NEAR(r.ctrl.GetPosition(), 2300, 30) << "plays on from the mark";
  r.ctrl.m_nPosition = r.ctrl.GetPosition();
  r.cmd.onIndexSkip();
  EXPECT_EQ(r.ctrl.m_nPosition, 6000u);
  // The control is stopped at 6100, past the last mark, so the skip can only go to the end.
  r.ctrl.m_nPosition = 6100;
  r.ctrl.Stop(&r.frame);
  r.cmd.onIndexSkip();
  EXPECT_EQ(r.ctrl.m_nPosition, r.ctrl.GetLength()) << "no later mark: the end";
  EXPECT_EQ(r.ctrl.m_bStopped, 1);
  EXPECT_EQ(r.ctrl.m_bAtEnd, 1);
}

// A mark that cannot reach its file (the file went while it played) is said, and the bar shows the
// marks the file holds.
TEST(PlayCommands, AFailedIndexWriteIsToldAndTheMarksAreTheFilesAgain) {
  Rig r;
  auto dir = testDir();
  auto p = wave(dir, "gone.wav", 10.0);
  r.use(dir, {"gone.wav"});
  r.cmd.onPlay();
  r.run(milliseconds(500));
  r.frame.axis = 3000;
  r.cmd.onInsertIndex();
  ASSERT_EQ(r.cmd.m_bIndexWritePending, 1);
  ASSERT_EQ(r.ctrl.m_nIndexCount, 1);
  // The file disappears while its mark write is still deferred.
  fs::remove(p);
  // Stop tries the deferred write. The failure is reported once, the pending flag is cleared, and
  // the marks are reloaded from the missing file, which gives a count of 0.
  r.cmd.onStop();
  EXPECT_EQ(r.frame.writeFailures, 1);
  EXPECT_EQ(r.cmd.m_bIndexWritePending, 0);
  EXPECT_EQ(r.ctrl.m_nIndexCount, 0);
}

TEST(PlayCommands, MarkInsertedWhilePlayingIsWrittenAtStop) {
  Rig r;
  auto dir = testDir();
  auto p = wave(dir, "a.wav", 10.0);
  r.use(dir, {"a.wav"});
  // The original bytes are kept to show the file stays untouched while playback runs.
  const auto original = readBytes(p);
  r.cmd.onPlay();
  r.run(milliseconds(1000));
  r.frame.axis = 3000;
  r.cmd.onInsertIndex();
  EXPECT_EQ(r.ctrl.m_nIndexCount, 1);
  EXPECT_EQ(r.cmd.m_bIndexWritePending, 1);
  EXPECT_EQ(readBytes(p), original) << "not while playing";
  r.cmd.onStop();
  EXPECT_EQ(r.cmd.m_bIndexWritePending, 0);
  IndexMarks m{};
  // The static overload takes the 10 s length, and ReadIndexMarks clears any mark above that
  // length.
  EXPECT_EQ(CPlayCtrl::ReadIndexMarks(p, m, 10000), 1);
  EXPECT_EQ(m[0], 3000);

  // Stopped: written at once; a mark within a second beeps.
  r.frame.axis = 3500;
  // 3500 is only 500 ms from the mark at 3000, so the insert is refused with a beep and nothing is
  // written.
  r.cmd.onInsertIndex();
  EXPECT_EQ(r.frame.beeps, 1);
  r.frame.axis = 7000;
  r.cmd.onInsertIndex();
  EXPECT_EQ(CPlayCtrl::ReadIndexMarks(p, m, 10000), 2);
  r.frame.axis = 6500;
  // The delete at 6500 removes the mark at 7000 and leaves only 3000 in the file.
  r.cmd.onDeleteIndex();
  EXPECT_EQ(CPlayCtrl::ReadIndexMarks(p, m, 10000), 1);
  EXPECT_EQ(m[0], 3000);

  // Pending at close: the flush still writes it.
  r.cmd.onPlay();
  r.frame.axis = 8000;
  r.cmd.onInsertIndex();
  EXPECT_EQ(r.cmd.m_bIndexWritePending, 1);
  // FlushIndexWrite writes the pending marks even though playback is still running.
  r.cmd.FlushIndexWrite();
  EXPECT_EQ(CPlayCtrl::ReadIndexMarks(p, m, 10000), 2);
}

// A mark set while playing, then the end reached, then a mark set while stopped: the stopped
// edit writes both, and the earlier pending write cannot come back later over the newer marks.
TEST(PlayCommands, AMarkPendingAtTheEndIsNotLostToALaterEdit) {
  Rig r;
  auto dir = testDir();
  auto p = wave(dir, "a.wav", 2.0);
  r.use(dir, {"a.wav"});
  r.cmd.onPlay();
  r.run(milliseconds(500));
  r.frame.axis = 400;
  r.cmd.onInsertIndex();
  ASSERT_EQ(r.cmd.m_bIndexWritePending, 1);
  // Reaching the end goes through CheckEnd, not onStop, so the mark at 400 is still pending here.
  r.run(milliseconds(3000));
  ASSERT_EQ(r.ctrl.m_bAtEnd, 1);
  r.frame.axis = 1500;
  // The stopped insert writes both marks and clears the pending flag. Because of that, the onStop
  // below has no older single-mark set to write over them.
  r.cmd.onInsertIndex(); // stopped: written at once
  EXPECT_EQ(r.cmd.m_bIndexWritePending, 0);
  r.cmd.onStop();
  IndexMarks m{};
  EXPECT_EQ(CPlayCtrl::ReadIndexMarks(p, m, 2000), 2);
  EXPECT_EQ(m[0], 400);
  EXPECT_EQ(m[1], 1500);
}

TEST(PlayCommands, CuePlayStepsThroughTheListAndEndsWithABeep) {
  Rig r;
  auto dir = testDir();
  wave(dir, "a.wav", 8.0);
  wave(dir, "b.wav", 2.0);
  r.use(dir, {"a.wav", "b.wav"});
  r.cmd.onCuePlay();
  EXPECT_EQ(r.ctrl.m_bCueTimer, 1);
  // With m_bCueStopKills at 0, CPlayCtrl::Stop leaves the cue timer running, so stopping one file
  // does not end cue play.
  EXPECT_EQ(r.ctrl.m_bCueStopKills, 0);
  EXPECT_EQ(r.ctrl.m_bStopped, 0);
  r.run(milliseconds(5600));
  EXPECT_EQ(r.frame.current, 1) << "after 5.5 s the next file";
  EXPECT_EQ(r.ctrl.m_bStopped, 0);
  r.run(milliseconds(1500));
  // b.wav lasts 2 s and is played to its end. CheckEnd with m_bCueTimer set then arms the cue
  // timer at 10 ms.
  EXPECT_EQ(r.frame.current, 1) << "a short file plays to its end first";
  r.run(milliseconds(1500));
  // Moving on from the last item reaches item 0, where cue play began, so it ends with a beep and
  // clears m_bCueTimer.
  EXPECT_EQ(r.frame.beeps, 1) << "back at the first file: cue play ends";
  EXPECT_EQ(r.ctrl.m_bCueTimer, 0);
}

// The file where cue play begins was stopped half-way: cue play still plays it from its start.
TEST(PlayCommands, CuePlayStartsTheCurrentFileAtItsBeginning) {
  Rig r;
  auto dir = testDir();
  wave(dir, "a.wav", 8.0);
  wave(dir, "b.wav", 8.0);
  r.use(dir, {"a.wav", "b.wav"});
  r.cmd.onPlay();
  r.run(milliseconds(3000));
  r.cmd.onStop();
  // The file was stopped at about 3000 ms; cue play must not resume from there.
  ASSERT_GT(r.ctrl.GetPosition(), 2500u);
  r.cmd.onCuePlay();
  EXPECT_EQ(r.frame.current, 0);
  r.run(milliseconds(200));
  EXPECT_LT(r.ctrl.GetPosition(), 1000u);
  r.cmd.onStop();
}

TEST(PlayCommands, SliderScrollCodes) {
  Rig r;
  auto dir = testDir();
  wave(dir, "a.wav", 10.0);
  r.use(dir, {"a.wav"});
  r.cmd.onPlay();
  r.run(milliseconds(200));
  // kTbBottom jumps to the length and stops quietly, so the status text and m_bMoved are left
  // unchanged.
  r.cmd.onPositionScroll(kTbBottom, 0);
  EXPECT_EQ(r.ctrl.m_bStopped, 1);
  EXPECT_EQ(r.ctrl.m_bQuietStop, 1);
  EXPECT_EQ(r.ctrl.m_nPosition, r.ctrl.GetLength());
  r.frame.axis = 4000;
  // Playback resumes at the axis position (4000), not at the slider position that was passed in.
  r.cmd.onPositionScroll(kTbEndTrack, 0);
  EXPECT_EQ(r.ctrl.m_bStopped, 0) << "resumes where the slider was let go";
  EXPECT_EQ(r.ctrl.m_bQuietStop, 0);
  r.run(milliseconds(200));
  EXPECT_NEAR(r.ctrl.GetPosition(), 4200, 30);

  // At a zoomed scale, holding the thumb at an end pages the axis on a timer.
  r.frame.scale = 3;
  r.cmd.onPositionScroll(kTbThumbTrack, 1000);
  // With a zoomed scale, a thumb held at an end starts the track timer with an 800 ms period.
  EXPECT_EQ(r.frame.timers.at(kTrackTimerId), 800u);
  r.cmd.OnTimer(kTrackTimerId);
  r.cmd.OnTimer(kTrackTimerId);
  r.cmd.OnTimer(kTrackTimerId);
  // After three ticks the period has fallen to 400 ms.
  EXPECT_EQ(r.frame.timers.at(kTrackTimerId), 400u);
  r.cmd.onPositionScroll(kTbThumbTrack, 500);
  // Moving the thumb off the end kills the timer and resets the tick count.
  EXPECT_FALSE(r.frame.running(kTrackTimerId));
  EXPECT_EQ(r.cmd.m_nTrackRepeat, 1);
}

} // namespace
