// The live source of power events: follows the system's login manager (logind, on the system bus)
// into sleep and back, and raises the programs' suspend query, suspend and resume events.
#pragma once

#include <memory>
#include <string>

#include "platform/os/power_events.h"

#pragma GCC visibility push(default)
namespace quenbar::os {

// A running monitor; it stops, raises nothing more and lets the system sleep unhindered when
// destroyed.
//
// While it runs it holds a delay inhibitor for sleep, so that before the system sleeps every
// observer has had the suspend query and the suspend (in that order, on the monitor's thread;
// an observer that answers synchronously is waited for); then the inhibitor is given up. After
// the wake-up it raises the automatic resume, then the resume, and takes a new inhibitor. The
// login manager cannot be refused: an observer's denial is not passed on, and the system sleeps
// once the observers have returned (or the manager's delay runs out).
class PowerMonitor {
public:
  virtual ~PowerMonitor() = default;
};

// Starts following sleep on the system bus, raising on `target`. Null, without a word, when no
// system bus is reachable or no login manager answers there (containers, CI); null too when
// built without the bus library, which is said once on stderr.
std::unique_ptr<PowerMonitor> startPowerMonitor(EventSource<PowerEvent>& target = powerEvents());
// The same on the bus at `address`: the tests' private bus with a stand-in login manager.
std::unique_ptr<PowerMonitor> startPowerMonitorAt(const std::string& address, EventSource<PowerEvent>& target);

} // namespace quenbar::os
#pragma GCC visibility pop
