// What the main frame and the play-control bar do with their theme handles when the visual
// style changes: close the old handles and open new ones for the same windows.
#pragma once

#include <array>
#include <string_view>

#include "platform/win/ux_theme.h"

namespace quenbar::player {

// The play-control bar's themed buttons, in the order their handles are kept.
inline constexpr std::array<unsigned, 5> kPlayBarThemedButtons = {1180, 1006, 1002, 1001, 1000};

// Closes `old` and opens a theme for `window` and `classList` (0 when styles are off).
win::ThemeHandle reopenTheme(win::CUxThemeWrapper& theme, win::ThemeHandle old, const void* window,
                             std::u16string_view classList);

// The play-control bar: only while styles are active, each button's theme handle is closed and a
// button theme opened for it; the handles are left as they are otherwise. True when reopened
// (the toolbar's size is then to be worked out again).
bool reopenButtonThemes(win::CUxThemeWrapper& theme, std::array<win::ThemeHandle, 5>& handles,
                        const std::array<const void*, 5>& buttons);

} // namespace quenbar::player
