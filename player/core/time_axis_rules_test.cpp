// The time axis's tables and mappings as tables of cases, a ten-hour file included.
#include <gtest/gtest.h>

#include "player/core/time_axis_rules.h"

namespace {

using namespace quenbar::player;

// Each row's upper bound is tested with one past it. 0 takes the first row, and 216,000,001 takes
// the fallback step.
TEST(TimeAxis, WholeFileStepTable) {
  struct Case {
    std::uint64_t length, step;
    bool subSecond;
  } cases[] = {{0, 500, true},
               {2000, 500, true},
               {2001, 1000, false},
               {6000, 1000, false},
               {30000, 5000, false},
               {60000, 10000, false},
               {60001, 30000, false},
               {360000, 60000, false},
               {1800000, 300000, false},
               {3600000, 600000, false},
               {3600001, 1800000, false},
               {21600000, 3600000, false},
               {108000000, 18000000, false},
               {216000000, 36000000, false},
               {216000001, 108000000, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    EXPECT_EQ(wholeFileStep(c.length).major, c.step);
    EXPECT_EQ(wholeFileStep(c.length).subSecond, c.subSecond);
  }
}

TEST(TimeAxis, TicksAndLabels) {
  // The empty-file case: one tick at x0 and one label.
  auto t = wholeFileTicks(0, 10, 300);
  EXPECT_EQ(t.ticks, std::vector<int>{10});
  EXPECT_EQ(t.labels, 1);
  // 10 s at 1 s steps (5000 ms for up to 30 s): minor 1000 ms, ten ticks 30 px apart, two labels.
  t = wholeFileTicks(10000, 10, 300);
  ASSERT_EQ(t.ticks.size(), 10u);
  EXPECT_EQ(t.ticks[1], 40);
  EXPECT_EQ(t.ticks[9], 280);
  EXPECT_EQ(t.labels, 2);
  // A remainder of no more than a fifth of the step gets no label of its own.
  EXPECT_EQ(wholeFileTicks(11000, 0, 300).labels, 2);
  EXPECT_EQ(wholeFileTicks(10500, 0, 300).labels, 2);
  EXPECT_EQ(wholeFileTicks(6001, 0, 300).labels, 2) << "5000 ms steps, a remainder of 1001";
  // 6,000 ms falls in the 1,000 ms row and divides evenly, so there are six labels and no
  // remainder.
  EXPECT_EQ(wholeFileTicks(6000, 0, 300).labels, 6);
  // Over 300 px each tick is 10 px from the last: 5 + 150 = 155 at i = 15, and 305 at the end.
  auto fixed = fixedTicks(5, 300);
  EXPECT_EQ(fixed.front(), 5);
  EXPECT_EQ(fixed[15], 155);
  EXPECT_EQ(fixed.back(), 305);
}

TEST(TimeAxis, WindowsAndZoom) {
  // 3,660,000 ms, one minute past the hour, so the last window of every fixed scale is partial.
  const std::uint64_t min61 = 61 * 60000;
  // Scale 1 ignores the window number and uses the whole-file step (1,800,000 for 61 minutes).
  // Scales 2, 3 and 5 all end in the same last minute, from 3,600,000 with step 10,000. The
  // ten-hour window 18 ends at 34,200,000, before the end. Window 19 ends exactly at 36,000,000,
  // so it is flagged partial while keeping its full length.
  struct Case {
    int scale;
    std::uint64_t length, number;
    AxisWindow want;
  } cases[] = {
      {1, min61, 3, {0, min61, 1800000, false}},
      {2, min61, 0, {0, 60000, 10000, false}},
      {2, min61, 60, {3600000, 60000, 10000, true}}, // the last minute: partial, dark red
      {3, min61, 6, {3600000, 60000, 10000, true}},
      {5, min61, 0, {0, 3600000, 600000, false}},
      {5, min61, 1, {3600000, 60000, 10000, true}},
      {4, 10ull * 3600000, 18, {32400000, 1800000, 300000, false}}, // ten hours
      {4, 10ull * 3600000, 19, {34200000, 1800000, 300000, true}},  // ends on the end: the last window
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.scale) + "/" + std::to_string(c.number));
    auto w = windowFor(c.scale, c.length, c.number);
    EXPECT_EQ(w.start, c.want.start);
    EXPECT_EQ(w.length, c.want.length);
    EXPECT_EQ(w.major, c.want.major);
    EXPECT_EQ(w.partial, c.want.partial);
  }
  // 125,000 and a plain 120,000 both lie in window 2. Only the boundary with the slider at its
  // maximum steps back, and 0 stays 0.
  EXPECT_EQ(windowNumberFor(125000, 60000, false), 2u);
  EXPECT_EQ(windowNumberFor(120000, 60000, false), 2u);
  EXPECT_EQ(windowNumberFor(120000, 60000, true), 1u) << "on a boundary with the slider at its end";
  EXPECT_EQ(windowNumberFor(0, 60000, true), 0u);
}

