// The device poll worker.
#include "player/core/device_poll_worker.h"

namespace quenbar::player {

DevicePollWorker::DevicePollWorker(Poll poll, Done done)
    : poll_(std::move(poll)), done_(std::move(done)), thread_([this](std::stop_token stop) { run(stop); }) {}

DevicePollWorker::~DevicePollWorker() {
  // The stop wakes a wait in run() or waitIdle() through their stop tokens. The jthread member is
  // destroyed after this body and joins then, so a poll under way runs to its end.
  thread_.request_stop();
  wake_.notify_all();
}

void DevicePollWorker::request() {
  {
    std::lock_guard lock(mutex_);
    requested_ = true;
  }
  wake_.notify_all();
}

bool DevicePollWorker::busy() const {
  std::lock_guard lock(mutex_);
  return requested_ || running_;
}

void DevicePollWorker::waitIdle() {
  std::unique_lock lock(mutex_);
  const std::stop_token stop = thread_.get_stop_token();
  wake_.wait(lock, stop, [this] { return !requested_ && !running_; });
}

int DevicePollWorker::pollsRun() const {
  std::lock_guard lock(mutex_);
  return pollsRun_;
}

void DevicePollWorker::run(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  for (;;) {
    // The extra stop check drops a request still queued at shutdown, because the wait returns true
    // at once when requested_ is already set.
    if (!wake_.wait(lock, stop, [this] { return requested_; }) || stop.stop_requested()) return;
    requested_ = false;
    running_ = true;
    lock.unlock();
    const int change = poll_();
    lock.lock();
    // Idle before the result goes out: the owner applies a result only when no poll is left.
    running_ = false;
    ++pollsRun_;
    lock.unlock();
    wake_.notify_all(); // a waitIdle()
    // Called with the lock released, so done may call request() or busy() without deadlocking on
    // mutex_.
    if (done_) done_(change);
    lock.lock();
  }
}

} // namespace quenbar::player
