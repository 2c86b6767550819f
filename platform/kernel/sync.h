// The kit's synchronisation objects: the device spin lock, counting semaphores and events.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <semaphore>

#pragma GCC visibility push(default)
namespace quenbar::kernel {

// The device spin lock: held only for short sections, never across a wait.
using SpinLock = std::mutex;

// A counting semaphore with the kit's limit 0x7FFFFFFF.
using Semaphore = std::counting_semaphore<0x7FFFFFFF>;

// A notification event: stays signalled until reset.
class Event {
public:
  void set() {
    {
      std::lock_guard lock(mutex_);
      signalled_ = true;
    }
    cv_.notify_all();
  }
  void reset() {
    std::lock_guard lock(mutex_);
    signalled_ = false;
  }
  void wait() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [this] { return signalled_; });
  }
  bool waitFor(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, timeout, [this] { return signalled_; });
  }

private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool signalled_ = false;
};

} // namespace quenbar::kernel
#pragma GCC visibility pop
