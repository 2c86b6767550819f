// The time axis tables and mappings.
#include "player/core/time_axis_rules.h"

#include <algorithm>
#include <cstdio>

namespace quenbar::player {

// The first row whose upTo is at least the length gives the step, so 60,001 ms gives 30,000. Only
// lengths up to 2,000 ms, 0 included, give the 500 ms step that sets subSecond. Past 216,000,000
// ms the step is 108,000,000.
TickStep wholeFileStep(std::uint64_t length) {
  static constexpr struct {
    std::uint64_t upTo, step;
  } kTable[] = {{2000, 500},        {6000, 1000},        {30000, 5000},         {60000, 10000},
                {120000, 30000},    {360000, 60000},     {1800000, 300000},     {3600000, 600000},
                {7200000, 1800000}, {21600000, 3600000}, {108000000, 18000000}, {216000000, 36000000}};
  for (const auto& row : kTable)
    if (length <= row.upTo) return {row.step, row.step == 500};
  return {108000000, false};
}

TickLayout wholeFileTicks(std::uint64_t length, int x0, int width) {
  TickLayout t;
  // An empty file gets one tick at x0 and one label, and returns before d would divide by a zero
  // length.
  if (length == 0) {
    t.ticks.push_back(x0);
    t.labels = 1;
    return t;
  }
  const TickStep s = wholeFileStep(length);
  // The minor step is a fifth of the major, so every fifth tick falls on a labelled step.
  const std::uint64_t minor = s.major / 5;
  // Pixels per minor step, worked in double. Ticks stop before the end itself: 10,000 ms over 300
  // px gives minor 1,000, d 30 and ticks k = 0..9.
  const double d = static_cast<double>(minor) * width / static_cast<double>(length);
  for (std::uint64_t k = 0; k * minor < length; ++k) t.ticks.push_back(x0 + static_cast<int>(k * d));
  // One label per whole step, plus one when the remainder exceeds a fifth of the step. With 6,001
  // ms and the 5,000 ms step, 1 + (1,001 > 1,000) = 2.
  t.labels = static_cast<int>(length / s.major + (length % s.major > s.major / 5 ? 1 : 0));
  return t;
}

std::vector<int> fixedTicks(int x0, int width) {
  std::vector<int> x(kFixedTicks);
  // Integer division per tick, so the last of the 31 ticks lands exactly on x0 + width.
  for (int i = 0; i < kFixedTicks; ++i) x[i] = x0 + i * width / 30;
  return x;
}

// Scales 2 to 5 are fixed windows of 1, 10, 30 and 60 minutes. Any other scale spans the whole
// length.
std::uint64_t scaleWindowLength(int scale, std::uint64_t length) {
  switch (scale) {
  case 2: return 60000;
  case 3: return 600000;
  case 4: return 1800000;
  case 5: return 3600000;
  default: return length;
  }
}

AxisWindow windowFor(int scale, std::uint64_t length, std::uint64_t windowNumber) {
  AxisWindow w;
  // Scales outside 2..5 show the whole file from 0, with the whole-file step.
  if (scale < 2 || scale > 5) {
    w.length = length;
    w.major = wholeFileStep(length).major;
    return w;
  }
  static constexpr std::uint64_t kMajor[] = {10000, 100000, 300000, 600000};
  w.length = scaleWindowLength(scale, length);
  w.major = kMajor[scale - 2];
  w.start = windowNumber * w.length;
  // The test is >=, so a window ending exactly at the file's end is also partial. Its length
  // becomes the remainder, which is 0 when start is past the end, and its step is recomputed for
  // that length.
  if (w.start + w.length >= length) {
    w.partial = true;
    w.length = length > w.start ? length - w.start : 0;
    w.major = wholeFileStep(w.length).major;
  }
  return w;
}

std::uint64_t windowNumberFor(std::uint64_t position, std::uint64_t windowLength, bool sliderAtMax) {
  if (windowLength == 0) return 0;
  std::uint64_t n = position / windowLength;
  // A position exactly on a boundary with the slider at its maximum stays in the earlier window,
  // at that window's right end. With 120,000 and 60,000 this gives 1, not 2. Position 0 never
  // steps back.
  if (position > 0 && position % windowLength == 0 && sliderAtMax) --n;
  return n;
}

int sliderPositionFor(std::uint64_t t, std::uint64_t length, const AxisWindow& w, int width, bool loaded) {
  if (!loaded || w.length == 0) return 0;
  // Only a window covering the whole file maps a time at or past the end straight to width.
  if (t >= length && w.start == 0 && w.length == length) return width;
  if (t <= w.start) return 0;
  // The product is taken in 64 bits and clamped to width, so times past a partial window's end
  // stop at the right edge.
  return static_cast<int>(std::min<std::uint64_t>((t - w.start) * static_cast<std::uint64_t>(width) / w.length,
                                                  static_cast<std::uint64_t>(width)));
}

std::uint64_t timeForSlider(int position, const AxisWindow& w, int width) {
  // A zero or negative width or position gives the window start, so the division never sees zero.
  if (width <= 0 || position <= 0) return w.start;
  return w.start + static_cast<std::uint64_t>(position) * w.length / static_cast<std::uint64_t>(width);
}

int scaleSliderMax(std::uint64_t length) {
  const std::uint64_t s = length / 1000;
  // s is the length in whole seconds. Lengths up to 60 s disable the slider, and the maximum is
  // never 1.
  return s <= 60 ? 0 : s <= 600 ? 2 : s <= 1800 ? 3 : s <= 3600 ? 4 : 5;
}

// Each row lists the scales from the top position down: 1 whole, then coarser to finer windows.
static const std::vector<int>& scaleRow(int max) {
  // Indexed by scaleSliderMax's result, which is 0 or 2..5. Rows 0 and 1 are empty.
  static const std::vector<int> kRows[] = {{}, {}, {1, 2}, {1, 3, 2}, {1, 4, 3, 2}, {1, 5, 4, 3, 2}};
  return kRows[max];
}

int scaleForSliderPosition(std::uint64_t length, int position) {
  const auto& row = scaleRow(scaleSliderMax(length));
  // Positions are 1-based. Anything outside the row, position 0 included, returns 0.
  if (position < 1 || position > static_cast<int>(row.size())) return 0;
  return row[position - 1];
}

int sliderPositionForScale(std::uint64_t length, int scale) {
  const auto& row = scaleRow(scaleSliderMax(length));
  for (std::size_t i = 0; i < row.size(); ++i)
    if (row[i] == scale) return static_cast<int>(i) + 1;
  // A scale not in the row maps to the top position, the whole file. A disabled slider gives 0.
  return row.empty() ? 0 : 1;
}

// Pages by the scale's full window length, not w.length, because a partial window is shorter.
// atMin is checked before atMax.
std::uint64_t pagePosition(int scale, std::uint64_t length, const AxisWindow& w, int count, bool atMin, bool atMax,
                           std::uint64_t position) {
  if (scale < 2 || scale > 5 || count < 0) return position;
  const std::uint64_t wl = scaleWindowLength(scale, length);
  if (atMin) {
    if (w.start == 0) return position;
    const std::uint64_t back = static_cast<std::uint64_t>(count) * wl;
    // Goes back count windows from the current start, clamped at 0.
    return w.start > back ? w.start - back : 0;
  }
  if (atMax && length > 0) {
    if (w.start + wl >= length) return position;
    // Goes forward count + 1 windows from the current start, capped at the file length. From start
    // 120,000 with count 1: 120,000 + 2 × 60,000 = 240,000.
    return std::min(length, w.start + static_cast<std::uint64_t>(count + 1) * wl);
  }
  return position;
}

std::string FormatTime(std::uint64_t seconds) {
  char buf[48];
  // Hours are not padded and minutes and seconds are two digits, so 3,909 s gives "1H05M09S".
  std::snprintf(buf, sizeof buf, "%lluH%02lluM%02lluS", static_cast<unsigned long long>(seconds / 3600),
                static_cast<unsigned long long>(seconds / 60 % 60), static_cast<unsigned long long>(seconds % 60));
  return buf;
}

std::string formatAxisLabel(std::uint64_t ms, std::uint64_t length) {
  // Milliseconds are dropped, and the file length picks the format. From 1 hour: h:mm.ss. From 10
  // minutes: two-digit minutes. Otherwise unpadded minutes.
  const auto s = static_cast<unsigned long long>(ms / 1000);
  char buf[48];
  if (length >= 3600000)
    std::snprintf(buf, sizeof buf, "%llu:%02llu.%02llu", s / 3600, s / 60 % 60, s % 60);
  else if (length >= 600000)
    std::snprintf(buf, sizeof buf, "%02llu.%02llu", s / 60, s % 60);
  else
    std::snprintf(buf, sizeof buf, "%llu.%02llu", s / 60, s % 60);
  return buf;
}

bool markX(std::uint64_t mark, const AxisWindow& w, int channelLeft, int channelWidth, int& x) {
  // Both window ends count as inside.
  if (mark < w.start || mark > w.start + w.length) return false;
  // The track is inset 6 px at each end, and the span is clamped to 0 for narrow channels. With
  // left 10 and width 300 the span is 288, so a mark halfway through lands at 10 + 6 + 144 = 160.
  const std::uint64_t span = static_cast<std::uint64_t>(std::max(channelWidth - 12, 0));
  x = channelLeft + 6 + (w.length ? static_cast<int>(span * (mark - w.start) / w.length) : 0);
  return true;
}

std::uint64_t sliderTimeMs(int position, std::uint64_t windowLength, int sliderMax, std::uint64_t windowStart) {
  if (sliderMax <= 0 || position <= 0) return windowStart;
  // Divided in double, then truncated. sliderMax or position at or below 0 gives the window start.
  return static_cast<std::uint64_t>(static_cast<double>(windowLength) / sliderMax * position) + windowStart;
}

MarkTriangle triangleAt(int x, int thumbBottom) {
  // The apex sits 2 px below the thumb, and the corners sit 4 px to either side and 6 px below.
  return {x, thumbBottom + 2, x + 4, thumbBottom + 6, x - 4, thumbBottom + 6};
}

int HitTestMarks(const MarkTriangle* triangles, int count, int x, int y) {
  // At most ten triangles are looked at, and the first whose bounding box holds the point wins.
  for (int i = 0; i < std::min(count, 10); ++i) {
    const MarkTriangle& t = triangles[i];
    if (t.leftX <= x && x <= t.rightX && t.apexY <= y && y <= t.leftY) return i;
  }
  return kNoMarkHovered;
}

std::string markTimeText(std::uint64_t ms) {
  char buf[48];
  // Hours are padded to two digits but not capped, and leftover milliseconds are dropped.
  std::snprintf(buf, sizeof buf, "%02llu:%02llu:%02llu", static_cast<unsigned long long>(ms / 3600000),
                static_cast<unsigned long long>(ms % 3600000 / 60000),
                static_cast<unsigned long long>(ms % 60000 / 1000));
  return buf;
}

} // namespace quenbar::player
