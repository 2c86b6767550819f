// USB request blocks as a driver submits them: bulk or interrupt transfers on a pipe of the selected
// interface and vendor requests on the default pipe, each with a completion callback, plus the
// synchronous abort-pipe and reset-pipe requests. Backends: the adapter over platform/usb and the
// scripted fake of the tests.
//
// Threading: submit and cancel from any thread; a callback runs exactly once per submitted
// transfer, from any thread (possibly inside the submit call). abortPipe and resetPipe block and must
// not be called on a thread that a completion needs (the driver calls them from its own thread).
#pragma once

#include <cstdint>
#include <functional>

#pragma GCC visibility push(default)
namespace quenbar::kernel {

// A transfer's outcome as the driver sees it. The request status is the request's own (cancelled,
// stalled, device removed); the transfer status is the bus's status of the block (0 on success),
// non-zero with a request status of 0 for a transfer the device did not take.
struct UsbCompletion {
  std::uint32_t requestStatus = 0;
  std::uint32_t transferStatus = 0;
  std::uint32_t bytes = 0;
};
using UsbCallback = std::function<void(const UsbCompletion&)>;

inline constexpr std::uint32_t kUsbdStatusSuccess = 0;
inline constexpr std::uint32_t kUsbdStatusCanceled = 0xC0010000;
inline constexpr std::uint32_t kUsbdStatusError = 0xC0000011; // device not responding

class UsbTarget {
public:
  virtual ~UsbTarget() = default;
  // A transfer on pipe `pipe` (its direction is the pipe's) of `length` bytes at `buffer`, which
  // stays valid until the callback. Returns 0 when submitted, else the status (no callback).
  virtual std::uint32_t submitPipe(unsigned pipe, std::uint8_t* buffer, std::uint32_t length, UsbCallback done) = 0;
  // A vendor request to the device, host to device, no data stage. At most one at a time.
  virtual std::uint32_t submitVendor(std::uint8_t request, std::uint16_t value, std::uint16_t index,
                                     UsbCallback done) = 0;
  virtual void cancelVendor() = 0;
  // Every transfer pending on the pipe completes with an error before this returns.
  virtual std::uint32_t abortPipe(unsigned pipe) = 0;
  // Resets the pipe and clears the endpoint's halt.
  virtual std::uint32_t resetPipe(unsigned pipe) = 0;
};

} // namespace quenbar::kernel
#pragma GCC visibility pop
