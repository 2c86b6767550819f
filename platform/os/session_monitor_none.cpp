// The session monitor of a build without the login manager's bus library: events come only from
// injection.
#include <cstdio>
#include <mutex>

#include "platform/os/session_monitor.h"

namespace quenbar::os {

namespace {
std::unique_ptr<SessionMonitor> none() {
  static std::once_flag told;
  std::call_once(told, [] {
    std::fputs("session events: built without libsystemd; console session changes are not followed\n", stderr);
  });
  return nullptr;
}
} // namespace

std::unique_ptr<SessionMonitor> startSessionMonitor(EventSource<SessionEvent>&) {
  return none();
}

std::unique_ptr<SessionMonitor> startSessionMonitorAt(const std::string&, EventSource<SessionEvent>&) {
  return none();
}

bool sessionMonitorBuilt() {
  return false;
}

} // namespace quenbar::os
