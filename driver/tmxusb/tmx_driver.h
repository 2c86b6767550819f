// The TMXUSB driver object: DriverEntry, AddDevice with the "TMX"n names, and the device objects
// and device nodes it hands to its host.
#pragma once

#include <array>
#include <memory>
#include <mutex>

#include "driver/tmxusb/tmx.h"
#include "platform/kernel/driver_module.h"
#include "platform/usb/usb_device.h"

namespace quenbar::tmxusb {

inline constexpr unsigned kMaxDevices = 128;

class TmxDriver final : public kernel::DriverModule {
public:
  explicit TmxDriver(const kernel::DriverHost& host);
  ~TmxDriver() override;

  std::shared_ptr<kernel::PnpDevice> addDevice(std::shared_ptr<usb::UsbDevice> device) override;
  // TmxAddDevice on the driver's own view of a USB device (tests hand it a fake).
  std::shared_ptr<kernel::PnpDevice> TmxAddDevice(std::shared_ptr<kernel::UsbTarget> usb);

  void releaseName(unsigned n);

private:
  kernel::DriverHost host_;
  std::unique_ptr<kernel::Clock> ownClock_;
  kernel::Clock* clock_;
  std::mutex mutex_;
  std::array<bool, kMaxDevices> used_{};
};

// The recorder's interface: pipe 0 data IN, pipe 1 command OUT, pipe 2 status IN, each bulk or
// interrupt, and no other.
bool TmxPipesFit(const usb::Configuration& configuration);

// DriverEntry: STATUS_NO_MEMORY when the driver object cannot be made.
std::uint32_t DriverEntry(const kernel::DriverHost& host, std::unique_ptr<TmxDriver>* driver);

} // namespace quenbar::tmxusb
