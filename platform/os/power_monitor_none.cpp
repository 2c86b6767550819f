// The power monitor of a build without the login manager's bus library: power events come only
// from injection.
#include <cstdio>
#include <mutex>

#include "platform/os/power_monitor.h"

namespace quenbar::os {

namespace {
std::unique_ptr<PowerMonitor> none() {
  static std::once_flag told;
  std::call_once(told, [] { std::fputs("power events: built without libsystemd; sleep is not followed\n", stderr); });
  return nullptr;
}
} // namespace

std::unique_ptr<PowerMonitor> startPowerMonitor(EventSource<PowerEvent>&) {
  return none();
}

std::unique_ptr<PowerMonitor> startPowerMonitorAt(const std::string&, EventSource<PowerEvent>&) {
  return none();
}

} // namespace quenbar::os
