// The login manager's signals as console session events.
#include "platform/os/session_monitor.h"

namespace quenbar::os {

// Lock and Unlock produce an event every time and leave active_ untouched. The two activity
// signals produce an event only when they flip the remembered state. A repeated Active=true, or a
// seat switch between two other sessions, returns nothing.
std::optional<SessionEvent> SessionSignalMap::onSignal(const LoginSignal& signal) {
  bool nowActive = active_;
  switch (signal.kind) {
  case LoginSignal::Kind::Lock: return SessionEvent::SessionLock;
  case LoginSignal::Kind::Unlock: return SessionEvent::SessionUnlock;
  case LoginSignal::Kind::SessionActive: nowActive = signal.active; break;
  // The console is ours only when the seat's active session path equals own_.
  case LoginSignal::Kind::SeatActiveSession: nowActive = signal.session == own_; break;
  }
  if (nowActive == active_) return std::nullopt;
  active_ = nowActive;
  return nowActive ? SessionEvent::ConsoleConnect : SessionEvent::ConsoleDisconnect;
}

} // namespace quenbar::os
