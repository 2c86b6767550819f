// Tests' virtual X server (Xvfb), one for the whole test program, started before the first
// window; the programs the test starts reach it through DISPLAY.
#pragma once

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <string>
#include <unistd.h>

#include "platform/base/wait_for.h"
#include "platform/os/process.h"

namespace quenbar::player::testing {

using namespace std::chrono_literals;

inline bool onPath(const char* tool) {
  return os::runTool({"sh", "-c", std::string("command -v ") + tool});
}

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

} // namespace quenbar::player::testing
