// The exports of ZelQbDVR, the recorder driver library behind the command layer: the driver entry
// and the name of an error code. Includable from C.
#pragma once

#include "platform/base/export.h"
#include "zel/zelapi/zel_mci.h"

// The driver entry: DRV_LOAD/DRV_OPEN/DRV_FREE, MCI_OPEN_DRIVER, MCI_CLOSE_DRIVER and the recorder
// commands. param1 carries the flags, param2 the address of the parameter block.
QUENBAR_EXPORT uint32_t ZelDriverProc(uint32_t deviceId, uintptr_t driverHandle, uint32_t message, uintptr_t param1,
                                      uintptr_t param2);

// Copies the symbolic name of the code's low 16 bits, or "No setting errcode", truncated to
// `size` bytes with a NUL (the longest name takes 33).
QUENBAR_EXPORT void GetErrDefine(uint32_t code, char* buffer, uint32_t size);
