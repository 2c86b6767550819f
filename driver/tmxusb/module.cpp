// The C entries of the TMXUSB driver module that devhost calls.
#include <memory>

#include "driver/tmxusb/tmx_driver.h"
#include "platform/base/export.h"
#include "platform/kernel/nt_status.h"

QUENBAR_EXPORT std::uint32_t quenbar_driver_entry(std::uint32_t abi, const quenbar::kernel::DriverHost* host,
                                                  quenbar::kernel::DriverModule** module) {
  // *module is cleared once the pointer is known to exist, so every later failure leaves the
  // caller holding null.
  if (!module) return quenbar::kernel::kStatusInvalidParameter;
  *module = nullptr;
  if (abi != quenbar::kernel::kDriverModuleAbi) return quenbar::kernel::kStatusNotImplemented;
  try {
    std::unique_ptr<quenbar::tmxusb::TmxDriver> driver;
    // A null host is replaced by a default-constructed DriverHost.
    const std::uint32_t status = quenbar::tmxusb::DriverEntry(host ? *host : quenbar::kernel::DriverHost{}, &driver);
    // Ownership passes to the caller only on success; otherwise the unique_ptr frees the driver.
    if (status == quenbar::kernel::kStatusSuccess) *module = driver.release();
    return status;
  } catch (...) {
    return quenbar::kernel::kStatusNoMemory;
  }
}

QUENBAR_EXPORT void quenbar_driver_unload(quenbar::kernel::DriverModule* module) {
  // Deletes the object that quenbar_driver_entry released; a null pointer is accepted.
  delete module;
}
