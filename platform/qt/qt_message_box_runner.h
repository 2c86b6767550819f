// The message-box runner of the windowed programs: a QMessageBox with the buttons, icon and
// default button that the Win32 style bits ask for. Boxes shown from a worker thread run on the
// GUI thread while the worker waits.
#pragma once

#include <string_view>

#include "platform/text/message_box.h"

class QWidget;

#pragma GCC visibility push(default)
namespace quenbar::qt {

class QtMessageBoxRunner : public text::MessageBoxRunner {
public:
  // parent: the window the boxes belong to (may be null).
  explicit QtMessageBoxRunner(QWidget* parent = nullptr) : parent_(parent) {}
  int show(std::string_view text, std::string_view caption, unsigned style) override;

private:
  int showHere(std::string_view text, std::string_view caption, unsigned style);
  QWidget* parent_;
};

} // namespace quenbar::qt
#pragma GCC visibility pop
