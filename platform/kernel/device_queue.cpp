// The StartIo device queue.
#include "platform/kernel/device_queue.h"

#include <algorithm>

namespace quenbar::kernel {

DeviceQueue::DeviceQueue(Executor& executor, StartRoutine start, CancelCurrent cancelCurrent)
    : executor_(executor), start_(std::move(start)), cancelCurrent_(std::move(cancelCurrent)) {}

// The cancel routine holds only a weak pointer, so the routine stored in the IRP does not keep the
// IRP alive. Because it captures this, the queue must outlive any cancel of its requests.
void DeviceQueue::startPacket(const std::shared_ptr<Irp>& irp) {
  std::weak_ptr<Irp> weak = irp;
  irp->setCancelRoutine([this, weak](Irp&) {
    if (auto strong = weak.lock()) onCancel(strong);
  });
  bool startNow = false;
  {
    std::lock_guard lock(mutex_);
    // The choice is made under the lock, so two concurrent starts cannot both become current.
    if (!current_) {
      current_ = irp;
      startNow = true;
    } else {
      waiting_.push_back(irp);
    }
  }
  // Started on a host's dispatch thread when the executor is idle: a request that finds the device
  // free goes down the stack without a switch of threads.
  if (startNow) executor_.runOrPost([this, irp] { start_(irp); });
}

// current_ is cleared even when nothing waits, so the next startPacket starts at once. The next
// start is always posted, never run inline.
void DeviceQueue::startNextPacket() {
  std::shared_ptr<Irp> next;
  {
    std::lock_guard lock(mutex_);
    current_.reset();
    if (waiting_.empty()) return;
    next = waiting_.front();
    waiting_.pop_front();
    current_ = next;
  }
  executor_.post([this, next] { start_(next); });
}

std::shared_ptr<Irp> DeviceQueue::current() {
  std::lock_guard lock(mutex_);
  return current_;
}

// A queued request is removed and completed here with no data. The current one stays current and
// goes to the driver's hook on the executor. A request that is neither is ignored.
void DeviceQueue::onCancel(const std::shared_ptr<Irp>& irp) {
  bool wasQueued = false;
  bool isCurrent = false;
  {
    std::lock_guard lock(mutex_);
    auto it = std::find(waiting_.begin(), waiting_.end(), irp);
    if (it != waiting_.end()) {
      waiting_.erase(it);
      wasQueued = true;
    } else {
      isCurrent = current_ == irp;
    }
  }
  // Completion happens outside the lock, so a completion routine that calls back into the queue
  // does not deadlock on mutex_.
  if (wasQueued) {
    irp->information = 0;
    irp->complete(kStatusCancelled);
  } else if (isCurrent && cancelCurrent_) {
    executor_.post([this, irp] { cancelCurrent_(irp); });
  }
}

void DeviceQueue::flush(FileId file) {
  std::deque<std::shared_ptr<Irp>> taken;
  {
    std::lock_guard lock(mutex_);
    // stable_partition keeps other files' requests at the front in their order and moves this
    // file's requests to the tail, which is taken.
    auto keep = std::stable_partition(waiting_.begin(), waiting_.end(),
                                      [file](const std::shared_ptr<Irp>& irp) { return irp->file != file; });
    taken.assign(keep, waiting_.end());
    waiting_.erase(keep, waiting_.end());
  }
  for (auto& irp : taken) {
    irp->information = 0;
    irp->complete(kStatusCancelled);
  }
}

// The current request is left alone; only waiting requests are completed.
void DeviceQueue::flushAll(std::uint32_t status) {
  std::deque<std::shared_ptr<Irp>> taken;
  {
    std::lock_guard lock(mutex_);
    taken.swap(waiting_);
  }
  for (auto& irp : taken) {
    irp->information = 0;
    irp->complete(status);
  }
}

} // namespace quenbar::kernel
