// The real backends of the three roads, as the library uses them outside tests.
#pragma once

#include <memory>

#include "storage/kestrom/service_link.h"
#include "storage/kestrom/sg_link.h"
#include "storage/kestrom/transport.h"

namespace quenbar::kestrom {

// SG_IO on the drives' /dev/sgN nodes (sysfs, /dev and /proc/self/mountinfo of this machine).
std::unique_ptr<ScsiLink> makeScsiLink();

// The storage service at defaultServiceSocket().
std::unique_ptr<ServiceLink> makeServiceLink();

// "\\.\Rt5usb0" in the device namespace.
std::unique_ptr<VendorLink> makeVendorLink();

} // namespace quenbar::kestrom
