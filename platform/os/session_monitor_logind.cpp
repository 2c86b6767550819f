// The session monitor on logind: the caller's own session and its seat, followed on the system
// bus from a thread of its own.
#include <poll.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/os/session_monitor.h"
#include "platform/os/sd_bus_loop.h"

namespace quenbar::os {

namespace {

constexpr const char* kLogin = "org.freedesktop.login1";
constexpr const char* kSessionInterface = "org.freedesktop.login1.Session";
constexpr const char* kSeatInterface = "org.freedesktop.login1.Seat";
constexpr const char* kProperties = "org.freedesktop.DBus.Properties";

// Scoped holders: the error is freed and the reply unreferenced on every return from the helpers
// below.
struct BusError {
  sd_bus_error error = SD_BUS_ERROR_NULL;
  ~BusError() { sd_bus_error_free(&error); }
};

struct Message {
  sd_bus_message* m = nullptr;
  ~Message() { sd_bus_message_unref(m); }
};

// The object path of the caller's session: by its process, else the manager's own choice for
// the caller (a process started outside the session, such as by a user service).
std::string ownSession(sd_bus* bus) {
  // Two tries: GetSessionByPID with this process's pid, then GetSession("auto"). Each try has its
  // own error and reply, released before the next; the path is copied into the string before its
  // reply goes.
  for (int attempt = 0; attempt < 2; ++attempt) {
    BusError error;
    Message reply;
    const int r =
        attempt == 0
            ? sd_bus_call_method(bus, kLogin, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                                 "GetSessionByPID", &error.error, &reply.m, "u", static_cast<std::uint32_t>(getpid()))
            : sd_bus_call_method(bus, kLogin, "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "GetSession",
                                 &error.error, &reply.m, "s", "auto");
    const char* path = nullptr;
    if (r >= 0 && sd_bus_message_read(reply.m, "o", &path) >= 0 && path) return path;
  }
  return {};
}

// A "(so)" property (the session's Seat, the seat's ActiveSession): its object path.
std::string pathProperty(sd_bus* bus, const std::string& object, const char* interface, const char* name) {
  BusError error;
  Message reply;
  // "(so)" is an id and an object path; only the path is kept, and any failure gives "".
  if (sd_bus_get_property(bus, kLogin, object.c_str(), interface, name, &error.error, &reply.m, "(so)") < 0) return {};
  const char* id = nullptr;
  const char* path = nullptr;
  if (sd_bus_message_read(reply.m, "(so)", &id, &path) < 0 || !path) return {};
  return path;
}

// nullopt means the property could not be read, which startOn keeps apart from an inactive
// session.
std::optional<bool> activeProperty(sd_bus* bus, const std::string& session) {
  BusError error;
  int active = 0;
  if (sd_bus_get_property_trivial(bus, kLogin, session.c_str(), kSessionInterface, "Active", &error.error, 'b',
                                  &active) < 0)
    return std::nullopt;
  return active != 0;
}

class LogindMonitor final : public SessionMonitor {
public:
  // Members are built in declaration order, so session_ already holds the moved path when map_ is
  // built from it.
  LogindMonitor(sd_bus* bus, std::string session, std::string seat, bool active, EventSource<SessionEvent>& target)
      : bus_(bus), session_(std::move(session)), seat_(std::move(seat)), map_(session_, active), target_(target) {}

  // Stop, wake and join first, so no handler runs while the slots are released and the bus is
  // flushed and closed. After a failed start the thread is not joinable and only what was made is
  // released.
  ~LogindMonitor() override {
    if (thread_.joinable()) {
      thread_.request_stop();
      const std::uint64_t one = 1;
      [[maybe_unused]] auto n = write(wake_, &one, sizeof one);
      thread_.join();
    }
    for (auto* slot : slots_) sd_bus_slot_unref(slot);
    sd_bus_flush_close_unref(bus_);
    if (wake_ >= 0) close(wake_);
  }

  // The matches are all in place before the thread starts, and from then on only that thread
  // touches map_. The seat path is skipped when "" (not read) or "/" (no seat).
  bool start() {
    wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_ < 0) return false;
    if (!match(session_, kProperties, "PropertiesChanged", &LogindMonitor::onSessionProperties) ||
        !match(session_, kSessionInterface, "Lock", &LogindMonitor::onLock) ||
        !match(session_, kSessionInterface, "Unlock", &LogindMonitor::onUnlock))
      return false;
    // A session without a seat (a remote login) has no console to gain or lose but its own Active.
    if (!seat_.empty() && seat_ != "/" &&
        !match(seat_, kProperties, "PropertiesChanged", &LogindMonitor::onSeatProperties))
      return false;
    thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
    return true;
  }

private:
  // The match filters on sender, object path, interface and member, so another session's Lock
  // never reaches a handler; the slot is kept so the destructor can remove the match.
  bool match(const std::string& path, const char* interface, const char* member, sd_bus_message_handler_t handler) {
    sd_bus_slot* slot = nullptr;
    if (sd_bus_match_signal(bus_, &slot, kLogin, path.c_str(), interface, member, handler, this) < 0) return false;
    slots_.push_back(slot);
    return true;
  }

  void run(const std::stop_token& stop) {
    detail::runBusLoop(bus_, wake_, [&stop] { return stop.stop_requested(); });
  }

  // Runs on the monitor's thread; an event is raised only when the map reports a change.
  void deliver(const LoginSignal& signal) {
    if (auto event = map_.onSignal(signal)) target_.raise(*event);
  }

