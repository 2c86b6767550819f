// Entry point of every test program: each run gets a fresh state root of its own.
#include <gtest/gtest.h>

#include "platform/base/own_state_root.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  quenbar::base::OwnStateRoot root("quenbar-test");
  if (!root.made()) return 2;
  return RUN_ALL_TESTS();
}
