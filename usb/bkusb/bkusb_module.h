// BKUSB's module state: the one frame of the process, reachable for the library's own tests.
#pragma once

#include "usb/recusb/recusb_frame.h"

namespace quenbar::bkusb {

recusb::Frame& frame();

} // namespace quenbar::bkusb
