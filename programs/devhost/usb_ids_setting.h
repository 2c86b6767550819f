// The TMXUSB driver's setting of the real recorders it takes: the value "UsbIds" (SZ, a
// "0xVVVV:0xPPPP,..." list) of HKLM SYSTEM\CurrentControlSet\Services\TMXUSB\Parameters. No ids are
// known for the recorders, so the list is empty until an installer or a user adds a recorder's.
#pragma once

#include <string>
#include <vector>

#include "platform/sync/named_mutex.h"
#include "platform/usb/usb_id_list.h"

namespace quenbar::devhost {

inline constexpr const char* kTmxUsbParametersKey = "SYSTEM\\CurrentControlSet\\Services\\TMXUSB\\Parameters";
inline constexpr const char* kUsbIdsValue = "UsbIds";

// The configured ids; empty when the key or value is missing. False (with a message) when the
// value exists but is not an SZ list of VID:PID pairs.
bool readUsbIds(std::vector<usb::UsbId>& ids, std::string* error = nullptr);
// Adds one pair to the value (kept once), creating the key when needed. Writes the machine hive,
// so it turns its write access on for this process. The read and the write happen under the
// value's lock, so adds from several processes at once keep every pair.
bool addUsbId(const usb::UsbId& id, std::string* error = nullptr);
// Adds every pair of `ids` not yet there: one read and one write of the value, however many.
bool addUsbIds(const std::vector<usb::UsbId>& ids, std::string* error = nullptr);

// The value's lock, shared by every process of the user: whoever changes the list from what it read
// holds it from the read to the write (the hive's own transactions cover one call each). Held by
// the constructing thread until destroyed; recursive for that thread.
class UsbIdsLock {
public:
  UsbIdsLock();
  ~UsbIdsLock();
  UsbIdsLock(const UsbIdsLock&) = delete;
  UsbIdsLock& operator=(const UsbIdsLock&) = delete;
  // False when the lock could not be taken (no runtime folder): the caller must not change the list.
  bool held() const { return held_; }

private:
  sync::NamedMutex mutex_;
  bool held_ = false;
};

} // namespace quenbar::devhost
