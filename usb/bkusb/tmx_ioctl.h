// The I/O control requests of the WAV recorder family's driver ("\\.\TMXn") that BKUSB sends:
// the driver's own table, under BKUSB's namespace.
#pragma once

#include "driver/tmxusb/tmx_ioctl.h"

namespace quenbar::tmx {

using namespace quenbar::tmxusb;

} // namespace quenbar::tmx
