// A device queue with a start routine (StartIo): one request at a time is current; the others wait
// in order. Queued requests can be cancelled or flushed by file; cancelling the current one is the
// driver's business (it aborts the transfer, and the request completes from its completion).
//
// Threading: startPacket, flush and cancel from any thread; the start routine and the current-cancel
// hook run on the device's executor (a start may run on startPacket's caller, when that is a host's
// dispatch thread and the executor is idle). startNextPacket is called by whoever completed the
// current one.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/kernel/executor.h"
#include "platform/kernel/irp.h"

#pragma GCC visibility push(default)
namespace quenbar::kernel {

class DeviceQueue {
public:
  using StartRoutine = std::function<void(const std::shared_ptr<Irp>&)>;
  using CancelCurrent = std::function<void(const std::shared_ptr<Irp>&)>;

  DeviceQueue(Executor& executor, StartRoutine start, CancelCurrent cancelCurrent);

  // Starts the request now (on the executor) when nothing is current, else queues it.
  void startPacket(const std::shared_ptr<Irp>& irp);
  // The current request has been completed: makes the next one current and starts it.
  void startNextPacket();
  std::shared_ptr<Irp> current();
  // Completes every queued (not current) request of `file` with STATUS_CANCELLED.
  void flush(FileId file);
  // Completes every queued request with `status` (device removal).
  void flushAll(std::uint32_t status);

private:
  void onCancel(const std::shared_ptr<Irp>& irp);

  Executor& executor_;
  StartRoutine start_;
  CancelCurrent cancelCurrent_;
  std::mutex mutex_;
  std::shared_ptr<Irp> current_;
  std::deque<std::shared_ptr<Irp>> waiting_;
};

} // namespace quenbar::kernel
#pragma GCC visibility pop
