// Turns changes of the removable volumes into volume arrival and removal events on deviceEvents(),
// one event per change carrying every letter that came or went.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#pragma GCC visibility push(default)
namespace quenbar::os {

class VolumeWatcher {
public:
  // With watchMounts, a thread of its own rescans whenever the mount table changes; without it,
  // only rescan() calls do (tests, and programs that learn of changes otherwise).
  explicit VolumeWatcher(bool watchMounts = true);
  ~VolumeWatcher();
  VolumeWatcher(const VolumeWatcher&) = delete;
  VolumeWatcher& operator=(const VolumeWatcher&) = delete;

  // Compares the drives with those of the last scan and raises the events for the difference. A
  // drive whose volume was replaced (mounted anew, or another folder) is a removal and an arrival.
  void rescan();

  // Per drive letter: its root and mount id, empty for no drive.
  using Volumes = std::array<std::string, 26>;

private:
  void run(std::stop_token stop, int mounts); // owns `mounts`, the open mount table

  std::mutex mutex_;
  Volumes volumes_;
  int wake_ = -1;
  std::jthread thread_;
};

} // namespace quenbar::os
#pragma GCC visibility pop
