// The exports of ZelQbDVR: the driver entry over the process's driver instance, and the names of
// the error codes. No exception leaves them.
#include "zel/zelqbdvr/zel_qbdvr.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "zel/zelapi/error_names.h"
#include "zel/zelqbdvr/driver.h"

namespace {

quenbar::zel::Driver& processDriver() {
  static quenbar::zel::Driver driver([] {
    quenbar::zel::DriverServices services;
    services.watchDevices = true;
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

QUENBAR_EXPORT void GetErrDefine(uint32_t code, char* buffer, uint32_t size) {
  if (!buffer || size == 0) return;
  std::string_view name = quenbar::zel::errorName(code);
  std::size_t n = std::min<std::size_t>(name.size(), size - 1);
  std::memcpy(buffer, name.data(), n);
  buffer[n] = '\0';
}
