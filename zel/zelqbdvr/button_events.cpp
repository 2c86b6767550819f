// Button change ordering and the HID hold-off.
#include "zel/zelqbdvr/button_events.h"

#include <array>

namespace quenbar::zel {
namespace {

// Order in which changes are emitted within each pass: buttons 0, 1, 4 and 11 first, then the rest
// ascending, each of the 19 buttons once.
constexpr std::array<unsigned, 19> kPollOrder = {0, 1, 4, 11, 2, 3, 5, 6, 7, 8, 9, 10, 12, 13, 14, 15, 16, 17, 18};
// The same order for HID usages, which are button numbers plus one: usages 1, 2, 5 and 12 are
// buttons 0, 1, 4 and 11.
constexpr std::array<unsigned, 16> kHidUsageOrder = {1, 2, 5, 12, 3, 4, 6, 7, 8, 9, 10, 11, 13, 14, 15, 16};

// Button b sits at bit b % 8 of byte b / 8; for example, button 11 is byte 1, bit 3.
bool pollBit(const std::uint8_t reading[3], unsigned button) {
  return (reading[button / 8] >> (button % 8)) & 1;
}

} // namespace

std::vector<ButtonChange> pollChanges(const std::uint8_t previous[3], const std::uint8_t current[3]) {
  std::vector<ButtonChange> changes;
  // Two passes, releases (press false) first and presses second, so every release in a reading
  // comes before every press.
  for (const bool press : {false, true})
    for (const unsigned button : kPollOrder) {
      const bool was = pollBit(previous, button);
      const bool is = pollBit(current, button);
      if (was != is && is == press) changes.push_back({button, press});
    }
  return changes;
}

std::vector<ButtonChange> hidChanges(std::uint16_t previous, std::uint16_t current) {
  std::vector<ButtonChange> changes;
  for (const bool press : {false, true})
    for (const unsigned usage : kHidUsageOrder) {
      const bool was = (previous >> (usage - 1)) & 1;
      const bool is = (current >> (usage - 1)) & 1;
      if (was != is && is == press) changes.push_back({usage - 1, press});
    }
  return changes;
}

// previous_ becomes the posted state, so the next comparison is against what was last posted, not
// last reported; any posting ends an earlier hold, and a release of kRecordEndUsage among these
// changes starts a new one when a hold-off is set.
std::vector<ButtonChange> HidButtonFilter::post(std::uint16_t pressed, TimePoint now) {
  auto changes = hidChanges(previous_, pressed);
  previous_ = pressed;
  pending_ = false;
  holding_ = false;
  if (holdOff_.count() > 0)
    for (const auto& change : changes)
      if (!change.press && change.button == kRecordEndUsage - 1) {
        holding_ = true;
        holdStart_ = now;
      }
  return changes;
}

std::vector<ButtonChange> HidButtonFilter::report(std::uint16_t pressed, TimePoint now) {
  // Within the hold-off only the newest mask is kept, so presses and releases in between are never
  // posted.
  if (holding_ && now - holdStart_ < holdOff_) {
    latest_ = pressed;
    pending_ = true;
    return {};
  }
  return post(pressed, now);
}

std::vector<ButtonChange> HidButtonFilter::timeout(TimePoint now) {
  // A hold that has run out with nothing pending just ends; otherwise the newest held mask is
  // posted, e.g. a release at 20 ms with a 200 ms hold-off posts at the first time-out from 220
  // ms.
  if (!holding_ || now - holdStart_ < holdOff_) return {};
  holding_ = false;
  if (!pending_) return {};
  return post(latest_, now);
}

} // namespace quenbar::zel
