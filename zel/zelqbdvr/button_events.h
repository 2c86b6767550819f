// From button readings to button messages: the bit changes of a storage-mode poll reading, the
// usage changes of a HID recorder's reports, each as releases first and then presses in the
// recorder's own order, and the hold-off that keeps HID presses back after a record-end release.
#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

namespace quenbar::zel {

struct ButtonChange {
  unsigned button; // 0..18, the offset from UM_DVR_BUTTON_FIRST
  bool press;      // false: a release
  bool operator==(const ButtonChange&) const = default;
};

// Buttons 0..18 from bytes 0..2 of a poll reading (bit b of byte k is button 8k + b; byte 2 only
// bits 0..2).
std::vector<ButtonChange> pollChanges(const std::uint8_t previous[3], const std::uint8_t current[3]);

// Usage u (1..16) pressed is bit u - 1 of a mask; button u - 1.
std::vector<ButtonChange> hidChanges(std::uint16_t previous, std::uint16_t current);

inline constexpr unsigned kRecordEndUsage = 5;
inline constexpr std::chrono::milliseconds kHidHoldOff{200};

// The HID input thread's posting rule. Without a hold-off every report posts its changes. With
// one, the release of usage 5 starts it: reports are then only remembered until it has run out,
// and the newest state is posted at the first report or read time-out after that.
class HidButtonFilter {
public:
  using TimePoint = std::chrono::steady_clock::time_point;

  explicit HidButtonFilter(std::chrono::milliseconds holdOff) : holdOff_(holdOff) {}

  // A report whose pressed usages are `pressed`: the changes to post now.
  std::vector<ButtonChange> report(std::uint16_t pressed, TimePoint now);
  // A read that timed out: the changes held back, once the hold-off has run out.
  std::vector<ButtonChange> timeout(TimePoint now);

private:
  std::vector<ButtonChange> post(std::uint16_t pressed, TimePoint now);

  std::chrono::milliseconds holdOff_;
  std::uint16_t previous_ = 0;
  std::uint16_t latest_ = 0;
  bool holding_ = false;
  bool pending_ = false;
  TimePoint holdStart_{};
};

} // namespace quenbar::zel
