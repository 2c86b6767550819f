// A test program declared with several environment entries receives all of them.
#include <gtest/gtest.h>

#include <cstdlib>

TEST(TestEnvironment, EveryEntryReachesTheTest) {
  ASSERT_NE(std::getenv("QUENBAR_PROBE_A"), nullptr);
  ASSERT_NE(std::getenv("QUENBAR_PROBE_B"), nullptr);
  EXPECT_STREQ(std::getenv("QUENBAR_PROBE_B"), "2");
}
