// The Win32 error codes the suite's callers compare against, defined once: every service of the
// platform reports these values under these names (the registry's results included).
#pragma once

#include <cstdint>

#pragma GCC visibility push(default)
namespace quenbar::base {

using Win32Error = std::uint32_t;

inline constexpr Win32Error kErrorSuccess = 0;
inline constexpr Win32Error kErrorInvalidFunction = 1;
inline constexpr Win32Error kErrorFileNotFound = 2; // also: key or value missing
inline constexpr Win32Error kErrorAccessDenied = 5;
inline constexpr Win32Error kErrorInvalidHandle = 6;
inline constexpr Win32Error kErrorNotEnoughMemory = 8;
inline constexpr Win32Error kErrorOutOfMemory = 14;
inline constexpr Win32Error kErrorCrc = 23;
inline constexpr Win32Error kErrorBadLength = 24;
inline constexpr Win32Error kErrorGenFailure = 31;
inline constexpr Win32Error kErrorInvalidParameter = 87;
inline constexpr Win32Error kErrorInsufficientBuffer = 122;
inline constexpr Win32Error kErrorInvalidName = 123;
inline constexpr Win32Error kErrorModNotFound = 126;
inline constexpr Win32Error kErrorProcNotFound = 127;
inline constexpr Win32Error kErrorBusy = 170;
inline constexpr Win32Error kErrorAlreadyExists = 183;
inline constexpr Win32Error kErrorBadExeFormat = 193;
inline constexpr Win32Error kErrorFilenameTooLong = 206;
inline constexpr Win32Error kErrorMoreData = 234;
inline constexpr Win32Error kErrorNoMoreItems = 259;
inline constexpr Win32Error kErrorNotOwner = 288;
inline constexpr Win32Error kErrorMrMidNotFound = 317; // a status with no Win32 equivalent
inline constexpr Win32Error kErrorOperationAborted = 995;
inline constexpr Win32Error kErrorRegistryCorrupt = 1015;
inline constexpr Win32Error kErrorRegistryIoFailed = 1016;
inline constexpr Win32Error kErrorKeyDeleted = 1018;
inline constexpr Win32Error kErrorChildMustBeVolatile = 1021;
inline constexpr Win32Error kErrorDeviceNotConnected = 1167;
inline constexpr Win32Error kErrorNoSystemResources = 1450;
inline constexpr Win32Error kErrorTimeout = 1460;
inline constexpr Win32Error kErrorUnsupportedType = 1630;

} // namespace quenbar::base
#pragma GCC visibility pop
