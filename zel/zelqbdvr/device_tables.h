// The drive slots and the cached drive table: reset, scan (with the cross-process cache of what
// the recorders said), volume removal and the console-session reaction.
// Callers hold ctx.deviceWork.
#pragma once

#include <cstdint>

#include "platform/os/session_events.h"
#include "zel/zelqbdvr/driver_context.h"

namespace quenbar::zel {

// Clears the cache table, the HID slots (unless ctx.keepHid) and every drive slot, scans all
// drives and sends the HID list. The scan's result.
std::uint32_t resetDeviceTables(DriverContext& ctx);

// Scans one drive (1..26), or all with 0: drive check under the handle mutex, the list, the
// identity and serial reads. 0 or the first error.
std::uint32_t scanDrives(DriverContext& ctx, unsigned drive);

// A recorder's volume left (drive 1..26).
void removeVolume(DriverContext& ctx, unsigned drive);

// A console session change (from the driver's window thread): disconnect sets ctx.background
// and stops the drives' button polls; connect clears it and, while the device-change thread
// runs, sets ctx.keepHid and calls ctx.startRescanTimer().
void onConsoleSession(DriverContext& ctx, os::SessionEvent event);

} // namespace quenbar::zel
