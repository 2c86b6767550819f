// The play keys of the PC folder tree and the file list.
#include "player/core/view_keys.h"

#include <gtest/gtest.h>

#include "player/res/command_ids.h"

namespace quenbar::player {
namespace {

TEST(PlayKeyReleaseCommand, CtrlAltF9F11F12) {
  struct Case {
    int key;
    bool ctrl, alt, stopped;
    unsigned command;
  } const cases[] = {
      {kVkF9, true, true, false, cmd::kRewind},
      {kVkF11, true, true, false, cmd::kStop},
      {kVkF12, true, true, true, cmd::kPlay},
      {kVkF12, true, true, false, 0}, // already playing
      {kVkF9, true, false, true, 0},
      {kVkF12, false, true, true, 0},
      {0x79 /* F10 */, true, true, true, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(playKeyReleaseCommand(c.key, c.ctrl, c.alt, c.stopped), c.command) << c.key << c.ctrl << c.alt;
}

} // namespace
} // namespace quenbar::player
