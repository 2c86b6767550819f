// The folder-name file on a recorder's drive: one 16-byte record per folder (1..7) in
// DSS_FLDA/FLD_NAME.DAT, read and written directly on the volume for getfoldername and setfoldername.
#pragma once

#include <cstdint>

#include "zel/zelqbdvr/driver_context.h"

namespace quenbar::zel {

inline constexpr std::uintptr_t kFolderNameFirst = 1;
inline constexpr std::uintptr_t kFolderNameLast = 7;
inline constexpr unsigned kFolderNameRecordSize = 16;
inline constexpr unsigned kFolderNameLength = 12;

// Copies the first 12 bytes of the folder's record into `buffer12` (no terminator added; bytes
// the file does not hold read as 0). 0, or MCIERR_FOLDER_INVALID_PARAM (bad arguments),
// MCIERR_FOLDER_FILE_NOT_FOUND, MCIERR_FOLDER_PATH_NOT_FOUND (no DSS_FLDA, no such drive),
// MCIERR_FOLDER_OTHER_ERROR.
std::uint32_t readFolderName(DriverContext& ctx, DeviceHandle handle, char* buffer12, std::uintptr_t folder);

// Stores `text` (up to and including its NUL, at most 12 bytes; the rest 0) as the folder's
// record. The file must exist; it is never created. The new contents go to a fresh file that then
// replaces the old one, so a failed write leaves the old names intact. Codes as readFolderName.
std::uint32_t writeFolderName(DriverContext& ctx, DeviceHandle handle, const char* text, std::uintptr_t folder);

// The driver code for a system error of the two routines.
std::uint32_t folderNameResult(std::uint32_t systemError);

} // namespace quenbar::zel
