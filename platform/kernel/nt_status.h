// The NT status values the kernel stand-in and its drivers use.
#pragma once

#include <cstdint>

namespace quenbar::kernel {

inline constexpr std::uint32_t kStatusSuccess = 0x00000000;
inline constexpr std::uint32_t kStatusPending = 0x00000103;
inline constexpr std::uint32_t kStatusDeviceBusy = 0x80000011;
inline constexpr std::uint32_t kStatusNotImplemented = 0xC0000002;
inline constexpr std::uint32_t kStatusInvalidParameter = 0xC000000D;
inline constexpr std::uint32_t kStatusNoSuchDevice = 0xC000000E;
inline constexpr std::uint32_t kStatusMoreProcessingRequired = 0xC0000016;
inline constexpr std::uint32_t kStatusNoMemory = 0xC0000017;
inline constexpr std::uint32_t kStatusDeletePending = 0xC0000056;
inline constexpr std::uint32_t kStatusInsufficientResources = 0xC000009A;
inline constexpr std::uint32_t kStatusDeviceNotConnected = 0xC000009D;
inline constexpr std::uint32_t kStatusCancelled = 0xC0000120;
inline constexpr std::uint32_t kStatusObjectNameCollision = 0xC0000035;
inline constexpr std::uint32_t kStatusDeviceRemoved = 0xC00002B6;
inline constexpr std::uint32_t kStatusUnsuccessful = 0xC0000001;

// The bus's stall codes as a request's status (the first as the bus reports a stalled endpoint).
inline constexpr std::uint32_t kStatusStallPid = 0xC0000004;
inline constexpr std::uint32_t kStatusStallWarning = 0x80000004;

constexpr bool ntSuccess(std::uint32_t s) { return static_cast<std::int32_t>(s) >= 0; }
constexpr bool ntError(std::uint32_t s) { return (s >> 30) == 3; }
constexpr bool isStall(std::uint32_t s) { return s == kStatusStallPid || s == kStatusStallWarning; }

}  // namespace quenbar::kernel
