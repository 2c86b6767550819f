// The player's strings by resource id (the table lives in player_strings.cpp).
#pragma once

#include <span>

#include "platform/text/string_table.h"

namespace quenbar::player {

// Every entry of the table, in id order.
std::span<const quenbar::text::StringEntry> playerStringEntries();

// The table for lookups; built once, safe to read from any thread.
const quenbar::text::StringTable& playerStrings();

} // namespace quenbar::player
