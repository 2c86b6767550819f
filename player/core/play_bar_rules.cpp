// The play bar's rules.
#include "player/core/play_bar_rules.h"

#include <algorithm>

#include "player/core/play_commands.h"
#include "player/core/time_axis_rules.h"
#include "player/res/player_string_ids.h"

namespace quenbar::player {

// The position is clamped before the division, and integer division truncates: length 600000 with
// position 900000 gives 600 s, and position 330999 gives 330 s.
std::string positionText(std::uint64_t length, std::uint64_t position) {
  return FormatTime(std::min(position, length) / 1000);
}

// Any kind other than these three, kRepeatNone included, never starts a repeat; FF and SKIP are
// blocked only when the position equals the length exactly.
bool repeatMayStart(int kind, std::uint64_t position, std::uint64_t length) {
  switch (kind) {
  case kRepeatRewind: return position != 0;
  case kRepeatForward:
  case kRepeatSkip: return position != length;
  default: return false;
  }
}

bool toolTextsOwned(std::string_view browserVersion) {
  // Only the first character is checked: "" and any version starting with '4' give false, "6.0"
  // gives true.
  return !browserVersion.empty() && browserVersion.front() != '4';
}

unsigned toolTextId(int controlId) {
  switch (controlId) {
  case barid::kRew: return IDS_BAR_REWIND;
  case barid::kStop: return IDS_BAR_STOP;
  case barid::kPlay: return IDS_BAR_PLAY;
  case barid::kVolume: return IDS_BAR_VOLUME;
  case barid::kFf: return IDS_BAR_FAST_FORWARD;
  case barid::kScale: return IDS_BAR_TIME_SCALE;
  case barid::kSkip: return IDS_BAR_INDEX_SKIP;
  // Controls with no text of their own, such as the position slider or the displays, get 0.
  default: return 0;
  }
}

unsigned scaleTipId(int position, std::uint64_t lengthMs) {
  constexpr unsigned kWhole = IDS_SCALE_WHOLE_FILE, kOne = IDS_SCALE_ONE_MINUTE, kTen = IDS_SCALE_TEN_MINUTES,
                     kThirty = IDS_SCALE_THIRTY_MINUTES, kHour = IDS_SCALE_ONE_HOUR;
  // Whole seconds, truncated, so 600999 ms counts as 600 s and still falls in the 61–600 range. A
  // 1200 s recording gives the ten-minute tip at position 2, one minute at 3, ten minutes at 4 and
  // none at 5.
  const std::uint64_t s = lengthMs / 1000;
  switch (position) {
  case 1: return kWhole;
  case 2:
    if (s >= 61 && s <= 600) return kOne;
    if (s >= 601 && s <= 1800) return kTen;
    if (s >= 1801 && s <= 3600) return kThirty;
    // Lengths up to 60 s, and those past an hour, fall through to the hour tip here.
    return kHour;
  case 3:
    if (s >= 601 && s <= 1800) return kOne;
    if (s >= 1801 && s <= 3600) return kTen;
    return kThirty;
  case 4: return s >= 1801 && s <= 3600 ? kOne : kTen;
  case 5: return s > 3600 ? kOne : 0;
  default: return 0;
  }
}

// At 96 DPI a = 72 and rows = max(29, 32) + 36 + 3 = 71, so the height is max(72, 71 + 15) = 86;
// at 120 DPI rows = 39.25 + 45 + 3 = 87.25, giving 102.
int playBarHeight(int dpiY) {
  const int a = 4 + 68 * dpiY / 96;
  const double rows = std::max(29.0, 29.0 * dpiY / 96 + 3) + 36.0 * dpiY / 96 + 3;
  return std::max(a, static_cast<int>(rows) + 15);
}

PlayBarLayout playBarLayoutFor(int dpiX, int dpiY) {
  if (dpiX <= 0) dpiX = 96;
  if (dpiY <= 0) dpiY = 96;
  // Rounds to nearest, (v·dpiX + 48) / 96, so at 96 DPI every x is unchanged.
  auto sx = [dpiX](int v) { return static_cast<int>((static_cast<long long>(v) * dpiX + 48) / 96); };
  // Vertically the bar grows as its height does (less than the DPI at high DPI), so the column
  // of the volume slider and its label still fits.
  const int height = playBarHeight(dpiY);
  // The same rounding against the bar's height over its 86 at 96 DPI: at 120 DPI (height 102) y =
  // 32 becomes (3264 + 43) / 86 = 38.
  auto sy = [height](int v) { return static_cast<int>((static_cast<long long>(v) * height + 43) / 86); };
  // Edges are scaled, not sizes, so that neighbours stay neighbours after rounding.
  auto r = [&](int x, int y, int w, int h) { return BarRect{sx(x), sy(y), sx(x + w) - sx(x), sy(y + h) - sy(y)}; };
  PlayBarLayout l;
  l.width = sx(kPlayBarWidth);
  for (int i = 0; i < 5; ++i) l.buttons[i] = r(25 + 60 * i, 6, 60, 23);
  l.positionSlider = r(20, 32, 485, 28);
  l.scaleSlider = r(508, 20, 19, 40);
  // The two displays above the slider's right part, the position left of the length.
  l.lengthDisplay = r(420, 14, 80, 16);
  l.positionDisplay = r(334, 14, 80, 16);
  l.lengthLabel = r(420, 1, 80, 13);
  l.positionLabel = r(334, 1, 80, 13);
  l.volumeSlider = r(548, 4, 24, 60);
  l.volumeLabel = r(536, 66, 48, 14); // centred below the slider, right of the separator
  l.separator = r(532, 4, 4, 76);
  return l;
}

BarScrollStep decideBarScroll(int code, bool fromSlider, bool playing, bool wheelScroll, int sliderPos, int sliderMax,
                              std::uint64_t playPosition, std::uint64_t playLength) {
  BarScrollStep s;
  // Checked before anything else, so a dropped scroll also leaves toFrame and take false.
  if (playing && wheelScroll) {
    s.drop = true;
    return s;
  }
  s.toFrame = fromSlider;
  switch (code) {
  case kTbLineUp:
  case kTbLineDown:
  case kTbThumbPosition:
  case kTbThumbTrack:
  case kTbTop:
  case kTbBottom:
  case kTbEndTrack: break;
  default: return s; // page codes: only the default handling
  }
  s.take = true;
  if (code == kTbTop) {
    s.then = BarScrollThen::kTop;
  } else if (code == kTbBottom) {
    s.then = BarScrollThen::kBottom;
  } else if (sliderPos == 0 && playPosition > 0) {
    s.then = code == kTbEndTrack ? BarScrollThen::kSliderToStart
             : code == kTbLineUp ? BarScrollThen::kPreviousWindow
                                 : BarScrollThen::kNone;
  } else if (sliderPos == sliderMax && playPosition < playLength) {
    s.then = code == kTbEndTrack   ? BarScrollThen::kHoldEnd
             : code == kTbLineDown ? BarScrollThen::kNextWindow
                                   : BarScrollThen::kWindowEnd;
  } else {
    s.then = BarScrollThen::kShow;
  }
  return s;
}

} // namespace quenbar::player
