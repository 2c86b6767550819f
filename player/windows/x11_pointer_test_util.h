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

namespace quenbar::player::testing {

inline bool onPath(const char* tool) {
  return os::runTool({"sh", "-c", std::string("command -v ") + tool});
}

using namespace std::chrono_literals;

// One virtual X server for the whole program, started before the first window.
class VirtualDisplay {
public:
  static VirtualDisplay& instance() {
    static VirtualDisplay display;
    return display;
  }
  bool ready() const { return ready_; }

private:
  VirtualDisplay() {
    if (!onPath("Xvfb") || !onPath("xdotool")) return;
    // The server takes a display nobody holds (its own lock decides, so programs that start one
    // at the same time never meet) and writes the number once it takes connections. It never
    // resets: a server resets when its last client leaves (the probe below), and a connection
    // made while it resets is refused.
    int ready[2];
    if (::pipe(ready) != 0) return;
    ::fcntl(ready[0], F_SETFD, FD_CLOEXEC);
    auto x = os::startProcess("/usr/bin/Xvfb", {"-displayfd", std::to_string(ready[1]), "-screen", "0", "1280x800x24",
                                                "-nolisten", "tcp", "-noreset"});
    ::close(ready[1]);
    const std::string number = x ? readNumber(ready[0]) : std::string();
    ::close(ready[0]);
    if (!x) return;
    if (!number.empty()) {
      ::setenv("DISPLAY", (":" + number).c_str(), 1);
      const bool answers = base::waitFor([&] { return x->finished() || os::runTool({"xdotool", "getmouselocation"}); });
      if (answers && !x->finished()) {
        server_ = std::move(*x);
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
        ready_ = true;
        return;
      }
    }
    x->kill();
    x->wait();
  }

  // The digits the server writes to `fd` before its newline; empty when it writes none in time.
  static std::string readNumber(int fd) {
    std::string text;
    const auto until = std::chrono::steady_clock::now() + base::kWaitLimit;
    while (std::chrono::steady_clock::now() < until) {
      pollfd in{fd, POLLIN, 0};
      if (::poll(&in, 1, 100) <= 0) continue;
      char c = 0;
      if (::read(fd, &c, 1) != 1) break; // the server ended
      if (c == '\n') return text;
      if (c < '0' || c > '9') break;
      text += c;
    }
    return {};
  }

  ~VirtualDisplay() {
    if (!server_) return;
    // Asked to end, the server removes its lock and socket; killed, it would leave them in /tmp.
    ::kill(server_->pid(), SIGTERM);
    if (!server_->wait(10s)) {
      server_->kill();
      server_->wait();
    }
  }

  std::optional<os::Process> server_;
  bool ready_ = false;
};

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
