// platform/usb transfers behind the driver's USB request interface.
#include "driver/tmxusb/usb_device_target.h"

#include "platform/kernel/nt_status.h"

namespace quenbar::tmxusb {

using namespace kernel;

namespace {

// Bus errors other than the three listed all map to the generic unsuccessful status.
std::uint32_t statusOf(usb::UsbError e) {
  switch (e) {
  case usb::UsbError::Success: return kStatusSuccess;
  case usb::UsbError::NoDevice: return kStatusDeviceNotConnected;
  case usb::UsbError::InvalidParam: return kStatusInvalidParameter;
  case usb::UsbError::NoMem: return kStatusInsufficientResources;
  default: return kStatusUnsuccessful;
  }
}

} // namespace

// A completed transfer reports success with its actual byte count. A cancel or removal is carried
// in the first status, a stall in both, and other bus errors only in the second status with zero
// bytes and a first status of 0.
UsbCompletion UsbDeviceTarget::translate(usb::TransferStatus status, std::uint32_t bytes) {
  switch (status) {
  case usb::TransferStatus::Completed: return {0, kUsbdStatusSuccess, bytes};
  case usb::TransferStatus::Cancelled: return {kStatusCancelled, kUsbdStatusCanceled, 0};
  case usb::TransferStatus::Stall: return {kStatusStallPid, kStatusStallPid, 0};
  case usb::TransferStatus::NoDevice: return {kStatusDeviceNotConnected, kUsbdStatusError, 0};
  default: return {0, kUsbdStatusError, 0};
  }
}

// The caller's buffer is only pointed to, so it must stay valid until `done` runs.
std::uint32_t UsbDeviceTarget::submitPipe(unsigned pipe, std::uint8_t* buffer, std::uint32_t length, UsbCallback done) {
  auto t = std::make_shared<usb::Transfer>();
  t->pipe = pipe;
  t->buffer = buffer;
  t->length = length;
  t->callback = [done = std::move(done)](usb::Transfer& x) { done(translate(x.status, x.actualLength)); };
  return statusOf(device_->submit(t));
}

std::uint32_t UsbDeviceTarget::submitVendor(std::uint8_t request, std::uint16_t value, std::uint16_t index,
                                            UsbCallback done) {
  auto t = std::make_shared<usb::Transfer>();
  t->control = true;
  t->setup = usb::ControlSetup{usb::kRequestTypeVendorOut, request, value, index};
  // The callback clears `vendor_` before calling `done`, so a vendor request that `done` submits
  // is not erased afterwards.
  t->callback = [this, done = std::move(done)](usb::Transfer& x) {
    {
      std::lock_guard lock(mutex_);
      vendor_.reset();
    }
    done(translate(x.status, x.actualLength));
  };
  {
    // `vendor_` is set before submitting so a concurrent `cancelVendor` can already reach the
    // transfer; a rejected submit clears it again.
    std::lock_guard lock(mutex_);
    vendor_ = t;
  }
  const usb::UsbError e = device_->submit(t);
  if (e != usb::UsbError::Success) {
    std::lock_guard lock(mutex_);
    vendor_.reset();
  }
  return statusOf(e);
}

void UsbDeviceTarget::cancelVendor() {
  usb::TransferPtr t;
  {
    std::lock_guard lock(mutex_);
    t = vendor_;
  }
  if (t) device_->cancel(t);
}

std::uint32_t UsbDeviceTarget::abortPipe(unsigned pipe) {
  return statusOf(device_->abortPipe(pipe));
}

std::uint32_t UsbDeviceTarget::resetPipe(unsigned pipe) {
  return statusOf(device_->resetPipe(pipe));
}

} // namespace quenbar::tmxusb
