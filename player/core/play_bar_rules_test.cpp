// The play bar's rules as tables: the position text, repeat starts at the ends, tooltip texts,
// the bar's height and what each position-slider scroll does at the window's ends.
#include <gtest/gtest.h>

#include <iterator>
#include <vector>

#include "player/core/play_bar_rules.h"
#include "player/core/play_commands.h"

namespace {

using namespace quenbar::player;

TEST(PlayBarRules, PositionTextIsClampedWholeSeconds) {
  struct Case {
    std::uint64_t length, position;
    const char* text;
  } cases[] = {
      {600000, 330000, "0H05M30S"},
      {600000, 330999, "0H05M30S"},                     // whole seconds, truncated
      {600000, 900000, "0H10M00S"},                     // clamped to the length
      {0, 5000, "0H00M00S"},                            // an empty recording
      {3ull * 3600000 + 1, 3ull * 3600000, "3H00M00S"}, // past two hours
      {0xFFFFFFFFull, 0xFFFFFFFFull, "1193H02M47S"},    // the largest 32-bit length
  };
  // The last row: 4294967295 ms truncates to 4294967 s, which is 1193 h with 167 s, that is 2 min
  // 47 s, left over.
  for (const auto& c : cases) EXPECT_EQ(positionText(c.length, c.position), c.text) << c.position;
}

// Each kind is tried on either side of its end; kRepeatNone is refused even mid-file, through the
// default branch.
TEST(PlayBarRules, HeldButtonsStartNothingAtTheirEnd) {
  EXPECT_FALSE(repeatMayStart(kRepeatRewind, 0, 5000));
  EXPECT_TRUE(repeatMayStart(kRepeatRewind, 1, 5000));
  EXPECT_FALSE(repeatMayStart(kRepeatForward, 5000, 5000));
  EXPECT_TRUE(repeatMayStart(kRepeatForward, 4999, 5000));
  EXPECT_FALSE(repeatMayStart(kRepeatSkip, 5000, 5000));
  EXPECT_TRUE(repeatMayStart(kRepeatSkip, 0, 5000));
  EXPECT_FALSE(repeatMayStart(kRepeatNone, 100, 5000));
}

TEST(PlayBarRules, ToolTexts) {
  EXPECT_TRUE(toolTextsOwned("6.0.2900"));
  EXPECT_FALSE(toolTextsOwned("4.72"));
  EXPECT_FALSE(toolTextsOwned(""));
  // Pairs of control id and expected string id; the position slider (1005) and the position
  // display (1048) have no text and expect 0.
  const std::pair<int, unsigned> ids[] = {{1000, 61446}, {1001, 61447}, {1002, 61448}, {1003, 61451}, {1006, 61449},
                                          {1012, 61612}, {1180, 61792}, {1005, 0},     {1048, 0}};
  for (auto [id, text] : ids) EXPECT_EQ(toolTextId(id), text) << id;
}

// Each row gives a length in seconds and the expected tip for positions 1 to 5; the rows sit on
// both sides of each range bound of scaleTipId: 60/61, 600/601, 1800/1801 and 3600/3601.
TEST(PlayBarRules, ScaleTipNamesTheScaleOfEachPosition) {
  struct Case {
    std::uint64_t seconds;
    unsigned at[5];
  } cases[] = {
      {60, {61551, 61611, 61567, 61557, 0}},   {61, {61551, 61552, 61567, 61557, 0}},
      {600, {61551, 61552, 61567, 61557, 0}},  {601, {61551, 61557, 61552, 61557, 0}},
      {1800, {61551, 61557, 61552, 61557, 0}}, {1801, {61551, 61567, 61557, 61552, 0}},
      {3600, {61551, 61567, 61557, 61552, 0}}, {3601, {61551, 61611, 61567, 61557, 61552}},
  };
  for (const auto& c : cases)
    for (int p = 1; p <= 5; ++p) EXPECT_EQ(scaleTipId(p, c.seconds * 1000), c.at[p - 1]) << c.seconds << "s at " << p;
  // A position outside 1 to 5 gets no tip, even for a long recording.
  EXPECT_EQ(scaleTipId(0, 5000000), 0u);
}

TEST(PlayBarRules, BarHeight) {
  EXPECT_EQ(playBarHeight(96), 86);
  EXPECT_EQ(playBarHeight(120), 102); // the rows of sliders and buttons outgrow the plain scaling
  // At 192 DPI a = 140 and rows = 61 + 72 + 3 = 136, so 136 + 15 = 151 wins.
  EXPECT_EQ(playBarHeight(192), 151);
}

// At 96 DPI the controls sit on their pixel places; at any other DPI they scale with it and still
// fit the bar without overlapping.
TEST(PlayBarRules, ControlsArePlacedForTheDpi) {
  // At 96 DPI both the x scaling, (96v + 48) / 96, and the y scaling, (86v + 43) / 86, return v,
  // so every rectangle keeps its pixel place.
  const PlayBarLayout at96 = playBarLayoutFor(96, 96);
  EXPECT_EQ(at96.width, kPlayBarWidth);
  EXPECT_EQ(at96.buttons[0], (BarRect{25, 6, 60, 23}));
  // The fifth button starts at 25 + 4 × 60.
  EXPECT_EQ(at96.buttons[4], (BarRect{265, 6, 60, 23}));
  EXPECT_EQ(at96.positionSlider, (BarRect{20, 32, 485, 28}));
  EXPECT_EQ(at96.scaleSlider, (BarRect{508, 20, 19, 40}));
  // Non-positive DPIs fall back to 96.
  EXPECT_EQ(playBarLayoutFor(0, 0).positionSlider, at96.positionSlider);

  for (int dpi : {96, 120, 144, 192}) {
    SCOPED_TRACE(dpi);
    const PlayBarLayout l = playBarLayoutFor(dpi, dpi);
    // A tolerance of 1, because each width comes from two rounded edges.
    EXPECT_NEAR(l.positionSlider.w, 485 * dpi / 96, 1);
    EXPECT_NEAR(l.buttons[2].x, 145 * dpi / 96, 1);
    std::vector<BarRect> all(std::begin(l.buttons), std::end(l.buttons));
    for (const BarRect& r : {l.positionSlider, l.scaleSlider, l.positionDisplay, l.lengthDisplay, l.positionLabel,
                             l.lengthLabel, l.volumeSlider, l.volumeLabel, l.separator})
      all.push_back(r);
    for (std::size_t i = 0; i < all.size(); ++i) {
      const BarRect& a = all[i];
      EXPECT_GE(a.x, 0);
      EXPECT_LE(a.x + a.w, l.width) << i;
      EXPECT_LE(a.y + a.h, playBarHeight(dpi)) << i;
      for (std::size_t j = 0; j < i; ++j) {
        const BarRect& b = all[j];
        // Two rectangles are apart when one ends at or before the other starts on either axis, so
        // neighbours sharing an edge pass.
        const bool apart = a.x + a.w <= b.x || b.x + b.w <= a.x || a.y + a.h <= b.y || b.y + b.h <= a.y;
        EXPECT_TRUE(apart) << i << " overlaps " << j;
      }
    }
  }
}

// "at the start of the file" has play position 0, skipping the start-of-window branch; "at the end
// of the file" has play position equal to the length, skipping the end branch; both fall to kShow.
TEST(PlayBarRules, PositionScrolls) {
  using T = BarScrollThen;
  constexpr int kMax = 459;
  struct Case {
    const char* what;
    int code;
    int slider;
    std::uint64_t play;
    T then;
  } cases[] = {
      {"top", kTbTop, 200, 5000, T::kTop},
      {"bottom", kTbBottom, 200, 5000, T::kBottom},
      {"end of track at the start, position kept", kTbEndTrack, 0, 5000, T::kSliderToStart},
      {"line up at the start shows the window before", kTbLineUp, 0, 5000, T::kPreviousWindow},
      {"thumb track at the start", kTbThumbTrack, 0, 5000, T::kNone},
      {"at the start of the file", kTbLineUp, 0, 0, T::kShow},
      {"end of track at the end keeps the end", kTbEndTrack, kMax, 5000, T::kHoldEnd},
      {"line down at the end shows the next window", kTbLineDown, kMax, 5000, T::kNextWindow},
      {"thumb track at the end", kTbThumbTrack, kMax, 5000, T::kWindowEnd},
      {"at the end of the file", kTbLineDown, kMax, 10000, T::kShow},
      {"inside", kTbThumbPosition, 100, 5000, T::kShow},
  };
  for (const auto& c : cases) {
    // From the slider, not playing and with no wheel flag: nothing is dropped, every case reaches
    // the frame and every listed code is taken.
    const BarScrollStep s = decideBarScroll(c.code, true, false, false, c.slider, kMax, c.play, 10000);
    EXPECT_FALSE(s.drop) << c.what;
    EXPECT_TRUE(s.toFrame) << c.what;
    EXPECT_TRUE(s.take) << c.what;
    EXPECT_EQ(s.then, c.then) << c.what;
  }

  // The page codes only reach the frame; a scroll from no control (the wheel's) not even that.
  BarScrollStep page = decideBarScroll(kTbPageDown, true, false, false, 100, kMax, 5000, 10000);
  EXPECT_TRUE(page.toFrame);
  EXPECT_FALSE(page.take);
  // Not from the slider, so toFrame stays false; the wheel flag alone drops nothing while stopped.
  BarScrollStep wheel = decideBarScroll(kTbThumbPosition, false, false, true, 100, kMax, 5000, 10000);
  EXPECT_FALSE(wheel.drop);
  EXPECT_FALSE(wheel.toFrame);
  EXPECT_TRUE(wheel.take);
  // While playing, a scroll that the wheel flagged is dropped whole.
  EXPECT_TRUE(decideBarScroll(kTbLineDown, true, true, true, 100, kMax, 5000, 10000).drop);
  // Dropping needs both playing and the wheel flag.
  EXPECT_FALSE(decideBarScroll(kTbLineDown, true, true, false, 100, kMax, 5000, 10000).drop);
}

} // namespace
