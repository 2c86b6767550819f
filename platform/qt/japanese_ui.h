// The look of the suite's Japanese windows on this desktop: a Japanese UI font at the 9 points the
// windows are laid out for, Qt's own Japanese texts (message-box buttons, edit menus) and the
// Japanese locale (month and day names, weeks from Sunday).
#pragma once

#include <QString>

#pragma GCC visibility push(default)
namespace quenbar::qt {

// The UI fonts in the order they are preferred; the first installed one is used. Both draw
// half-width characters 6 pixels and full-width ones 12 pixels wide at 9 points, the widths the
// windows were drawn for (proportional fonts draw digits wider and overflow the date columns);
// the first is also the 12-pixel line the rows and dialogs were drawn for.
inline constexpr const char* kJapaneseUiFonts[] = {"VL Gothic", "IPAGothic"};
inline constexpr int kJapaneseUiPointSize = 9;

// Applies the font, the translation and the locale to the running application (once; later calls
// change nothing). Returns the font family in use, empty when none of the fonts is installed.
QString applyJapaneseUi();

} // namespace quenbar::qt
#pragma GCC visibility pop
