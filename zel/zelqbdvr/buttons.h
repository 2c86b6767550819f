// Recorder buttons: the poll thread of a storage-mode drive, the HID slots and input threads of
// recorders in HID mode, and the output report that returns one to storage mode.
// Callers hold ctx.deviceWork (worker and device-change thread); HID slot fields under ctx.hidMutex.
#pragma once

#include <cstdint>
#include <string>

#include "zel/zelqbdvr/driver_context.h"

namespace quenbar::zel {

// The buttonenable / buttondisable handlers; the driver code (the caller does the completion).
std::uint32_t buttonEnable(DriverContext& ctx, const CommandCall& call);
std::uint32_t buttonDisable(DriverContext& ctx, const CommandCall& call);

// A HID interface arrived at `path`: match it to a reserved slot, send the HID list.
void hidArrival(DriverContext& ctx, const std::string& path);
// The HID interface at `path` went away (unplugged): the slot holding it stops its input thread,
// closes the device and waits for the interface again under its reservation, as after the mode
// change, so that the recorder plugged in again arrives anew with a new handle. The HID list goes
// out without it. Nothing happens for a path no slot holds.
void hidRemoval(DriverContext& ctx, const std::string& path);

// Stops a drive's poll thread if it runs (status 2 becomes 1) and waits for its end.
void stopDrivePoll(DriverContext& ctx, unsigned drive);
// Stops the drive's poll and empties its slot (kind 255, every field 0).
void resetDriveSlot(DriverContext& ctx, unsigned drive);
// Stops a HID slot's input thread if it runs (state 2 becomes 1) and waits for its end.
void stopHidInput(DriverContext& ctx, unsigned slot);
// Releases a HID slot (thread stopped, device closed, slot cleared); with `compact` the later
// slots move down one place.
void releaseHidSlot(DriverContext& ctx, unsigned slot, bool compact);
// Writes the output report that sends the slot's recorder back to storage mode; driver code.
std::uint32_t writeStorageModeReport(DriverContext& ctx, unsigned slot);

// Reserves the first free HID slot (0..25) for a recorder switched to HID mode; false when every
// slot is taken.
bool reserveHidSlot(DriverContext& ctx, win::WindowHandle window, std::uint16_t vendorId, std::uint16_t productId,
                    const char serial[16], std::uint8_t mode);
// True when reserveHidSlot would find a free slot.
bool hasFreeHidSlot(const DriverContext& ctx);

// Close: every drive slot reset (poll stopped) and every HID slot released.
void resetAllSlots(DriverContext& ctx);

} // namespace quenbar::zel
