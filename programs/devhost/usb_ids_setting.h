// The TMXUSB driver's setting of the real recorders it takes: the value "UsbIds" (SZ, a
// "0xVVVV:0xPPPP,..." list) of HKLM SYSTEM\CurrentControlSet\Services\TMXUSB\Parameters. No ids are
// known for the recorders, so the list is empty until an installer or a user adds a recorder's.
#pragma once

#include <string>
#include <vector>

#include "platform/usb/usb_id_list.h"

namespace quenbar::devhost {

inline constexpr const char* kTmxUsbParametersKey = "SYSTEM\\CurrentControlSet\\Services\\TMXUSB\\Parameters";
inline constexpr const char* kUsbIdsValue = "UsbIds";

// The configured ids; empty when the key or value is missing. False (with a message) when the
// value exists but is not an SZ list of VID:PID pairs.
bool readUsbIds(std::vector<usb::UsbId>& ids, std::string* error = nullptr);
// Adds one pair to the value (kept once), creating the key when needed. Writes the machine hive,
// so it turns its write access on for this process.
bool addUsbId(const usb::UsbId& id, std::string* error = nullptr);

} // namespace quenbar::devhost
