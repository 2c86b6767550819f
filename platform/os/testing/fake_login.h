// For the tests of the session and power monitors and of the programs that follow them: a private
// message bus in a temporary folder, and a stand-in login manager on it.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/wait_for.h"
#include "platform/os/process.h"

#pragma GCC visibility push(default)
namespace quenbar::os::testing {

inline constexpr const char* kOwnSession = "/org/freedesktop/login1/session/c1";
inline constexpr const char* kOtherSession = "/org/freedesktop/login1/session/c2";

// A message bus daemon of its own, ended and removed with the object. Empty address when the
// daemon is not installed or did not come up.
class PrivateMessageBus {
public:
  PrivateMessageBus() {
    const std::filesystem::path daemon = "/usr/bin/dbus-daemon";
    if (!std::filesystem::exists(daemon)) return;
    std::string tmpl = (std::filesystem::temp_directory_path() / "quenbar-bus-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) return;
    dir_ = tmpl;
    const auto config = dir_ / "bus.conf";
    std::FILE* f = std::fopen(config.c_str(), "w");
    if (!f) return;
    std::fprintf(f,
                 "<busconfig><type>session</type><listen>unix:path=%s</listen><auth>EXTERNAL</auth>"
                 "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                 "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy>"
                 "</busconfig>\n",
                 (dir_ / "bus").c_str());
    std::fclose(f);
    auto started = startProcess(daemon, {"--config-file=" + config.string(), "--nofork", "--nopidfile"});
    if (!started) return;
    daemon_ = std::move(*started);
    // The socket file appears at bind, before the daemon listens: wait until a connect succeeds.
    for (int i = 0; i < 500; ++i) {
      if (accepts(dir_ / "bus")) {
        address_ = "unix:path=" + (dir_ / "bus").string();
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ~PrivateMessageBus() {
    if (daemon_) {
      daemon_->kill();
      daemon_->wait();
    }
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }
  PrivateMessageBus(const PrivateMessageBus&) = delete;
  PrivateMessageBus& operator=(const PrivateMessageBus&) = delete;

  static bool installed() { return std::filesystem::exists("/usr/bin/dbus-daemon"); }
  const std::string& address() const { return address_; }
  const std::filesystem::path& dir() const { return dir_; }

private:
  static bool accepts(const std::filesystem::path& socketPath) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
    const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
  }

  std::filesystem::path dir_;
  std::optional<Process> daemon_;
  std::string address_;
};

// A stand-in login manager: the manager's GetSessionByPID (every caller is in session c1),
// Inhibit and PrepareForSleep, the session c1 on seat0 with its Active property, the seat's
// ActiveSession (announced as invalidated only, so a monitor must ask). Its bus is served on a
// thread of its own; changes run there too.
class FakeLogin {
public:
  explicit FakeLogin(const std::string& address) {
    if (sd_bus_new(&bus_) < 0 || sd_bus_set_address(bus_, address.c_str()) < 0 || sd_bus_set_bus_client(bus_, 1) < 0 ||
        sd_bus_start(bus_) < 0)
      return;
    ok_ = sd_bus_add_object_vtable(bus_, nullptr, "/org/freedesktop/login1", "org.freedesktop.login1.Manager", kManager,
                                   this) >= 0 &&
          sd_bus_add_object_vtable(bus_, nullptr, kOwnSession, "org.freedesktop.login1.Session", kSession, this) >= 0 &&
          sd_bus_add_object_vtable(bus_, nullptr, "/org/freedesktop/login1/seat/seat0", "org.freedesktop.login1.Seat",
                                   kSeat, this) >= 0 &&
          sd_bus_request_name(bus_, "org.freedesktop.login1", 0) >= 0;
    thread_ = std::jthread([this](std::stop_token stop) {
      while (!stop.stop_requested()) {
        std::vector<std::function<void()>> work;
        {
          std::lock_guard lock(mutex_);
          work.swap(work_);
        }
        for (auto& w : work) w();
        while (sd_bus_process(bus_, nullptr) > 0) {}
        sd_bus_wait(bus_, 50000); // 50 ms: queued changes wait no longer
      }
    });
  }
  ~FakeLogin() {
    if (thread_.joinable()) {
      thread_.request_stop();
      thread_.join();
    }
    std::lock_guard lock(mutex_);
    for (const Inhibitor& i : inhibitors_) ::close(i.readEnd);
    sd_bus_flush_close_unref(bus_);
  }
  FakeLogin(const FakeLogin&) = delete;
  FakeLogin& operator=(const FakeLogin&) = delete;
  bool ok() const { return ok_; }

  // Another user takes the console, or this one comes back.
  void setConsole(bool own) {
    run([this, own] {
      active_ = own;
      activeSession_ = own ? kOwnSession : kOtherSession;
      sd_bus_emit_properties_changed(bus_, "/org/freedesktop/login1/seat/seat0", "org.freedesktop.login1.Seat",
                                     "ActiveSession", nullptr);
      sd_bus_emit_properties_changed(bus_, kOwnSession, "org.freedesktop.login1.Session", "Active", nullptr);
    });
  }
  void signal(const char* path, const char* member) {
    run([this, path, member] { sd_bus_emit_signal(bus_, path, "org.freedesktop.login1.Session", member, ""); });
  }
  // The system is about to sleep (true) or has woken up (false).
  void prepareForSleep(bool start) {
    run([this, start] {
      sd_bus_emit_signal(bus_, "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep", "b",
                         start ? 1 : 0);
    });
  }

  // Sleep inhibitors handed out so far, and how many of them their holders still hold.
  int inhibitorsTaken() {
    std::lock_guard lock(mutex_);
    return static_cast<int>(inhibitors_.size());
  }
  int inhibitorsHeld() {
    std::lock_guard lock(mutex_);
    int held = 0;
    for (const Inhibitor& i : inhibitors_) {
      pollfd p{i.readEnd, POLLIN, 0};
      held += ::poll(&p, 1, 0) == 0; // the holder's end closed: hang-up
    }
    return held;
  }
  // What and how the last inhibitor was asked for ("sleep delay").
  std::string lastInhibitor() {
    std::lock_guard lock(mutex_);
    return inhibitors_.empty() ? std::string() : inhibitors_.back().what + " " + inhibitors_.back().mode;
  }

private:
  struct Inhibitor {
    int readEnd;
    std::string what, mode;
  };

  void run(std::function<void()> f) {
    std::lock_guard lock(mutex_);
    work_.push_back(std::move(f));
  }
  static FakeLogin* self(void* p) { return static_cast<FakeLogin*>(p); }
  static int sessionByPid(sd_bus_message* m, void*, sd_bus_error*) {
    return sd_bus_reply_method_return(m, "o", kOwnSession);
  }
  static int inhibit(sd_bus_message* m, void* p, sd_bus_error*) {
    const char *what = nullptr, *who = nullptr, *why = nullptr, *mode = nullptr;
    int r = sd_bus_message_read(m, "ssss", &what, &who, &why, &mode);
    if (r < 0) return r;
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) < 0) return -errno;
    {
      std::lock_guard lock(self(p)->mutex_);
      self(p)->inhibitors_.push_back({ends[0], what, mode});
    }
    r = sd_bus_reply_method_return(m, "h", ends[1]); // the reply carries its own copy
    ::close(ends[1]);
    return r;
  }
  static int active(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* p, sd_bus_error*) {
    return sd_bus_message_append(reply, "b", self(p)->active_ ? 1 : 0);
  }
  static int seat(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
    return sd_bus_message_append(reply, "(so)", "seat0", "/org/freedesktop/login1/seat/seat0");
  }
  static int activeSession(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* p,
                           sd_bus_error*) {
    const bool own = self(p)->activeSession_ == kOwnSession;
    return sd_bus_message_append(reply, "(so)", own ? "c1" : "c2", self(p)->activeSession_.c_str());
  }

  static constexpr sd_bus_vtable kManager[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_METHOD("GetSessionByPID", "u", "o", sessionByPid, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_METHOD("Inhibit", "ssss", "h", inhibit, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_SIGNAL("PrepareForSleep", "b", 0),
      SD_BUS_VTABLE_END,
  };
  static constexpr sd_bus_vtable kSession[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_PROPERTY("Active", "b", active, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
      SD_BUS_PROPERTY("Seat", "(so)", seat, 0, SD_BUS_VTABLE_PROPERTY_CONST),
      SD_BUS_SIGNAL("Lock", "", 0),
      SD_BUS_SIGNAL("Unlock", "", 0),
      SD_BUS_VTABLE_END,
  };
  static constexpr sd_bus_vtable kSeat[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_PROPERTY("ActiveSession", "(so)", activeSession, 0, SD_BUS_VTABLE_PROPERTY_EMITS_INVALIDATION),
      SD_BUS_VTABLE_END,
  };

  sd_bus* bus_ = nullptr;
  bool ok_ = false;
  bool active_ = true; // the bus thread's only
  std::string activeSession_ = kOwnSession;
  std::mutex mutex_;
  std::vector<std::function<void()>> work_;
  std::vector<Inhibitor> inhibitors_;
  std::jthread thread_;
};

// Waits up to `limit` for `done`.
inline bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  return base::waitFor(done, limit, std::chrono::milliseconds(10));
}

} // namespace quenbar::os::testing
#pragma GCC visibility pop
