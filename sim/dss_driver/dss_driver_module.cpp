// The DSS driver simulator as a module devhost loads: the C entries of a simulated driver.
#include <memory>
#include <mutex>

#include "platform/kernel/sim_driver_module.h"
#include "sim/dss_driver/dss_driver.h"

namespace {

// gMutex guards both gHost and gDriver.
std::mutex gMutex;
std::unique_ptr<quenbar::sim::DssDriver> gDriver;
quenbar::kernel::SimDriverHost gHost;

void log(const std::string& line) {
  if (gHost.log) gHost.log(line);
}

} // namespace

QUENBAR_EXPORT void quenbar_sim_driver_bind_host(const quenbar::kernel::SimDriverHost* host) {
  std::lock_guard lock(gMutex);
  // A null host resets gHost to a default value with no log callback, so log() then drops its
  // lines.
  gHost = host ? *host : quenbar::kernel::SimDriverHost{};
}

// Returns 1 for bad options, 2 when a driver is already running and 3 when starting fails. A
// failed driver is destroyed on return, and its destructor stops any recorders it had already
// plugged.
QUENBAR_EXPORT int quenbar_sim_driver_start(const char* options) {
  quenbar::sim::DssDriverOptions parsed;
  if (!quenbar::sim::parseDssDriverOptions(options ? options : "", parsed)) return 1;
  std::lock_guard lock(gMutex);
  if (gDriver) return 2;
  auto driver = std::make_unique<quenbar::sim::DssDriver>();
  if (!driver->start(parsed)) {
    log("simulated DSS recorders left out: " + driver->error());
    return 3;
  }
  for (const std::string& name : driver->names()) log("serving \\\\.\\" + name + " (simulated DSS recorder)");
  gDriver = std::move(driver);
  return 0;
}

// The driver is taken out under the lock and stopped outside it. It is then destroyed when it
// leaves scope.
QUENBAR_EXPORT void quenbar_sim_driver_stop(void) {
  std::unique_ptr<quenbar::sim::DssDriver> driver;
  {
    std::lock_guard lock(gMutex);
    driver = std::move(gDriver);
  }
  if (driver) driver->stop();
}
