// The play-control bar's decisions as plain functions: the position text, when a held button may
// start a repeat, the tooltip texts, the bar's height, and what a position-slider scroll does.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quenbar::player {

// The bar's controls by id (their object names).
namespace barid {
inline constexpr int kRew = 1000;
inline constexpr int kStop = 1001;
inline constexpr int kPlay = 1002;
inline constexpr int kVolume = 1003;
inline constexpr int kPosition = 1005;
inline constexpr int kFf = 1006;
inline constexpr int kScale = 1012;
inline constexpr int kLengthDisplay = 1047;
inline constexpr int kPositionDisplay = 1048;
inline constexpr int kSkip = 1180;
inline constexpr int kPositionLabel = 1202;
inline constexpr int kLengthLabel = 1203;
inline constexpr int kVolumeLabel = 1205;
inline constexpr int kSeparator = 1206;
inline constexpr int kSeparatorHidden = 1207;
} // namespace barid

inline constexpr int kPlayBarWidth = 593;

// "0H05M30S": the position clamped to the length, in whole seconds.
std::string positionText(std::uint64_t length, std::uint64_t position);

// A held REW starts only away from the start, FF and SKIP only away from the end.
bool repeatMayStart(int kind, std::uint64_t position, std::uint64_t length);

// Tooltips carry their own texts only with a browser version that is known and not "4...";
// otherwise the texts are served on request.
bool toolTextsOwned(std::string_view browserVersion);
// The text requested for a control; 0 for none.
unsigned toolTextId(int controlId);
// The scale slider's tip while it moves, for the length in ms; 0 for none.
unsigned scaleTipId(int position, std::uint64_t lengthMs);

// The bar's height in pixels at a vertical DPI (86 at 96).
int playBarHeight(int dpiY);

// Where the bar's controls go at a logical DPI: their places at 96 DPI, scaled (x by the
// horizontal DPI, y as the bar's height grows), so nothing overlaps or leaves the bar.
struct BarRect {
  int x = 0, y = 0, w = 0, h = 0;
  bool operator==(const BarRect&) const = default;
};
struct PlayBarLayout {
  int width = kPlayBarWidth;
  BarRect buttons[5]; // REW, STOP, PLAY, FF, SKIP
  BarRect positionSlider, scaleSlider;
  BarRect positionDisplay, lengthDisplay, positionLabel, lengthLabel;
  BarRect volumeSlider, volumeLabel, separator;
};
PlayBarLayout playBarLayoutFor(int dpiX, int dpiY);

// What the bar does with a horizontal scroll.
enum class BarScrollThen {
  kNone,
  kShow,           // repaint the labels and the position text
  kTop,            // slider and position to 0, reposition
  kBottom,         // slider to its maximum, position to the length, reposition
  kSliderToStart,  // the slider back to 0
  kPreviousWindow, // slider to its maximum, reposition
  kWindowEnd,      // position := the end of the window shown
  kHoldEnd,        // position := window end, slider kept at its maximum
  kNextWindow,     // position := window end, slider to 0, reposition
};
struct BarScrollStep {
  bool drop = false;    // the scroll is dropped whole
  bool toFrame = false; // the frame gets UM_POSITION_SCROLL
  bool take = false;    // the axis takes the slider's position first
  BarScrollThen then = BarScrollThen::kNone;
};
BarScrollStep decideBarScroll(int code, bool fromSlider, bool playing, bool wheelScroll, int sliderPos, int sliderMax,
                              std::uint64_t playPosition, std::uint64_t playLength);

} // namespace quenbar::player
