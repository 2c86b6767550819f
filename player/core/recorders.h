// The device controller's names as the player's own code uses them.
#pragma once

#include "usb/client/device_ctrl.h"

namespace quenbar::player {

using usbclient::CDssDeviceCtrl;
using usbclient::DEVICESTATE;
using usbclient::kDeviceAttached;
using usbclient::kDeviceChanged;
using usbclient::kDeviceDetached;
using usbclient::kFamilyDss;
using usbclient::kFamilyWav;
using usbclient::RECORDER_KIND_DSS;
using usbclient::RECORDER_KIND_WAV;

} // namespace quenbar::player
