// Turns changes of the removable volumes into volume arrival and removal events on deviceEvents(),
// one event per change carrying every letter that came or went.
#pragma once

#include <cstdint>
#include <mutex>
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

  // Compares the drives with those of the last scan and raises the events for the difference.
  void rescan();

private:
  void run(std::stop_token stop);

  std::mutex mutex_;
  std::uint32_t mask_;
  int wake_ = -1;
  std::jthread thread_;
};

} // namespace quenbar::os
#pragma GCC visibility pop
