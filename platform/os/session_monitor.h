// The live source of console session events: follows the user's own login session through the
// system's login manager (logind, on the system bus) and raises its changes on an event source.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/os/session_events.h"

#pragma GCC visibility push(default)
namespace quenbar::os {

// One change the login manager reported, reduced to what the mapping needs.
struct LoginSignal {
  enum class Kind {
    SessionActive,     // the own session's "Active" property: `active`
    SeatActiveSession, // the own seat's "ActiveSession" property: `session`, an object path ("" none)
    Lock,              // the own session's Lock signal
    Unlock,            // the own session's Unlock signal
  };
  Kind kind = Kind::SessionActive;
  bool active = false;
  std::string session;
};

// The login manager's signals for one session as session events. A switch to another user is
// reported twice (the session's Active goes false and the seat names the other session), so
// the map keeps whether the session holds the console and reports only real changes.
class SessionSignalMap {
public:
  SessionSignalMap(std::string ownSession, bool active) : own_(std::move(ownSession)), active_(active) {}
  std::optional<SessionEvent> onSignal(const LoginSignal& signal);
  bool active() const { return active_; }

private:
  std::string own_;
  bool active_;
};

// A running monitor; it stops, and raises nothing more, when destroyed.
class SessionMonitor {
public:
  virtual ~SessionMonitor() = default;
};

// Starts following the caller's session on the system bus, raising on `target` from a thread of
// its own. Null, without a word, when no system bus is reachable or the process belongs to no
// login session (containers, CI); null too when built without the bus library, which is said
// once on stderr.
std::unique_ptr<SessionMonitor> startSessionMonitor(EventSource<SessionEvent>& target = sessionEvents());
// The same on the bus at `address` (a D-Bus address such as "unix:path=/run/..."): the tests'
// private bus with a stand-in login manager.
std::unique_ptr<SessionMonitor> startSessionMonitorAt(const std::string& address, EventSource<SessionEvent>& target);
// Whether this build has the live backend.
bool sessionMonitorBuilt();

} // namespace quenbar::os
#pragma GCC visibility pop
