// The play keys of the PC folder tree and the file list: Ctrl+Alt+F9, F11 and F12 act when they
// are released over either view.
#pragma once

namespace quenbar::player {

inline constexpr int kVkF9 = 0x78;
inline constexpr int kVkF11 = 0x7A;
inline constexpr int kVkF12 = 0x7B;

// The command a key release runs: rewind (F9), stop (F11), play (F12, only while the player is
// stopped); 0 for any other key or without both Ctrl and Alt.
unsigned playKeyReleaseCommand(int virtualKey, bool ctrl, bool alt, bool playerStopped);

} // namespace quenbar::player
