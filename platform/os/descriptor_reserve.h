// A few descriptors held back from the start, so that a process that has run out of them can
// still make what it needs to say so (a window, its paint buffer, an event loop).
#pragma once

#include <mutex>
#include <vector>

#pragma GCC visibility push(default)
namespace quenbar::os {

class DescriptorReserve {
public:
  // Holds up to `count` descriptors (on /dev/null).
  explicit DescriptorReserve(int count);
  ~DescriptorReserve();
  DescriptorReserve(const DescriptorReserve&) = delete;
  DescriptorReserve& operator=(const DescriptorReserve&) = delete;

  int held() const;
  // Gives the reserve back when fewer descriptors are free than it is to hold: true when it gave
  // any back. With that many free, what needs them now (a window's paint buffer) still gets one
  // while other threads open their own files.
  bool releaseIfLow();
  // Takes the reserve again, as far as descriptors are free.
  void refill();

private:
  void releaseLocked();

  const int count_;
  mutable std::mutex mutex_;
  std::vector<int> held_;
};

// The process can open one more descriptor.
bool descriptorFree();

} // namespace quenbar::os
#pragma GCC visibility pop
