// The play keys of the PC folder tree and the file list.
#include "player/core/view_keys.h"

#include "player/res/command_ids.h"

namespace quenbar::player {

unsigned playKeyReleaseCommand(int virtualKey, bool ctrl, bool alt, bool playerStopped) {
  if (!ctrl || !alt) return 0;
  switch (virtualKey) {
  case kVkF9: return cmd::kRewind;
  case kVkF11: return cmd::kStop;
  case kVkF12: return playerStopped ? cmd::kPlay : 0;
  default: return 0;
  }
}

} // namespace quenbar::player