  // "sa{sv}as": the interface, the changed values, the names whose values were only invalidated.
  // `property` of `interface` is read by `read` from a changed value, or asked for when invalidated.
  template <class Read, class Ask>
  static void changedProperty(sd_bus_message* m, const char* interface, const char* property, Read read, Ask ask) {
    const char* name = nullptr;
    if (sd_bus_message_read(m, "s", &name) < 0 || !name || std::strcmp(name, interface) != 0) return;
    if (sd_bus_message_enter_container(m, 'a', "{sv}") < 0) return;
    while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
      const char* key = nullptr;
      if (sd_bus_message_read(m, "s", &key) < 0) return;
      if (key && std::strcmp(key, property) == 0) {
        read(m);
        return;
      }
      if (sd_bus_message_skip(m, "v") < 0 || sd_bus_message_exit_container(m) < 0) return;
    }
    if (sd_bus_message_exit_container(m) < 0) return;
    if (sd_bus_message_enter_container(m, 'a', "s") < 0) return;
    const char* invalidated = nullptr;
    while (sd_bus_message_read(m, "s", &invalidated) > 0) {
      if (invalidated && std::strcmp(invalidated, property) == 0) {
        ask();
        return;
      }
    }
  }

  static int onSessionProperties(sd_bus_message* m, void* self, sd_bus_error*) {
    auto* me = static_cast<LogindMonitor*>(self);
    auto give = [me](bool active) { me->deliver({LoginSignal::Kind::SessionActive, active, {}}); };
    changedProperty(
        m, kSessionInterface, "Active",
        [&](sd_bus_message* v) {
          int active = 0;
          if (sd_bus_message_read(v, "v", "b", &active) >= 0) give(active != 0);
        },
        [&] {
          if (auto active = activeProperty(me->bus_, me->session_)) give(*active);
        });
    return 0;
  }

  static int onSeatProperties(sd_bus_message* m, void* self, sd_bus_error*) {
    auto* me = static_cast<LogindMonitor*>(self);
    auto give = [me](std::string session) {
      me->deliver({LoginSignal::Kind::SeatActiveSession, false, std::move(session)});
    };
    changedProperty(
        m, kSeatInterface, "ActiveSession",
        [&](sd_bus_message* v) {
          const char* id = nullptr;
          const char* path = nullptr;
          // A null path is passed on as "", which the map takes as no session on the console.
          if (sd_bus_message_read(v, "v", "(so)", &id, &path) >= 0) give(path ? path : "");
        },
        [&] { give(pathProperty(me->bus_, me->seat_, kSeatInterface, "ActiveSession")); });
    return 0;
  }

  // Lock and Unlock carry no arguments; the match already limits them to the own session.
  static int onLock(sd_bus_message*, void* self, sd_bus_error*) {
    static_cast<LogindMonitor*>(self)->deliver({LoginSignal::Kind::Lock, false, {}});
    return 0;
  }

  static int onUnlock(sd_bus_message*, void* self, sd_bus_error*) {
    static_cast<LogindMonitor*>(self)->deliver({LoginSignal::Kind::Unlock, false, {}});
    return 0;
  }

  sd_bus* bus_;
  std::string session_;
  std::string seat_;
  SessionSignalMap map_; // the monitor's thread only, once started
  EventSource<SessionEvent>& target_;
  std::vector<sd_bus_slot*> slots_;
  int wake_ = -1;
  std::jthread thread_;
};

// A login manager that does not answer must not hold up the program's start for long.
constexpr std::uint64_t kCallTimeoutUs = 2000000;

// Until the monitor exists this function closes the bus itself on failure; afterwards the
// monitor's destructor does. An empty session path skips the Active query and gives null.
std::unique_ptr<SessionMonitor> startOn(sd_bus* bus, EventSource<SessionEvent>& target) {
  sd_bus_set_method_call_timeout(bus, kCallTimeoutUs);
  std::string session = ownSession(bus);
  std::optional<bool> active = session.empty() ? std::nullopt : activeProperty(bus, session);
  if (!active) {
    sd_bus_flush_close_unref(bus);
    return nullptr;
  }
  std::string seat = pathProperty(bus, session, kSessionInterface, "Seat");
  auto monitor = std::make_unique<LogindMonitor>(bus, std::move(session), std::move(seat), *active, target);
  // On a failed start the monitor's destructor releases the slots and the bus.
  if (!monitor->start()) return nullptr;
  return monitor;
}

} // namespace

std::unique_ptr<SessionMonitor> startSessionMonitor(EventSource<SessionEvent>& target) {
  sd_bus* bus = nullptr;
  if (sd_bus_open_system(&bus) < 0) return nullptr;
  return startOn(bus, target);
}

std::unique_ptr<SessionMonitor> startSessionMonitorAt(const std::string& address, EventSource<SessionEvent>& target) {
  sd_bus* bus = nullptr;
  if (sd_bus_new(&bus) < 0) return nullptr;
  sd_bus_set_method_call_timeout(bus, kCallTimeoutUs);
  // Marks the connection as a message-bus client, as the system bus is; on any failure the bus is
  // closed and released before returning null.
  if (sd_bus_set_address(bus, address.c_str()) < 0 || sd_bus_set_bus_client(bus, 1) < 0 || sd_bus_start(bus) < 0) {
    sd_bus_close_unref(bus);
    return nullptr;
  }
  return startOn(bus, target);
}

// This backend always has the live monitor.
bool sessionMonitorBuilt() {
  return true;
}

} // namespace quenbar::os
