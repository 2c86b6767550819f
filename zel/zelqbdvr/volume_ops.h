// Operations on a recorder's volume (flush, eject) behind an interface with a Linux backend and a
// fake for tests, and the mode change's sequence.
#pragma once

#include <cstdint>
#include <memory>

#include "zel/zelqbdvr/driver_context.h"

namespace quenbar::zel {

// Defined by the volume code; the context holds one.
class VolumeOps;
std::shared_ptr<VolumeOps> linuxVolumeOps();

// Flush of the drive's volume; 0, MCIERR_DEVICE_NOT_OPEN, MCIERR_ACCESS_DENIED or
// MCIERR_DEVICE_NOT_READY.
std::uint32_t flushVolume(DriverContext& ctx, DeviceHandle handle);
// Eject of the drive's volume (a volume that does not open counts as done).
std::uint32_t ejectVolume(DriverContext& ctx, DeviceHandle handle);

// The mode change to HID mode of drive `drive` (runs on the mode-change thread): serial id,
// eject, mode switch, HID slot reserved for `target`. 0 or the first failing step's code; the
// caller posts the done message and clears the busy marks.
std::uint32_t modeChangeSequence(DriverContext& ctx, unsigned drive, win::WindowHandle target);

} // namespace quenbar::zel
