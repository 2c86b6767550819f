// Result codes of the key store: the Win32 error values that callers of the registry expect.
#pragma once

#include "platform/base/win32_error.h"

#pragma GCC visibility push(default)
namespace quenbar::keys {

using Status = base::Win32Error;

using base::kErrorAccessDenied; // write through a read handle, read-only hive, key with subkeys
using base::kErrorBusy;         // the hive stayed locked by other writers too long
using base::kErrorChildMustBeVolatile;
using base::kErrorFileNotFound;     // key or value missing
using base::kErrorInvalidHandle;    // operation on a closed or empty handle
using base::kErrorInvalidParameter; // malformed or too long name, wrong data size
using base::kErrorKeyDeleted;       // the key behind an open handle was deleted
using base::kErrorMoreData;         // the buffer is too small; the size needed is reported
using base::kErrorNoMoreItems;      // enumeration index past the end
using base::kErrorOutOfMemory;
using base::kErrorRegistryCorrupt;  // the hive file is damaged or not a hive
using base::kErrorRegistryIoFailed; // the hive file cannot be opened, read or written
using base::kErrorSuccess;
using base::kErrorUnsupportedType; // a typed read found a value of another type

} // namespace quenbar::keys
#pragma GCC visibility pop
