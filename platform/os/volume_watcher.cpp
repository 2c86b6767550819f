// Watches /proc/self/mounts (it signals POLLPRI on every change of the mount table).
#include "platform/os/volume_watcher.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/os/device_events.h"
#include "platform/os/drives.h"

namespace quenbar::os {

namespace {

// Each drive by what is mounted there: a volume unmounted and mounted again between two looks
// keeps its letter, but not its mount id.
VolumeWatcher::Volumes currentVolumes() {
  VolumeWatcher::Volumes volumes;
  for (const Drive& d : drives()) {
    struct statx sx {};
    std::uint64_t mountId = 0;
    if (::statx(AT_FDCWD, d.root.c_str(), 0, STATX_MNT_ID, &sx) == 0 && (sx.stx_mask & STATX_MNT_ID))
      mountId = sx.stx_mnt_id;
    volumes[static_cast<std::size_t>(d.letter - 'A')] = d.root.string() + '\n' + std::to_string(mountId);
  }
  return volumes;
}

std::uint32_t maskOf(const VolumeWatcher::Volumes& volumes) {
  std::uint32_t mask = 0;
  for (std::size_t n = 0; n < volumes.size(); ++n)
    if (!volumes[n].empty()) mask |= 1u << n;
  return mask;
}

} // namespace

VolumeWatcher::VolumeWatcher(bool watchMounts) {
  // The mount table is opened before the drives are taken: poll then reports every change after
  // that first look. Opened later (on the thread), a volume mounted in between would be in neither.
  const int mounts = watchMounts ? ::open("/proc/self/mounts", O_RDONLY | O_CLOEXEC) : -1;
  volumes_ = currentVolumes();
  if (mounts < 0) return;
  wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_ < 0) {
    ::close(mounts);
    return;
  }
  thread_ = std::jthread([this, mounts](std::stop_token st) { run(st, mounts); });
}

VolumeWatcher::~VolumeWatcher() {
  if (thread_.joinable()) {
    thread_.request_stop();
    std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wake_, &one, sizeof one);
    thread_.join();
  }
  if (wake_ >= 0) ::close(wake_);
}

void VolumeWatcher::rescan() {
  std::uint32_t added, removed;
  {
    std::lock_guard lock(mutex_);
    const Volumes now = currentVolumes();
    // A letter whose volume changed left and came again.
    std::uint32_t changed = 0;
    for (std::size_t n = 0; n < now.size(); ++n)
      if (!now[n].empty() && !volumes_[n].empty() && now[n] != volumes_[n]) changed |= 1u << n;
    added = (maskOf(now) & ~maskOf(volumes_)) | changed;
    removed = (maskOf(volumes_) & ~maskOf(now)) | changed;
    volumes_ = now;
  }
  if (removed) deviceEvents().raise(volumeRemoval(removed));
  if (added) deviceEvents().raise(volumeArrival(added));
}

void VolumeWatcher::run(std::stop_token stop, int mounts) {
  while (!stop.stop_requested()) {
    pollfd fds[2] = {{mounts, POLLPRI, 0}, {wake_, POLLIN, 0}};
    int r = ::poll(fds, 2, -1);
    if (r < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[1].revents || stop.stop_requested()) break;
    if (fds[0].revents & (POLLPRI | POLLERR)) {
      // Reading the file again acknowledges the change.
      ::lseek(mounts, 0, SEEK_SET);
      char buffer[4096];
      while (::read(mounts, buffer, sizeof buffer) > 0) {}
      rescan();
    }
  }
  ::close(mounts);
}

} // namespace quenbar::os
