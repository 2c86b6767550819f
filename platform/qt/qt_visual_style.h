// The visual style as the Qt style in use: styles are active unless the classic look is, and a
// theme handle holds the colours of the window's palette its themed parts are drawn with.
#pragma once

#include <QColor>
#include <map>
#include <string>

#include "platform/win/ux_theme.h"

#pragma GCC visibility push(default)
namespace quenbar::qt {

// What an open theme gives its window to draw with.
struct ThemeParts {
  std::u16string classList;
  QColor face, text, light, shadow, highlight;
};

// GUI thread only. Windows are QWidget pointers.
class QtVisualStyle : public win::IVisualStyle {
public:
  bool isThemeActive() override;
  win::ThemeHandle openThemeData(const void* window, std::u16string_view classList) override;
  int closeThemeData(win::ThemeHandle theme) override;
  int setWindowTheme(const void* window, std::u16string_view subApp, std::u16string_view subIdList) override;

  // The parts of an open theme; null when the handle is not open.
  const ThemeParts* parts(win::ThemeHandle theme) const;
  std::size_t openCount() const { return open_.size(); }

private:
  std::map<win::ThemeHandle, ThemeParts> open_;
  win::ThemeHandle next_ = 1;
};

} // namespace quenbar::qt
#pragma GCC visibility pop
