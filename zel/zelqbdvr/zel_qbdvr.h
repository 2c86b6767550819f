// The exports of ZelQbDVR, the recorder driver library behind the command layer: the driver entry
// and the name of an error code. Includable from C.
#pragma once

#include "platform/base/export.h"
#include "zel/zelapi/zel_mci.h"

// The driver entry: DRV_LOAD/DRV_OPEN/DRV_FREE, MCI_OPEN_DRIVER, MCI_CLOSE_DRIVER and the recorder
// commands. param1 carries the flags, param2 the address of the parameter block.
QUENBAR_EXPORT uint32_t ZelDriverProc(uint32_t deviceId, uintptr_t driverHandle, uint32_t message, uintptr_t param1,
                                      uintptr_t param2);

// Read and write the caller's own memory at `address` (32, 16 or 8 bits; the set forms store the
// low bits of `value`), for callers without pointers that read the drive and HID lists.
QUENBAR_EXPORT uint32_t GetLong(uintptr_t address);
QUENBAR_EXPORT uint16_t GetInt(uintptr_t address);
QUENBAR_EXPORT uint8_t GetByte(uintptr_t address);
QUENBAR_EXPORT void SetLong(uintptr_t address, uint32_t value);
QUENBAR_EXPORT void SetInt(uintptr_t address, uint32_t value);
QUENBAR_EXPORT void SetByte(uintptr_t address, uint32_t value);

// Copies the symbolic name of the code's low 16 bits, or "No setting errcode", with its NUL. The
// buffer must hold ZEL_ERRDEFINE_BUFFER_SIZE (33) bytes, the longest name and its NUL.
#define ZEL_ERRDEFINE_BUFFER_SIZE 33
QUENBAR_EXPORT void GetErrDefine(uint32_t code, char* buffer);
