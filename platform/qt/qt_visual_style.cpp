// The Qt style behind the visual-style wrapper.
#include "platform/qt/qt_visual_style.h"

#include <QApplication>
#include <QStyle>
#include <QWidget>

namespace quenbar::qt {

bool QtVisualStyle::isThemeActive() {
  QStyle* style = QApplication::style();
  return style && win::StyleIsThemed(style->name().toStdString());
}

win::ThemeHandle QtVisualStyle::openThemeData(const void* window, std::u16string_view classList) {
  const auto* widget = static_cast<const QWidget*>(window);
  if (!widget) return 0;
  const QPalette& p = widget->palette();
  const win::ThemeHandle handle = next_++;
  open_[handle] = ThemeParts{std::u16string(classList), p.color(QPalette::Button), p.color(QPalette::ButtonText),
                             p.color(QPalette::Light),  p.color(QPalette::Shadow), p.color(QPalette::Highlight)};
  return handle;
}

int QtVisualStyle::closeThemeData(win::ThemeHandle theme) {
  return open_.erase(theme) ? 0 : -1;
}

int QtVisualStyle::setWindowTheme(const void* window, std::u16string_view, std::u16string_view) {
  // Qt draws every window with the application's style; there is no other style to pick per window.
  return window ? 0 : -1;
}

const ThemeParts* QtVisualStyle::parts(win::ThemeHandle theme) const {
  auto it = open_.find(theme);
  return it == open_.end() ? nullptr : &it->second;
}

} // namespace quenbar::qt
