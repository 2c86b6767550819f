// Tests' pointer on a virtual X server of their own: the server (Xvfb) started before the first
// window, what the player saw of the pointer, and a script of pointer steps moved by the server's
// own input (xdotool), each step once the player has shown the one before.
#pragma once

#include <QApplication>
#include <QDragMoveEvent>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <optional>
#include <poll.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "platform/base/wait_for.h"
#include "platform/os/process.h"
#include "player/windows/virtual_display_testing.h"

namespace quenbar::player::testing {

// What the player has seen of the pointer, recorded as its events arrive.
class PointerWatch : public QObject {
public:
  PointerWatch() { qApp->installEventFilter(this); }
  ~PointerWatch() override { qApp->removeEventFilter(this); }
  QPoint lastMove;
  bool pressed = false;
  bool released = false;
  QPoint lastDrag; // global point of the latest drag event any widget was offered
  QWidget* lastDragReceiver = nullptr;

protected:
  bool eventFilter(QObject* receiver, QEvent* e) override {
    switch (e->type()) {
    case QEvent::MouseMove: lastMove = static_cast<QMouseEvent*>(e)->globalPosition().toPoint(); break;
    case QEvent::MouseButtonPress: pressed = true; break;
    case QEvent::MouseButtonRelease: released = true; break;
    case QEvent::DragEnter:
    case QEvent::DragMove:
      if (auto* w = qobject_cast<QWidget*>(receiver)) {
        lastDrag = w->mapToGlobal(static_cast<QDragMoveEvent*>(e)->position().toPoint());
        lastDragReceiver = w;
      }
      break;
    default: break;
    }
    return false;
  }
};

// The pointer moved by the X server's own input (xdotool), one step at a time: a step's command
// runs once the player has seen the one before (or that step's wait ran out, which the outcome
// then shows). It runs from a timer, so it goes on inside the drag's own event loop.
class PointerScript {
public:
  struct Step {
    std::vector<std::string> command;
    std::function<bool()> seen;
  };
  explicit PointerScript(std::vector<Step> steps) : steps_(std::move(steps)) {
    QObject::connect(&tick_, &QTimer::timeout, [this] { advance(); });
  }
  void start() {
    clock_.start();
    tick_.start(10);
  }
  bool done() const { return next_ == steps_.size() && !tick_.isActive(); }
  // Steps whose effect the player never showed.
  const std::vector<std::string>& missed() const { return missed_; }

private:
  void advance() {
    if (next_ > 0 && !steps_[next_ - 1].seen()) {
      if (clock_.elapsed() < 5000) return;
      std::string what;
      for (const auto& word : steps_[next_ - 1].command) what += word + " ";
      missed_.push_back(what);
    }
    if (next_ == steps_.size()) {
      tick_.stop();
      return;
    }
    std::vector<std::string> command{"xdotool"};
    command.insert(command.end(), steps_[next_].command.begin(), steps_[next_].command.end());
    os::runTool(command);
    ++next_;
    clock_.restart();
  }

  std::vector<Step> steps_;
  std::size_t next_ = 0;
  QTimer tick_;
  QElapsedTimer clock_;
  std::vector<std::string> missed_;
};

inline std::vector<std::string> moveTo(QPoint p) {
  return {"mousemove", std::to_string(p.x()), std::to_string(p.y())};
}

} // namespace quenbar::player::testing
