// The DSS driver simulator as a module devhost loads: the two C entries of a simulated driver.
#include <memory>
#include <mutex>

#include "platform/kernel/sim_driver_module.h"
#include "sim/dss_driver/dss_driver.h"

namespace {

std::mutex gMutex;
std::unique_ptr<quenbar::sim::DssDriver> gDriver;

} // namespace

QUENBAR_EXPORT int quenbar_sim_driver_start(const char* options) {
  quenbar::sim::DssDriverOptions parsed;
  if (!quenbar::sim::parseDssDriverOptions(options ? options : "", parsed)) return 1;
  std::lock_guard lock(gMutex);
  if (gDriver) return 2;
  auto driver = std::make_unique<quenbar::sim::DssDriver>();
  if (!driver->start(parsed)) return 3;
  gDriver = std::move(driver);
  return 0;
}

QUENBAR_EXPORT void quenbar_sim_driver_stop(void) {
  std::unique_ptr<quenbar::sim::DssDriver> driver;
  {
    std::lock_guard lock(gMutex);
    driver = std::move(gDriver);
  }
  if (driver) driver->stop();
}
