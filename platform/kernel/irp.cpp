// Request objects with buffered-method copy rules, cancel routines and a single completion.
#include "platform/kernel/irp.h"

#include <algorithm>
#include <cstring>

namespace quenbar::kernel {

std::shared_ptr<Irp> Irp::deviceControl(FileId file, std::uint32_t code, const std::vector<std::uint8_t>& input,
                                        std::uint32_t outputLength, Completion completion) {
  auto irp = std::make_shared<Irp>();
  irp->major = MajorFunction::DeviceControl;
  irp->file = file;
  irp->ioControlCode = code;
  irp->inputLength = static_cast<std::uint32_t>(input.size());
  irp->outputLength = outputLength;
  // Bytes the driver never writes read as zero: with 4 input bytes and an output length of 16, the
  // buffer has 16 bytes, and bytes 4 to 15 are 0.
  irp->systemBuffer.assign(std::max<std::size_t>(input.size(), outputLength), 0);
  if (!input.empty()) std::memcpy(irp->systemBuffer.data(), input.data(), input.size());
  irp->completion_ = std::move(completion);
  return irp;
}

Irp::CancelRoutine Irp::setCancelRoutine(CancelRoutine routine) {
  std::lock_guard lock(mutex_);
  CancelRoutine previous = std::move(cancelRoutine_);
  cancelRoutine_ = std::move(routine);
  return previous;
}

void Irp::cancel() {
  CancelRoutine routine;
  {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
    // The routine is taken out under the lock, so it runs at most once, whether the trigger is a
    // second cancel() or a later complete().
    routine = std::move(cancelRoutine_);
    cancelRoutine_ = nullptr;
  }
  // The routine runs without mutex_ held, so it may call setCancelRoutine() or complete() without
  // deadlocking.
  if (routine) routine(*this);
}

bool Irp::complete(std::uint32_t s) {
  // The atomic exchange lets only the first caller through, even when calls race across threads.
  if (completed_.exchange(true)) return false;
  {
    std::lock_guard lock(mutex_);
    // Clearing the routine makes a later cancel() only mark the request as cancelled.
    cancelRoutine_ = nullptr;
  }
  // The status is set before the completion runs, so the completion can read it.
  status = s;
  if (completion_) {
    Completion completion = std::move(completion_);
    completion_ = nullptr;
    completion(*this);
  }
  return true;
}

std::vector<std::uint8_t> Irp::output() const {
  if (ntError(status)) return {};
  // The result is capped by all three values: information 20 with an output length of 16 yields 16
  // bytes.
  const std::size_t n = std::min<std::size_t>({information, outputLength, systemBuffer.size()});
  return {systemBuffer.begin(), systemBuffer.begin() + static_cast<std::ptrdiff_t>(n)};
}

} // namespace quenbar::kernel
