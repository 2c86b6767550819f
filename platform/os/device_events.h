// Device-change events: devices and volumes arriving and leaving, and "the device tree changed".
#pragma once

#include <cstdint>
#include <string>

#include "platform/os/event_source.h"

#pragma GCC visibility push(default)
namespace quenbar::os {

// The device-change codes (the wParam of a device-change message), Win32 values.
inline constexpr std::uint32_t kDbtDevNodesChanged = 0x0007;
inline constexpr std::uint32_t kDbtDeviceArrival = 0x8000;
inline constexpr std::uint32_t kDbtDeviceQueryRemove = 0x8001;
inline constexpr std::uint32_t kDbtDeviceQueryRemoveFailed = 0x8002;
inline constexpr std::uint32_t kDbtDeviceRemovePending = 0x8003;
inline constexpr std::uint32_t kDbtDeviceRemoveComplete = 0x8004;

// What an arrival or removal is about, Win32 values of the broadcast's device type.
enum class DeviceKind : std::uint32_t {
  None = 0xFFFFFFFF,   // no broadcast record (kDbtDevNodesChanged)
  Volume = 2,          // DBT_DEVTYP_VOLUME: unitMask names the drive letters (bit 0 = A)
  DeviceInterface = 5, // DBT_DEVTYP_DEVICEINTERFACE: interfaceClass and devicePath
  Handle = 6,          // DBT_DEVTYP_HANDLE: a watched device handle, named by devicePath
};

struct DeviceEvent {
  std::uint32_t code = kDbtDevNodesChanged;
  DeviceKind kind = DeviceKind::None;
  std::uint32_t unitMask = 0; // Volume
  std::uint16_t volumeFlags = 0;
  std::string interfaceClass; // DeviceInterface: the class GUID as text, "{...}" upper case
  std::string devicePath;     // DeviceInterface, Handle
};

// Convenience constructors.
DeviceEvent devNodesChanged();
DeviceEvent volumeArrival(std::uint32_t unitMask);
DeviceEvent volumeRemoval(std::uint32_t unitMask);
DeviceEvent interfaceArrival(std::string interfaceClass, std::string devicePath);
DeviceEvent interfaceRemoval(std::string interfaceClass, std::string devicePath);

// The process-wide device event source. devhost and the drive table raise into it; tests inject
// with raise().
EventSource<DeviceEvent>& deviceEvents();

// The drive letters of a unit mask, lowest first ("EF" for 0x30).
std::string driveLetters(std::uint32_t unitMask);

} // namespace quenbar::os
#pragma GCC visibility pop