TEST(TimeAxis, SliderAndTime) {
  const std::uint64_t tenHours = 10ull * 3600000;
  auto whole = windowFor(1, tenHours, 0);
  // The whole-file window maps the end straight to the full width.
  EXPECT_EQ(sliderPositionFor(tenHours, tenHours, whole, 300, true), 300);
  // 18,000,000 × 300 is 5.4 billion, beyond 32 bits.
  EXPECT_EQ(sliderPositionFor(tenHours / 2, tenHours, whole, 300, true), 150) << "no 32-bit overflow";
  EXPECT_EQ(sliderPositionFor(5000, tenHours, whole, 300, false), 0) << "no file";
  EXPECT_EQ(timeForSlider(150, whole, 300), tenHours / 2);
  // Window 10 of one minute starts at 600,000. 630,000 is 30,000 ms in, so 30,000 × 300 / 60,000 =
  // 150.
  auto minute = windowFor(2, tenHours, 10);
  EXPECT_EQ(sliderPositionFor(630000, tenHours, minute, 300, true), 150);
  EXPECT_EQ(timeForSlider(150, minute, 300), 630000u);
  // Zero width returns the window start instead of dividing.
  EXPECT_EQ(timeForSlider(0, minute, 0), 600000u) << "no width: no division by zero";
  // A zero-length file gives a zero-length window, which maps to position 0.
  auto empty = windowFor(1, 0, 0);
  EXPECT_EQ(sliderPositionFor(0, 0, empty, 300, true), 0);
}

TEST(TimeAxis, ScaleSliderTable) {
  struct Case {
    std::uint64_t seconds;
    int max;
    std::vector<int> scales; // from the top position down
  } cases[] = {{60, 0, {}},          {61, 2, {1, 2}},         {600, 2, {1, 2}},          {601, 3, {1, 3, 2}},
               {1800, 3, {1, 3, 2}}, {3600, 4, {1, 4, 3, 2}}, {3601, 5, {1, 5, 4, 3, 2}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seconds);
    const std::uint64_t l = c.seconds * 1000;
    EXPECT_EQ(scaleSliderMax(l), c.max);
    EXPECT_EQ(scaleForSliderPosition(l, 0), 0) << "position 0 changes nothing";
    // Both directions are checked, so each position and scale map back to each other.
    for (std::size_t i = 0; i < c.scales.size(); ++i) {
      EXPECT_EQ(scaleForSliderPosition(l, static_cast<int>(i) + 1), c.scales[i]);
      EXPECT_EQ(sliderPositionForScale(l, c.scales[i]), static_cast<int>(i) + 1);
    }
  }
}

