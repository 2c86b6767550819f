// The theme handles' renewal on a visual-style change.
#include "player/core/visual_style_rules.h"

namespace quenbar::player {

// Closes before it opens, so the returned handle replaces `old`, which is not to be used again.
// The test shows 0 coming back once styles are off.
win::ThemeHandle reopenTheme(win::CUxThemeWrapper& theme, win::ThemeHandle old, const void* window,
                             std::u16string_view classList) {
  theme.CloseTheme(old);
  return theme.OpenTheme(window, classList);
}

bool reopenButtonThemes(win::CUxThemeWrapper& theme, std::array<win::ThemeHandle, 5>& handles,
                        const std::array<const void*, 5>& buttons) {
  // Only a value of exactly 1 counts as active. Otherwise no handle is closed or opened, and false
  // tells the caller that nothing changed.
  if (theme.IsThemeActive() != 1) return false;
  // Handles and buttons are paired by index, so both arrays must keep the same button order.
  for (std::size_t i = 0; i < handles.size(); ++i) {
    theme.CloseTheme(handles[i]);
    handles[i] = theme.OpenButtonTheme(buttons[i]);
  }
  return true;
}

} // namespace quenbar::player
