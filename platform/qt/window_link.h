// Gives a QWidget a window handle: messages posted or sent to the handle from any thread or
// process arrive on the GUI thread as calls of MessageReceiver::onMessage, timers by id run as
// QTimers, and a top-level link keeps the user's window directory in step with the widget's title.
#pragma once

#include <QObject>
#include <cstdint>
#include <memory>
#include <string_view>

#include "platform/win/message.h"
#include "platform/win/window_handle.h"

class QWidget;

#pragma GCC visibility push(default)
namespace quenbar::qt {

class MessageReceiver {
public:
  virtual ~MessageReceiver() = default;
  virtual std::intptr_t onMessage(std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam) = 0;
  // The message with its sending process. A receiver that reads an address out of a message
  // overrides this to take it only from its own process; the rest go on to onMessage.
  virtual std::intptr_t onWindowMessage(const win::Message& m) { return onMessage(m.message, m.wParam, m.lParam); }
};

class QtWindowTarget;

// Create on the GUI thread; the link lives no longer than the widget and the receiver. With a
// non-empty className the window is top-level: it is entered in the directory with that class
// and the widget's title, and follows later title changes.
class WindowLink : public QObject {
public:
  WindowLink(QWidget* widget, MessageReceiver* receiver, std::string_view className = {});
  ~WindowLink() override;
  WindowLink(const WindowLink&) = delete;
  WindowLink& operator=(const WindowLink&) = delete;

  win::WindowHandle handle() const { return handle_; }

protected:
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  QWidget* widget_;
  std::shared_ptr<QtWindowTarget> target_;
  win::WindowHandle handle_ = win::kNoWindow;
  bool topLevel_ = false;
};

} // namespace quenbar::qt
#pragma GCC visibility pop
