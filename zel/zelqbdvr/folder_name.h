// The folder-name file on a recorder's drive: one 16-byte record per folder (1..7).
#pragma once

#include <cstdint>

#include "zel/zelqbdvr/driver_context.h"

namespace quenbar::zel {

// The handlers' file routines; the driver code (MCIERR_FOLDER_*) or 0.
std::uint32_t readFolderName(DriverContext& ctx, DeviceHandle handle, char* buffer12, std::uintptr_t folder);
std::uint32_t writeFolderName(DriverContext& ctx, DeviceHandle handle, const char* text, std::uintptr_t folder);

} // namespace quenbar::zel
