// Result codes of the key store: the Win32 error values that callers of the registry expect.
#pragma once

namespace quenbar::keys {

using Status = long;

inline constexpr Status kSuccess = 0;
inline constexpr Status kFileNotFound = 2;  // key or value missing
inline constexpr Status kAccessDenied = 5;  // write through a read handle, read-only hive, key with subkeys
inline constexpr Status kInvalidHandle = 6; // operation on a closed or empty handle
inline constexpr Status kOutOfMemory = 14;
inline constexpr Status kInvalidParameter = 87;   // malformed or too long name, wrong data size
inline constexpr Status kBusy = 170;              // the hive stayed locked by other writers too long
inline constexpr Status kMoreData = 234;          // the buffer is too small; the size needed is reported
inline constexpr Status kNoMoreItems = 259;       // enumeration index past the end
inline constexpr Status kRegistryCorrupt = 1015;  // the hive file is damaged or not a hive
inline constexpr Status kRegistryIoFailed = 1016; // the hive file cannot be opened, read or written
inline constexpr Status kKeyDeleted = 1018;       // the key behind an open handle was deleted
inline constexpr Status kChildMustBeVolatile = 1021;
inline constexpr Status kUnsupportedType = 1630; // a typed read found a value of another type

} // namespace quenbar::keys
