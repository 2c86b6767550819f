// Names of the USB result codes and the synchronous control request on top of the async one.
#include "platform/usb/usb_device.h"

#include <condition_variable>
#include <mutex>

namespace quenbar::usb {

// Every enumerator has its case. The trailing return covers a value cast from an integer outside
// the enum.
const char* usbErrorName(UsbError error) {
  switch (error) {
  case UsbError::Success: return "success";
  case UsbError::Io: return "i/o error";
  case UsbError::InvalidParam: return "invalid parameter";
  case UsbError::Access: return "access denied";
  case UsbError::NoDevice: return "no device";
  case UsbError::NotFound: return "not found";
  case UsbError::Busy: return "busy";
  case UsbError::Timeout: return "timed out";
  case UsbError::Overflow: return "overflow";
  case UsbError::Pipe: return "pipe error";
  case UsbError::NoMem: return "no memory";
  case UsbError::NotSupported: return "not supported";
  case UsbError::Other: return "other error";
  }
  return "?";
}

// As above, "?" is returned only for a value outside the enumerators.
const char* transferStatusName(TransferStatus status) {
  switch (status) {
  case TransferStatus::Completed: return "completed";
  case TransferStatus::Error: return "error";
  case TransferStatus::TimedOut: return "timed out";
  case TransferStatus::Cancelled: return "cancelled";
  case TransferStatus::Stall: return "stall";
  case TransferStatus::NoDevice: return "no device";
  case TransferStatus::Overflow: return "overflow";
  }
  return "?";
}

// Submits a control transfer with length 0 and no buffer, so there is no data stage. It then
// blocks until the callback has run and maps the transfer's status to a UsbError.
UsbError controlRequestSync(UsbDevice& device, const ControlSetup& setup, std::chrono::milliseconds timeout) {
  struct Wait {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
  };
  // Wait is held by a shared_ptr that is copied into the callback, so the mutex and flag stay
  // alive for whichever of the callback and this function finishes last.
  auto wait = std::make_shared<Wait>();
  auto t = std::make_shared<Transfer>();
  t->control = true;
  t->setup = setup;
  t->timeout = timeout;
  t->callback = [wait](Transfer&) {
    std::lock_guard lock(wait->m);
    wait->done = true;
    wait->cv.notify_all();
  };
  // Any result other than Success means the callback will never run, so returning here avoids
  // waiting forever.
  if (auto e = device.submit(t); e != UsbError::Success) return e;
  std::unique_lock lock(wait->m);
  // The done flag covers both a callback that ran before this wait started and spurious wake-ups.
  wait->cv.wait(lock, [&] { return wait->done; });
  // Stall maps to Pipe. Cancelled, which only a cancel or an abort of the pipe produces, maps to
  // Other.
  switch (t->status) {
  case TransferStatus::Completed: return UsbError::Success;
  case TransferStatus::TimedOut: return UsbError::Timeout;
  case TransferStatus::Stall: return UsbError::Pipe;
  case TransferStatus::NoDevice: return UsbError::NoDevice;
  case TransferStatus::Overflow: return UsbError::Overflow;
  case TransferStatus::Cancelled: return UsbError::Other;
  case TransferStatus::Error: return UsbError::Io;
  }
  return UsbError::Other;
}

} // namespace quenbar::usb
