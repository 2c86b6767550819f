// NT status values that drivers complete requests with, and the Win32 errors a caller of the
// device namespace sees for them.
#pragma once

#include <cstdint>

#include "platform/base/win32_error.h"

#pragma GCC visibility push(default)
namespace quenbar::device {

using NtStatus = std::uint32_t;

inline constexpr NtStatus kStatusSuccess = 0x00000000;
inline constexpr NtStatus kStatusPending = 0x00000103;
inline constexpr NtStatus kStatusBufferOverflow = 0x80000005; // warning: partial output
inline constexpr NtStatus kStatusDeviceBusy = 0x80000011;     // warning
inline constexpr NtStatus kStatusUnsuccessful = 0xC0000001;
inline constexpr NtStatus kStatusNotImplemented = 0xC0000002;
inline constexpr NtStatus kStatusInvalidParameter = 0xC000000D;
inline constexpr NtStatus kStatusNoSuchDevice = 0xC000000E;
inline constexpr NtStatus kStatusInvalidDeviceRequest = 0xC0000010;
inline constexpr NtStatus kStatusMoreProcessingRequired = 0xC0000016;
inline constexpr NtStatus kStatusNoMemory = 0xC0000017;
inline constexpr NtStatus kStatusBufferTooSmall = 0xC0000023;
inline constexpr NtStatus kStatusObjectNameNotFound = 0xC0000034;
inline constexpr NtStatus kStatusObjectNameCollision = 0xC0000035;
inline constexpr NtStatus kStatusCrcError = 0xC000003F;
inline constexpr NtStatus kStatusDeletePending = 0xC0000056;
inline constexpr NtStatus kStatusInsufficientResources = 0xC000009A;
inline constexpr NtStatus kStatusDeviceDataError = 0xC000009C;
inline constexpr NtStatus kStatusDeviceNotConnected = 0xC000009D;
inline constexpr NtStatus kStatusIoTimeout = 0xC00000B5;
inline constexpr NtStatus kStatusCancelled = 0xC0000120;

// Win32 error codes the namespace itself produces or maps to.
using base::kErrorAccessDenied;
using base::kErrorAlreadyExists;
using base::kErrorBadLength;
using base::kErrorBusy;
using base::kErrorCrc;
using base::kErrorDeviceNotConnected;
using base::kErrorFilenameTooLong;
using base::kErrorFileNotFound;
using base::kErrorGenFailure;
using base::kErrorInsufficientBuffer;
using base::kErrorInvalidFunction;
using base::kErrorInvalidHandle;
using base::kErrorInvalidName;
using base::kErrorInvalidParameter;
using base::kErrorMoreData;
using base::kErrorMrMidNotFound;
using base::kErrorNoSystemResources;
using base::kErrorNotEnoughMemory;
using base::kErrorOperationAborted;
using base::kErrorSuccess;
using base::kErrorTimeout;

// Success and informational values (high bits 00 and 01).
constexpr bool ntSuccess(NtStatus s) {
  return (s >> 30) <= 1;
}
// Warnings (10): the request failed, but the output it produced is still copied back.
constexpr bool ntWarning(NtStatus s) {
  return (s >> 30) == 2;
}
// Errors (11): the request failed and no output is copied back.
constexpr bool ntError(NtStatus s) {
  return (s >> 30) == 3;
}

// The Win32 error a caller sees for a completed request's status (0 for success values).
std::uint32_t win32ErrorFromNtStatus(NtStatus status);

} // namespace quenbar::device
#pragma GCC visibility pop
