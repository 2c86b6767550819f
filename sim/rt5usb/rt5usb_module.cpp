// The vendor-class device simulator as a module devhost loads: the two C entries of a simulated driver.
#include <memory>
#include <mutex>

#include "platform/kernel/sim_driver_module.h"
#include "sim/rt5usb/rt5usb_device.h"

namespace {

std::mutex gMutex;
std::unique_ptr<quenbar::sim::Rt5usbHost> gHost;

} // namespace

QUENBAR_EXPORT int quenbar_sim_driver_start(const char* options) {
  quenbar::sim::Rt5usbOptions parsed;
  if (!quenbar::sim::parseRt5usbOptions(options ? options : "", parsed)) return 1;
  std::lock_guard lock(gMutex);
  if (gHost) return 2;
  auto host = std::make_unique<quenbar::sim::Rt5usbHost>();
  if (!host->start(parsed)) return 3;
  gHost = std::move(host);
  return 0;
}

QUENBAR_EXPORT void quenbar_sim_driver_stop(void) {
  std::unique_ptr<quenbar::sim::Rt5usbHost> host;
  {
    std::lock_guard lock(gMutex);
    host = std::move(gHost);
  }
  if (host) host->stop();
}
