// The request object (an IRP): what was asked, one buffered-method system buffer, the status and
// byte count it ends with, its cancel routine, and a completion that runs exactly once.
//
// Threading: any thread may cancel; complete() may be called once from any thread (a second call is
// a driver fault and is ignored). The cancel routine runs on the cancelling thread, without locks.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/kernel/driver_module.h"
#include "platform/kernel/nt_status.h"

#pragma GCC visibility push(default)
namespace quenbar::kernel {

enum class MajorFunction : std::uint8_t { Create, Close, Cleanup, DeviceControl, Internal };

class Irp {
public:
  using CancelRoutine = std::function<void(Irp&)>;
  using Completion = std::function<void(Irp&)>;

  Irp() = default;
  // A device-control request: the system buffer has max(in, out) bytes, zero-filled, with the
  // input copied to its start.
  static std::shared_ptr<Irp> deviceControl(FileId file, std::uint32_t code, const std::vector<std::uint8_t>& input,
                                            std::uint32_t outputLength, Completion completion);

  MajorFunction major = MajorFunction::Internal;
  FileId file = 0;
  std::uint64_t hostId = 0;
  std::uint32_t ioControlCode = 0;
  std::uint32_t inputLength = 0;
  std::uint32_t outputLength = 0;
  std::vector<std::uint8_t> systemBuffer;
  std::uint32_t information = 0;
  std::uint32_t status = kStatusPending;

  // Sets the cancel routine, returning the previous one (empty when the cancel already took it).
  CancelRoutine setCancelRoutine(CancelRoutine routine);
  bool cancelled() const { return cancelled_.load(); }
  // Marks the request cancelled and runs its cancel routine, if one is set.
  void cancel();

  // Completes with `status`; runs the completion once. Returns false when already completed.
  bool complete(std::uint32_t status);
  bool completed() const { return completed_.load(); }

  // The output the caller sees: `information` bytes on success or warning, nothing on an error.
  std::vector<std::uint8_t> output() const;

  void setCompletion(Completion completion) { completion_ = std::move(completion); }

private:
  std::mutex mutex_;
  CancelRoutine cancelRoutine_;
  std::atomic<bool> cancelled_{false};
  std::atomic<bool> completed_{false};
  Completion completion_;
};

} // namespace quenbar::kernel
#pragma GCC visibility pop
