// The exports of ZelQbDVR: the driver entry over the process's driver instance, and the names of
// the error codes. No exception leaves them.
#include "zel/zelqbdvr/zel_qbdvr.h"

#include <cstring>
#include <memory>

#include "zel/zelapi/error_names.h"
#include "zel/zelqbdvr/driver.h"

namespace {

quenbar::zel::Driver& processDriver() {
  static quenbar::zel::Driver driver([] {
    quenbar::zel::DriverServices services;
    services.watchDevices = true;
    services.watchSession = true;
    return services;
  }());
  return driver;
}

} // namespace

QUENBAR_EXPORT uint32_t ZelDriverProc(uint32_t deviceId, uintptr_t driverHandle, uint32_t message, uintptr_t param1,
                                      uintptr_t param2) {
  try {
    return processDriver().proc(deviceId, driverHandle, message, param1, param2);
  } catch (...) {
    return MCIERR_OTHER_WIN32_ERROR;
  }
}

// The caller's own memory: these stand in for pointers in languages without them, so that such a
// caller can read the lists whose addresses arrive with UM_DVR_DRIVE_LIST and UM_DVR_HID_LIST.
QUENBAR_EXPORT uint32_t GetLong(uintptr_t address) {
  std::uint32_t value;
  std::memcpy(&value, reinterpret_cast<const void*>(address), sizeof value);
  return value;
}

QUENBAR_EXPORT uint16_t GetInt(uintptr_t address) {
  std::uint16_t value;
  std::memcpy(&value, reinterpret_cast<const void*>(address), sizeof value);
  return value;
}

QUENBAR_EXPORT uint8_t GetByte(uintptr_t address) {
  return *reinterpret_cast<const std::uint8_t*>(address);
}

QUENBAR_EXPORT void SetLong(uintptr_t address, uint32_t value) {
  std::memcpy(reinterpret_cast<void*>(address), &value, sizeof value);
}

QUENBAR_EXPORT void SetInt(uintptr_t address, uint32_t value) {
  const auto low = static_cast<std::uint16_t>(value);
  std::memcpy(reinterpret_cast<void*>(address), &low, sizeof low);
}

QUENBAR_EXPORT void SetByte(uintptr_t address, uint32_t value) {
  *reinterpret_cast<std::uint8_t*>(address) = static_cast<std::uint8_t>(value);
}

QUENBAR_EXPORT void GetErrDefine(uint32_t code, char* buffer) {
  if (!buffer) return;
  std::string_view name = quenbar::zel::errorName(code);
  std::memcpy(buffer, name.data(), name.size());
  buffer[name.size()] = '\0';
}
