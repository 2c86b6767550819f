// Operations on a recorder's volume (flush, eject) behind an interface with a Linux backend and a
// fake for tests, and the mode change's sequence.
#pragma once

#include <cstdint>
#include <memory>

#include "zel/zelqbdvr/driver_context.h"

namespace quenbar::zel {

// What one step on a volume did. NotPermitted: the system refuses this user (no clear way round).
// Busy: the volume is in use now (files open on it) and may be free a moment later.
enum class VolumeStep { Done, Failed, NotPermitted, Busy };

// An opened volume. Closing it (destruction) gives up a lock still held.
class Volume {
public:
  virtual ~Volume() = default;
  // Exclusive use of the volume; fails while other programs hold files open on it.
  virtual VolumeStep lock() = 0;
  // Everything the file system holds back written to the medium (the flush).
  virtual VolumeStep flush() = 0;
  // The file system taken off the volume (the eject's first step).
  virtual VolumeStep dismount() = 0;
  virtual VolumeStep allowRemoval() = 0;
  virtual VolumeStep eject() = 0;
  virtual VolumeStep unlock() = 0;
  // Whether a file system is mounted there; a drive that only maps a folder has none to eject.
  virtual bool mounted() const { return true; }
};

class VolumeOps {
public:
  virtual ~VolumeOps() = default;
  // The volume of drive letter 'A'..'Z' opened for reading and writing; null when it does not open.
  virtual std::unique_ptr<Volume> open(char letter) = 0;
  // Whether the drive letter is still a drive (after a mode change: whether the drive stayed).
  virtual bool present(char letter) = 0;
};

// Linux: the drive letter's mount point; the lock is granted while no program holds a file open on
// the volume; flush is syncfs; dismount unmounts (or asks udisks when the user may not unmount
// directly); eject stops the medium and lets it go.
std::shared_ptr<VolumeOps> linuxVolumeOps();

inline constexpr int kEjectLockTries = 20;
inline constexpr std::chrono::milliseconds kEjectLockPause{500};
inline constexpr std::chrono::milliseconds kSlowOpen{6999};

// Flush of the drive's volume; 0, MCIERR_DEVICE_NOT_OPEN (does not open), MCIERR_ACCESS_DENIED
// (the open took more than 6999 ms, or the system refused this user) or MCIERR_DEVICE_NOT_READY.
std::uint32_t flushVolume(DriverContext& ctx, DeviceHandle handle);
// Eject of the drive's volume (a volume that does not open counts as done); the lock is tried 20
// times 500 ms apart. Codes as flushVolume.
std::uint32_t ejectVolume(DriverContext& ctx, DeviceHandle handle);

// The mode change to HID mode of drive `drive` (runs on the mode-change thread): serial id,
// eject, mode switch, HID slot reserved for `target`. With no free HID slot nothing is done and
// the result is MCIERR_DEVICE_BUSY (a recorder switched then would be out of reach). 0 or the
// first failing step's code; later steps do not run. The caller posts the done message and
// clears the busy marks.
std::uint32_t modeChangeSequence(DriverContext& ctx, unsigned drive, win::WindowHandle target);

} // namespace quenbar::zel
