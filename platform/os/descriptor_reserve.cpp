// The descriptor reserve: descriptors on /dev/null, given back when the process runs low.
#include "platform/os/descriptor_reserve.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace quenbar::os {

namespace {

bool exhausted(int error) {
  return error == EMFILE || error == ENFILE;
}

} // namespace

DescriptorReserve::DescriptorReserve(int count) : count_(count) {
  refill();
}

DescriptorReserve::~DescriptorReserve() {
  std::lock_guard lock(mutex_);
  releaseLocked();
}

int DescriptorReserve::held() const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(held_.size());
}

bool DescriptorReserve::releaseIfLow() {
  std::lock_guard lock(mutex_);
  if (held_.empty()) return false;
  // Counted by taking them: the count of free descriptors is what an open would find, whatever
  // the numbers in use above the lowest free one.
  std::vector<int> probes;
  while (static_cast<int>(probes.size()) < count_) {
    const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (fd < 0) break;
    probes.push_back(fd);
  }
  const bool low = static_cast<int>(probes.size()) < count_;
  for (int fd : probes) ::close(fd);
  if (!low) return false;
  releaseLocked();
  return true;
}

void DescriptorReserve::refill() {
  std::lock_guard lock(mutex_);
  while (static_cast<int>(held_.size()) < count_) {
    const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (fd < 0) break;
    held_.push_back(fd);
  }
}

void DescriptorReserve::releaseLocked() {
  for (int fd : held_) ::close(fd);
  held_.clear();
}

bool descriptorFree() {
  const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return !exhausted(errno);
  ::close(fd);
  return true;
}

} // namespace quenbar::os
