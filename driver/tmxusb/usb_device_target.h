// The driver's USB requests on a platform/usb device: pipe transfers and vendor requests become
// Transfers with callbacks; the bus's outcomes become the request and transfer statuses the driver
// tells apart (cancelled or aborted, stalled, removed: the request's status; other bus errors: the
// transfer's status, which the retry paths look at).
#pragma once

#include <memory>
#include <mutex>

#include "platform/kernel/usb_target.h"
#include "platform/usb/usb_device.h"

namespace quenbar::tmxusb {

class UsbDeviceTarget final : public kernel::UsbTarget {
public:
  explicit UsbDeviceTarget(std::shared_ptr<usb::UsbDevice> device) : device_(std::move(device)) {}
  std::uint32_t submitPipe(unsigned pipe, std::uint8_t* buffer, std::uint32_t length,
                           kernel::UsbCallback done) override;
  std::uint32_t submitVendor(std::uint8_t request, std::uint16_t value, std::uint16_t index,
                             kernel::UsbCallback done) override;
  void cancelVendor() override;
  std::uint32_t abortPipe(unsigned pipe) override;
  std::uint32_t resetPipe(unsigned pipe) override;

  static kernel::UsbCompletion translate(usb::TransferStatus status, std::uint32_t bytes);

private:
  std::shared_ptr<usb::UsbDevice> device_;
  std::mutex mutex_;
  usb::TransferPtr vendor_;
};

} // namespace quenbar::tmxusb
