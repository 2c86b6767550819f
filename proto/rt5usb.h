// The wire contract of the vendor-class USB device "\\.\Rt5usb0" between the storage library and
// the device's driver (here its simulator): the I/O control codes, the status reading and the
// guard value checked before a firmware upload.
#pragma once

#include <cstdint>

namespace quenbar::proto {

inline constexpr char kRt5usbDeviceName[] = "\\\\.\\Rt5usb0";
inline constexpr char kRt5usbServedName[] = "Rt5usb0";

// CTL_CODE(0x8000, function, METHOD_BUFFERED, FILE_ANY_ACCESS)
inline constexpr std::uint32_t IOCTL_RT5USB_OPEN = 0x80002004;
inline constexpr std::uint32_t IOCTL_RT5USB_MODEL_ID = 0x80002008;
inline constexpr std::uint32_t IOCTL_RT5USB_GUARD = 0x80002010;
inline constexpr std::uint32_t IOCTL_RT5USB_IMAGE1_LENGTH = 0x80002014;
inline constexpr std::uint32_t IOCTL_RT5USB_IMAGE2_HEADER = 0x80002018;
inline constexpr std::uint32_t IOCTL_RT5USB_STATUS = 0x8000201C;
inline constexpr std::uint32_t IOCTL_RT5USB_WRITE_CHUNK = 0x80002020;
inline constexpr std::uint32_t IOCTL_RT5USB_READ = 0x80002024;
inline constexpr std::uint32_t IOCTL_RT5USB_PHYSICAL_SECTOR = 0x80002028;
inline constexpr std::uint32_t IOCTL_RT5USB_LOGICAL_SECTOR = 0x8000202C;
inline constexpr std::uint32_t IOCTL_RT5USB_RESET = 0x80002034;

// An interlock the driver checks before it takes a firmware image; not a secret.
inline constexpr std::uint32_t kRt5usbGuard = 0x52543555; // "U5TR" read little-endian

// IOCTL_RT5USB_STATUS answers 8 bytes: byte 0 is 6 or 0xFF when the reading is valid, byte 1
// the result of the last operation (0 success).
inline constexpr std::uint32_t kRt5usbStatusSize = 8;
inline constexpr std::uint8_t kRt5usbStatusValid = 6;
inline constexpr std::uint8_t kRt5usbStatusValidAlt = 0xFF;

inline constexpr std::uint32_t kRt5usbChunkMax = 512;
inline constexpr std::uint32_t kRt5usbReadUnit = 64;
inline constexpr std::uint32_t kRt5usbPhysicalSectorSize = 528;
inline constexpr std::uint32_t kRt5usbLogicalSectorSize = 512;
inline constexpr std::uint32_t kRt5usbModelIdSize = 8;

} // namespace quenbar::proto
