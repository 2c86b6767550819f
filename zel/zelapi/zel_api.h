// The exports of ZelAPI, the command layer through which programs drive the storage recorders:
// command messages, command strings and error texts. Includable from C.
#pragma once

#include "platform/base/export.h"
#include "zel/zelapi/zel_mci.h"

// Sends a command message. `block` is the command's parameter block (pointer-sized slots, see
// zel_mci.h); for MCI_OPEN an MCI_OPEN_PARMS. 0 on success, the layer's code, or a driver code
// with ZEL_DRIVER_ERROR_BIT added.
QUENBAR_EXPORT uint32_t zelSendCommand(uint32_t deviceId, uint32_t message, uint32_t flags, uintptr_t* block);

// Parses and sends one command string such as "open QuenDev notify device change". The return
// text is never written. `callback` is the window that gets the notification when "notify" is given.
QUENBAR_EXPORT uint32_t zelSendString(const char* command, char* returnText, uint32_t returnLength, uintptr_t callback);

// Copies the text of a command-layer error code; 1 when a text was copied, else 0 (driver codes
// have no text).
QUENBAR_EXPORT int zelGetErrorString(uint32_t code, char* buffer, uint32_t size);
