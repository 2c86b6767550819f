// The player's message boxes: every one carries the application's name as its caption.
#pragma once

#include <string_view>

#include "platform/text/message_box.h"
#include "player/res/player_string_ids.h"
#include "player/res/player_strings.h"

namespace quenbar::player {

inline int playerMessageBox(std::string_view text, unsigned style) {
  return text::showMessageBox(text, playerStrings().load(IDS_APP_TITLE), style);
}

} // namespace quenbar::player
