// KQ70USB's module state: the one frame of the process, reachable for the library's own tests.
#pragma once

#include <cstdint>

#include "usb/recusb/recusb_frame.h"

namespace quenbar::kq70usb {

recusb::Frame& frame();
// The window registered for the open device's change notices (0 when none).
std::uintptr_t notificationWindow();

} // namespace quenbar::kq70usb