TEST(TimeAxis, Paging) {
  const std::uint64_t min61 = 61 * 60000;
  // Windows 0, 2 and 60 of one minute start at 0, 120,000 and 3,600,000.
  auto first = windowFor(2, min61, 0);
  auto third = windowFor(2, min61, 2);
  auto last = windowFor(2, min61, 60);
  EXPECT_EQ(pagePosition(2, min61, first, 1, true, false, 500), 500u) << "nothing before the start";
  // Back one window from 120,000 gives 60,000.
  EXPECT_EQ(pagePosition(2, min61, third, 1, true, false, 120000), 60000u);
  // Forward count + 1 windows: 120,000 + 2 × 60,000 = 240,000.
  EXPECT_EQ(pagePosition(2, min61, third, 1, false, true, 179000), 240000u);
  // The last window's start plus one minute reaches the length, so the position stays put.
  EXPECT_EQ(pagePosition(2, min61, last, 1, false, true, min61), min61) << "paging past the last does nothing";
  EXPECT_EQ(pagePosition(1, min61, windowFor(1, min61, 0), 1, false, true, 7), 7u) << "whole file: no paging";
}

TEST(TimeAxis, TextsAndMarks) {
  // 3,909 s is 1 h 5 min 9 s, and ten hours shows an hour count wider than one digit.
  EXPECT_EQ(FormatTime(0), "0H00M00S");
  EXPECT_EQ(FormatTime(3909), "1H05M09S");
  EXPECT_EQ(FormatTime(36000), "10H00M00S");
  // 150 s with a five-minute length gives "2.30". 725 s with a thirty-minute length gives
  // two-digit minutes, "12.05".
  EXPECT_EQ(formatAxisLabel(150000, 300000), "2.30");
  EXPECT_EQ(formatAxisLabel(725000, 1800000), "12.05");
  EXPECT_EQ(formatAxisLabel(3900000, 7200000), "1:05.00");

  // 60,000 + 60,000 is below 600,000, so the window is full and not partial.
  auto w = windowFor(2, 600000, 1); // 60 s to 120 s
  struct Case {
    std::uint64_t mark;
    bool shown;
    int x;
  } cases[] = {
      {59999, false, 0}, {60000, true, 16}, {90000, true, 16 + 144}, {120000, true, 16 + 288}, {120001, false, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mark);
    int x = -1;
    EXPECT_EQ(markX(c.mark, w, 10, 300, x), c.shown);
    if (c.shown) {
      EXPECT_EQ(x, c.x);
    }
  }
}

TEST(PositionSlider, TimeHoverAndTip) {
  // 150 of 300 over a 60,000 ms window from 600,000 gives 630,000.
  EXPECT_EQ(sliderTimeMs(150, 60000, 300, 600000), 630000u);
  EXPECT_EQ(sliderTimeMs(300, 10ull * 3600000, 300, 0), 36000000u) << "ten hours";
  EXPECT_EQ(sliderTimeMs(10, 60000, 0, 5000), 5000u) << "no range: no division by zero";

  // The triangle at 50 has its apex at (50, 22) and corners at (54, 26) and (46, 26), so hits need
  // x in 46..54 and y in 22..26. The one at 120 spans x 116..124.
  MarkTriangle marks[] = {triangleAt(50, 20), triangleAt(120, 20)};
  struct Case {
    int x, y, hovered;
  } cases[] = {{50, 22, 0},
               {46, 26, 0},
               {54, 26, 0},
               {45, 26, kNoMarkHovered},
               {50, 21, kNoMarkHovered},
               {50, 27, kNoMarkHovered},
               {121, 24, 1},
               {80, 24, kNoMarkHovered}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
    EXPECT_EQ(HitTestMarks(marks, 2, c.x, c.y), c.hovered);
  }
  // With count 0 no triangle is looked at.
  EXPECT_EQ(HitTestMarks(marks, 0, 50, 22), kNoMarkHovered) << "no marks counted";

  EXPECT_EQ(markTimeText(0), "00:00:00");
  // 3,723,000 ms is 1 h 2 min 3 s. Ten hours plus 59,999 ms shows 59 s, with the milliseconds
  // dropped.
  EXPECT_EQ(markTimeText(3723000), "01:02:03");
  EXPECT_EQ(markTimeText(10ull * 3600000 + 59999), "10:00:59");
}

} // namespace
