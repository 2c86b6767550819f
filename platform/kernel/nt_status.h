// The NT status values the kernel stand-in and its drivers use: the device namespace's, under the
// kernel's own names, and the bus's stall codes.
#pragma once

#include <cstdint>

#include "platform/device/nt_status.h"

#pragma GCC visibility push(default)
namespace quenbar::kernel {

using device::kStatusCancelled;
using device::kStatusDeletePending;
using device::kStatusDeviceBusy;
using device::kStatusDeviceNotConnected;
using device::kStatusInsufficientResources;
using device::kStatusInvalidParameter;
using device::kStatusMoreProcessingRequired;
using device::kStatusNoMemory;
using device::kStatusNoSuchDevice;
using device::kStatusNotImplemented;
using device::kStatusObjectNameCollision;
using device::kStatusPending;
using device::kStatusSuccess;
using device::kStatusUnsuccessful;
using device::ntError;
using device::ntSuccess;

inline constexpr std::uint32_t kStatusDeviceRemoved = 0xC00002B6;

// The bus's stall codes as a request's status (the first as the bus reports a stalled endpoint).
inline constexpr std::uint32_t kStatusStallPid = 0xC0000004;
inline constexpr std::uint32_t kStatusStallWarning = 0x80000004;

constexpr bool isStall(std::uint32_t s) {
  return s == kStatusStallPid || s == kStatusStallWarning;
}

} // namespace quenbar::kernel
#pragma GCC visibility pop
