// The time axis's decisions as plain functions: tick steps, the window of the file shown at each
// scale, slider positions and times, the scale slider's table, paging, label texts and where an
// index mark's triangle goes. All times are ms in 64 bits, so hours of recording never overflow.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quenbar::player {

struct TickStep {
  std::uint64_t major = 0; // ms between labelled ticks
  bool subSecond = false;  // 500 ms steps: only every other label is drawn
};
// The labelled step for showing a length L (ms) whole.
TickStep wholeFileStep(std::uint64_t length);

struct TickLayout {
  std::vector<int> ticks; // x of every tick, every fifth labelled
  int labels = 0;
};
// Ticks of a length shown whole over W pixels from x0.
TickLayout wholeFileTicks(std::uint64_t length, int x0, int width);

inline constexpr int kFixedTicks = 31;
// The 31 ticks of a full window: x0 + i * W / 30.
std::vector<int> fixedTicks(int x0, int width);

struct AxisWindow {
  std::uint64_t start = 0;
  std::uint64_t length = 0;
  std::uint64_t major = 0;
  bool partial = false; // a last window shorter than the scale (drawn dark red)
};
// The window shown at a scale (1 whole, 2 one minute, 3 ten, 4 thirty, 5 sixty minutes).
AxisWindow windowFor(int scale, std::uint64_t length, std::uint64_t windowNumber);
std::uint64_t scaleWindowLength(int scale, std::uint64_t length);
// The window a position lies in; on a boundary the earlier one while the slider is at its maximum.
std::uint64_t windowNumberFor(std::uint64_t position, std::uint64_t windowLength, bool sliderAtMax);

// Slider position (0..width) for a time, and the time of a slider position.
int sliderPositionFor(std::uint64_t t, std::uint64_t length, const AxisWindow& w, int width, bool loaded);
std::uint64_t timeForSlider(int position, const AxisWindow& w, int width);

// The scale slider: its maximum for a length (0: disabled) and the scale at each position.
int scaleSliderMax(std::uint64_t length);
int scaleForSliderPosition(std::uint64_t length, int position); // 0: no change
int sliderPositionForScale(std::uint64_t length, int scale);

// Paging with the slider at an end; returns the new position, or the current one when nothing moves.
std::uint64_t pagePosition(int scale, std::uint64_t length, const AxisWindow& w, int count, bool atMin, bool atMax,
                           std::uint64_t position);

// "1H05M09S" from seconds.
std::string FormatTime(std::uint64_t seconds);
// An axis label: "2.30", "12.05", "1:05.00".
std::string formatAxisLabel(std::uint64_t ms, std::uint64_t length);

// The x of a mark's triangle apex on the slider; false when it lies outside the window.
bool markX(std::uint64_t mark, const AxisWindow& w, int channelLeft, int channelWidth, int& x);

// The position slider: the time of a slider position (0 without a range), each mark's triangle
// (apex, right corner, left corner) below the thumb, the mark under the pointer (0-9, or
// kNoMarkHovered), and a mark's tip text "HH:MM:SS".
inline constexpr int kNoMarkHovered = 20;
struct MarkTriangle {
  int apexX, apexY, rightX, rightY, leftX, leftY;
};
std::uint64_t sliderTimeMs(int position, std::uint64_t windowLength, int sliderMax, std::uint64_t windowStart);
MarkTriangle triangleAt(int x, int thumbBottom);
int HitTestMarks(const MarkTriangle* triangles, int count, int x, int y);
std::string markTimeText(std::uint64_t ms);

} // namespace quenbar::player
