// The removal gate of a device (reference-counted lifetime): every request in flight holds it;
// removal closes the gate to new requests and waits until those in flight have let go.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

#pragma GCC visibility push(default)
namespace quenbar::kernel {

class RemoveLock {
public:
  // False once removal has begun: the caller must fail the request.
  bool acquire() {
    std::lock_guard lock(mutex_);
    if (removing_) return false;
    ++count_;
    return true;
  }
  void release() {
    std::lock_guard lock(mutex_);
    if (--count_ == 0) drained_.notify_all();
  }
  // Closes the gate: later acquires fail.
  void beginRemoval() {
    std::lock_guard lock(mutex_);
    removing_ = true;
  }
  // Waits for every holder to release (after beginRemoval).
  void waitDrained() {
    std::unique_lock lock(mutex_);
    drained_.wait(lock, [this] { return count_ == 0; });
  }
  bool removing() {
    std::lock_guard lock(mutex_);
    return removing_;
  }

private:
  std::mutex mutex_;
  std::condition_variable drained_;
  std::int64_t count_ = 0;
  bool removing_ = false;
};

} // namespace quenbar::kernel
#pragma GCC visibility pop
