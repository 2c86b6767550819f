// A Qt widget class (QWidget, QMainWindow, QDialog...) with a window handle of its own: derive
// from MessageWindow<Base> and override onMessage. A hidden helper window is MessageWindow<QWidget>
// never shown.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/qt/window_link.h"
#include "platform/win/window_handle.h"

#pragma GCC visibility push(default)
namespace quenbar::qt {

template <class Base> class MessageWindow : public Base, public MessageReceiver {
public:
  // A non-empty className makes it a top-level window, found by class and title from any process.
  explicit MessageWindow(std::string_view className = {}, QWidget* parent = nullptr)
      : Base(parent), link_(this, this, className) {}

  win::WindowHandle hwnd() const { return link_.handle(); }

  std::intptr_t onMessage(std::uint32_t, std::uintptr_t, std::intptr_t) override { return 0; }

private:
  WindowLink link_;
};

} // namespace quenbar::qt
#pragma GCC visibility pop
