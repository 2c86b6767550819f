// Console session events: the user's session connecting to or leaving the console.
#pragma once

#include "platform/os/event_source.h"

#pragma GCC visibility push(default)
namespace quenbar::os {

// The session change codes, Win32 values.
enum class SessionEvent : unsigned {
  ConsoleConnect = 1,    // WTS_CONSOLE_CONNECT
  ConsoleDisconnect = 2, // WTS_CONSOLE_DISCONNECT
  RemoteConnect = 3,
  RemoteDisconnect = 4,
  SessionLogon = 5,
  SessionLogoff = 6,
  SessionLock = 7,
  SessionUnlock = 8,
};

// The process-wide session event source. The session counts as connected throughout unless an
// event says otherwise; tests inject with raise().
EventSource<SessionEvent>& sessionEvents();

} // namespace quenbar::os
#pragma GCC visibility pop
