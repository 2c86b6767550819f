// Button change ordering for the poll and HID paths, and the HID hold-off.
#include "zel/zelqbdvr/button_events.h"

#include <gtest/gtest.h>

namespace quenbar::zel {
namespace {

using std::chrono::milliseconds;

// Takes the arrays by value so the cases can write their three bytes inline; data() gives the
// pointers pollChanges reads.
std::vector<ButtonChange> poll(std::array<std::uint8_t, 3> before, std::array<std::uint8_t, 3> after) {
  return pollChanges(before.data(), after.data());
}

TEST(PollChanges, ReleasesFirstThenPressesInTheRecordersOrder) {
  struct Case {
    const char* what;
    std::array<std::uint8_t, 3> before, after;
    std::vector<ButtonChange> expected;
  };
  // In the fourth case 0x3F is buttons 0..5 and byte 1 bit 3 is button 11; in the fifth, buttons 4
  // and 11 are released while 0 and 18 (byte 2 bit 2) are pressed.
  const Case cases[] = {
      {"button 0 released, button 1 pressed", {0x01, 0, 0}, {0x02, 0, 0}, {{0, false}, {1, true}}},
      {"byte 2 bit 0 is button 16", {0, 0, 0}, {0, 0, 0x01}, {{16, true}}},
      {"byte 2 bits 3..7 are no buttons", {0, 0, 0}, {0, 0, 0xF8}, {}},
      {"presses in order 0,1,4,11,2,3,5..", {0, 0, 0}, {0x3F, 0x08, 0}, {{0, true}, {1, true}, {4, true}, {11, true}, {2, true}, {3, true}, {5, true}}},
      {"all releases before any press", {0x10, 0x08, 0}, {0x01, 0x00, 0x04}, {{4, false}, {11, false}, {0, true}, {18, true}}},
      {"no change, nothing", {0x55, 0xAA, 0x07}, {0x55, 0xAA, 0x07}, {}},
  };
  // The case text goes into the failure message so a failing row can be told apart.
  for (const auto& c : cases) EXPECT_EQ(poll(c.before, c.after), c.expected) << c.what;
}

TEST(HidChanges, UsageOrderWithUsagesOneToSixteenAsButtonsZeroToFifteen) {
  // Usages 1..16 all pressed come in the order 1,2,5,12,3,4,6..11,13..16.
  const auto all = hidChanges(0, 0xFFFF);
  std::vector<unsigned> order;
  // Buttons are turned back into usages by adding one.
  for (const auto& c : all) order.push_back(c.button + 1);
  EXPECT_EQ(order, (std::vector<unsigned>{1, 2, 5, 12, 3, 4, 6, 7, 8, 9, 10, 11, 13, 14, 15, 16}));
  // Usage 3 released and usage 12 pressed: release first.
  EXPECT_EQ(hidChanges(1u << 2, 1u << 11), (std::vector<ButtonChange>{{2, false}, {11, true}}));
}

TEST(HidButtonFilter, WithoutHoldOffEveryReportPosts) {
  HidButtonFilter filter(milliseconds(0));
  const auto t = std::chrono::steady_clock::time_point{};
  // Bit 4 is usage 5, the record-end usage, reported as button 4.
  EXPECT_EQ(filter.report(1u << 4, t), (std::vector<ButtonChange>{{4, true}}));
  // With a zero hold-off this release starts no hold, so the next report posts at once and the
  // later time-out finds nothing held.
  EXPECT_EQ(filter.report(0, t), (std::vector<ButtonChange>{{4, false}}));
  EXPECT_EQ(filter.report(1u << 0, t + milliseconds(1)), (std::vector<ButtonChange>{{0, true}}));
  EXPECT_TRUE(filter.timeout(t + milliseconds(500)).empty());
}

TEST(HidButtonFilter, RecordEndReleaseHoldsLaterReportsFor200ms) {
  HidButtonFilter filter(kHidHoldOff);
  const auto t = std::chrono::steady_clock::time_point{} + milliseconds(10'000);
  EXPECT_EQ(filter.report(1u << 4, t), (std::vector<ButtonChange>{{4, true}}));
  // The release of usage 5 is posted at once and starts the hold-off.
  EXPECT_EQ(filter.report(0, t + milliseconds(20)), (std::vector<ButtonChange>{{4, false}}));
  // The hold started at 20 ms, so 60 ms is 40 ms into it: the report is only remembered.
  EXPECT_TRUE(filter.report(1u << 0, t + milliseconds(60)).empty());
  // 160 ms is 140 ms into the hold, short of 200 ms.
  EXPECT_TRUE(filter.timeout(t + milliseconds(160)).empty()) << "still within 200 ms";
  // 180 ms into the hold: this newer mask replaces the one from 60 ms.
  EXPECT_TRUE(filter.report(1u << 0 | 1u << 1, t + milliseconds(200)).empty());
  // Run out: the newest state goes out, compared with what was last posted.
  EXPECT_EQ(filter.timeout(t + milliseconds(221)), (std::vector<ButtonChange>{{0, true}, {1, true}}));
  // The hold ended at 221 ms, so a further time-out posts nothing.
  EXPECT_TRUE(filter.timeout(t + milliseconds(400)).empty());
  // After the hold-off a report posts at once again.
  EXPECT_EQ(filter.report(0, t + milliseconds(401)), (std::vector<ButtonChange>{{0, false}, {1, false}}));
}

TEST(HidButtonFilter, HoldOffRunOutWithoutReportsPostsNothingAndAReportThenPosts) {
  HidButtonFilter filter(kHidHoldOff);
  const auto t = std::chrono::steady_clock::time_point{} + milliseconds(10'000);
  filter.report(1u << 4, t);
  // This release starts the hold at t; by 300 ms it has run out with no report pending, so the
  // time-out posts nothing and the next report posts directly.
  filter.report(0, t);
  EXPECT_TRUE(filter.timeout(t + milliseconds(300)).empty());
  EXPECT_EQ(filter.report(1u << 2, t + milliseconds(301)), (std::vector<ButtonChange>{{2, true}}));
}

} // namespace
} // namespace quenbar::zel
