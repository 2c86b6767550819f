// The process-wide power, session and device event sources.
#include <utility>

#include "platform/os/device_events.h"
#include "platform/os/power_events.h"
#include "platform/os/session_events.h"

namespace quenbar::os {

// The function-local static is built on the first call, and that start-up is thread-safe in C++11;
// every caller then gets the same object.
EventSource<PowerEvent>& powerEvents() {
  static EventSource<PowerEvent> source;
  return source;
}

EventSource<SessionEvent>& sessionEvents() {
  static EventSource<SessionEvent> source;
  return source;
}

EventSource<DeviceEvent>& deviceEvents() {
  static EventSource<DeviceEvent> source;
  return source;
}

// A default DeviceEvent already holds kDbtDevNodesChanged and DeviceKind::None, with no mask and
// empty strings.
DeviceEvent devNodesChanged() {
  return DeviceEvent{};
}

DeviceEvent volumeArrival(std::uint32_t unitMask) {
  DeviceEvent e;
  e.code = kDbtDeviceArrival;
  e.kind = DeviceKind::Volume;
  e.unitMask = unitMask;
  return e;
}

// Built from the arrival so that kind and mask match; only the code becomes
// kDbtDeviceRemoveComplete.
DeviceEvent volumeRemoval(std::uint32_t unitMask) {
  DeviceEvent e = volumeArrival(unitMask);
  e.code = kDbtDeviceRemoveComplete;
  return e;
}

DeviceEvent interfaceArrival(std::string interfaceClass, std::string devicePath) {
  DeviceEvent e;
  e.code = kDbtDeviceArrival;
  e.kind = DeviceKind::DeviceInterface;
  e.interfaceClass = std::move(interfaceClass);
  e.devicePath = std::move(devicePath);
  return e;
}

// The same derivation for device interfaces: the class and the path are moved through, and then
// the code is changed.
DeviceEvent interfaceRemoval(std::string interfaceClass, std::string devicePath) {
  DeviceEvent e = interfaceArrival(std::move(interfaceClass), std::move(devicePath));
  e.code = kDbtDeviceRemoveComplete;
  return e;
}

// Only the 26 low bits are read, and bit i gives 'A'+i. For 0x30, bits 4 and 5 give "EF"; any
// higher bits are ignored.
std::string driveLetters(std::uint32_t unitMask) {
  std::string out;
  for (int i = 0; i < 26; ++i) {
    if (unitMask & (1u << i)) out.push_back(static_cast<char>('A' + i));
  }
  return out;
}

} // namespace quenbar::os
