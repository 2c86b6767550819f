// Tests of the simulated recorder's fault text.
#include "sim/wav_recorder/fault_text.h"

#include <gtest/gtest.h>

namespace quenbar::sim {
namespace {

// The text mixes a comment line, a CRLF line, leading spaces, a blank line and a last line with no
// newline, so each line-splitting path in parseFaults and words is taken.
TEST(FaultText, ReadsEveryFault) {
  Faults f;
  std::string error;
  ASSERT_TRUE(parseFaults("# a comment\n"
                          "stall 0 2\n"
                          "silence 1 1\r\n"
                          "  zero-length 2 3\n"
                          "\n"
                          "split 100\n"
                          "invalid-status 1\n"
                          "result 241\n"
                          "no-ecc\n"
                          "flip 1 20 3\n"
                          "flip 1 21 0\n"
                          "early-last 4\n"
                          "unplug-after-units 2",
                          f, &error))
      << error;
  EXPECT_EQ(f.stall[0], 2);
  EXPECT_EQ(f.silence[1], 1);
  EXPECT_EQ(f.zeroLength[2], 3);
  EXPECT_EQ(f.splitBytes, 100u);
  EXPECT_EQ(f.invalidStatus, 1);
  EXPECT_EQ(f.result, 241);
  EXPECT_FALSE(f.eccFlag);
  // Repeated flip lines accumulate rather than replace, so both are kept in their order.
  ASSERT_EQ(f.flips.size(), 2u);
  EXPECT_EQ(f.flips[1].unit, 1u);
  EXPECT_EQ(f.flips[1].byte, 21u);
  EXPECT_EQ(f.flips[1].bit, 0);
  EXPECT_EQ(f.earlyLastUnit, 4);
  EXPECT_EQ(f.unplugAfterUnits, 2);
}

// Text with no lines still replaces the whole struct with defaults, dropping stall[1] = 5.
TEST(FaultText, EmptyTextClearsFaults) {
  Faults f;
  f.stall[1] = 5;
  ASSERT_TRUE(parseFaults("", f));
  EXPECT_EQ(f.stall[1], 0);
  EXPECT_TRUE(f.eccFlag);
}

TEST(FaultText, RefusesWhatItDoesNotKnowAndKeepsTheOldFaults) {
  // Each text breaks one rule: pipe 3, too few or too many arguments, a non-number, byte 576 or
  // bit 8 outside a unit, a result outside 0..255, an argument to no-ecc, an unknown name, "1e3"
  // not fully numeric, and a negative count.
  for (const char* text : {"stall 3 1", "stall 0", "stall 0 1 2", "silence x 1", "flip 0 576 1", "flip 0 2 8",
                           "result 256", "result -1", "no-ecc 1", "explode", "split 1e3", "stall 0 -1"}) {
    Faults f;
    f.silence[2] = 7;
    std::string error;
    EXPECT_FALSE(parseFaults(std::string("# ok\n") + text, f, &error)) << text;
    EXPECT_NE(error.find("line 2"), std::string::npos) << error;
    EXPECT_EQ(f.silence[2], 7) << text;
  }
}

} // namespace
} // namespace quenbar::sim
