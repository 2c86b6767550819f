// Tests' stand-in for the system's login manager on a private message bus: a bus daemon in a
// temporary folder and a login manager with one session (c1, on seat0) whose hold on the console
// the test changes. The driver's session monitor, pointed at this bus as the system bus, follows it.
#pragma once

#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/os/process.h"

namespace quenbar::zel::testing {

// GetSessionByPID answers kOwnSession whatever pid it is asked about; kOtherSession is only ever
// reported as seat0's active session, while the console is taken away.
inline constexpr const char* kOwnSession = "/org/freedesktop/login1/session/c1";
inline constexpr const char* kOtherSession = "/org/freedesktop/login1/session/c2";

// A bus daemon of its own, ended with the object.
class PrivateBus {
public:
  // Each early return leaves address_ empty, and address() is how the caller learns that no bus is
  // available.
  PrivateBus() {
    const std::filesystem::path daemon = "/usr/bin/dbus-daemon";
    if (!std::filesystem::exists(daemon)) return;
    std::string tmpl = (std::filesystem::temp_directory_path() / "quenbar-bus-XXXXXX").string();
    // mkdtemp rewrites the XXXXXX in place, so tmpl then holds the name of the folder it created.
    if (!::mkdtemp(tmpl.data())) return;
    dir_ = tmpl;
    const auto config = dir_ / "bus.conf";
    std::FILE* f = std::fopen(config.c_str(), "w");
    if (!f) return;
    // The policy lets any client send, eavesdrop and own any name, which is what lets FakeLogin
    // claim the login manager's well-known name on this bus.
    std::fprintf(f,
                 "<busconfig><type>session</type><listen>unix:path=%s</listen><auth>EXTERNAL</auth>"
                 "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                 "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n",
                 (dir_ / "bus").c_str());
    std::fclose(f);
    // With --nofork the daemon stays the started process itself, so the kill in the destructor
    // reaches it.
    daemon_ = os::startProcess(daemon, {"--config-file=" + config.string(), "--nofork", "--nopidfile"});
    if (!daemon_) return;
    // The socket file appears at bind, before the daemon listens: wait until a connect succeeds.
    for (int i = 0; i < 500; ++i) {
      // 500 tries 10 ms apart give the daemon about 5 seconds; if no connect succeeds, address_
      // stays empty.
      if (accepts(dir_ / "bus")) {
        address_ = "unix:path=" + (dir_ / "bus").string();
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  // The daemon is killed and waited on (up to 5 s) before its folder, with the socket and config
  // inside, is removed. The error_code overload keeps remove_all from throwing out of the
  // destructor.
  ~PrivateBus() {
    if (daemon_) {
      daemon_->kill();
      daemon_->wait(std::chrono::seconds(5));
    }
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  // The bus's address; empty when no daemon could be started.
  const std::string& address() const { return address_; }

private:
  // A fresh socket for each probe, closed whether or not the connect succeeded, so the 500 tries
  // hold no descriptors open.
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

  // Empty when mkdtemp failed, so the destructor then removes nothing.
  std::filesystem::path dir_;
  std::optional<os::Process> daemon_;
  std::string address_;
};

// The login manager: GetSessionByPID answers c1; c1's Active and seat0's ActiveSession follow
// setConsole(). Served on a thread of its own.
class FakeLogin {
public:
  // Connects as a plain client to the given address rather than the default system bus. It
  // registers the three objects with this as userdata and claims the well-known name; ok_ is true
  // only if every step succeeded. A failed connect returns before thread_ starts, so the
  // destructor joins nothing.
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
    // All bus access happens on this thread: queued work first, then every pending message until
    // sd_bus_process reports none, then a wait of at most 5000 µs (5 ms). New work and a stop
    // request are therefore noticed within a few milliseconds.
    thread_ = std::jthread([this](std::stop_token stop) {
      while (!stop.stop_requested()) {
        std::vector<std::function<void()>> work;
        {
          std::lock_guard lock(mutex_);
          // Swapping under the lock and running outside it keeps setConsole callers from ever
          // waiting on bus I/O.
          work.swap(work_);
        }
        for (auto& w : work) w();
        while (sd_bus_process(bus_, nullptr) > 0) {}
        sd_bus_wait(bus_, 5000);
      }
    });
  }
  // The thread is stopped and joined before the bus is released, so it never touches a freed bus.
  // The flush sends signals still queued.
  ~FakeLogin() {
    if (thread_.joinable()) {
      thread_.request_stop();
      thread_.join();
    }
    sd_bus_flush_close_unref(bus_);
  }
  FakeLogin(const FakeLogin&) = delete;
  FakeLogin& operator=(const FakeLogin&) = delete;

  bool ok() const { return ok_; }

  // Another user takes the console, or this one comes back.
  void setConsole(bool own) {
    std::lock_guard lock(mutex_);
    // Queued rather than done here, because active_, activeSession_ and bus_ are touched only on
    // the bus thread. For setConsole(false), Session.Active then reads false and
    // Seat.ActiveSession reads ("c2", kOtherSession).
    work_.push_back([this, own] {
      active_ = own;
      activeSession_ = own ? kOwnSession : kOtherSession;
      // ActiveSession is declared EMITS_INVALIDATION, so this signal names it without a value and
      // listeners must fetch it. Active is EMITS_CHANGE, so its new value travels in the second
      // signal.
      sd_bus_emit_properties_changed(bus_, "/org/freedesktop/login1/seat/seat0", "org.freedesktop.login1.Seat",
                                     "ActiveSession", nullptr);
      sd_bus_emit_properties_changed(bus_, kOwnSession, "org.freedesktop.login1.Session", "Active", nullptr);
    });
  }

private:
  // Recovers the object from the userdata that was given when the vtables were registered.
  static FakeLogin* self(void* p) { return static_cast<FakeLogin*>(p); }
  static int sessionByPid(sd_bus_message* m, void*, sd_bus_error*) {
    return sd_bus_reply_method_return(m, "o", kOwnSession);
  }
  static int active(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* p, sd_bus_error*) {
    return sd_bus_message_append(reply, "b", self(p)->active_ ? 1 : 0);
  }
  static int seat(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
    return sd_bus_message_append(reply, "(so)", "seat0", "/org/freedesktop/login1/seat/seat0");
  }
  static int activeSession(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* p,
                           sd_bus_error*) {
    // Compares std::string with const char* by contents, not by pointer.
    const bool own = self(p)->activeSession_ == kOwnSession;
    return sd_bus_message_append(reply, "(so)", own ? "c1" : "c2", self(p)->activeSession_.c_str());
  }

  // The unprivileged flag lets any client on the bus call the method.
  static constexpr sd_bus_vtable kManager[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_METHOD("GetSessionByPID", "u", "o", sessionByPid, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_VTABLE_END,
  };
  static constexpr sd_bus_vtable kSession[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_PROPERTY("Active", "b", active, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
      SD_BUS_PROPERTY("Seat", "(so)", seat, 0, SD_BUS_VTABLE_PROPERTY_CONST),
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
  // Like active_, read and written only on the bus thread.
  std::string activeSession_ = kOwnSession;
  // Guards work_ alone.
  std::mutex mutex_;
  std::vector<std::function<void()>> work_;
  std::jthread thread_;
};

} // namespace quenbar::zel::testing
