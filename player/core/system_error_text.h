// A system error as the player's message boxes word it: the suite's Japanese text, and the
// system's own text in brackets where the player has no words of its own for the error.
#pragma once

#include <string>
#include <system_error>

namespace quenbar::player {

// The reason of an error number in Japanese: the player's own words for the common errors, else a
// general text followed by the system's text in brackets.
std::string systemErrorText(int error);
std::string systemErrorText(const std::error_code& ec);

} // namespace quenbar::player
