// The in-process bus of simulated USB devices: plug a SimulatedDevice in, get a UsbDevice that a
// driver uses as it would use real hardware, unplug it at any moment (every transfer in flight
// then completes with NoDevice). Arrivals and removals are announced to one listener (devhost).
//
// Threading: every member is thread-safe. Each plugged device has an event thread that runs the
// SimulatedDevice's members, the host's completion callbacks and the transfers' time-outs, one at a
// time. A submit that finds the port idle runs them itself until none is left, so that a device
// that answers at once costs no thread switch: a caller of submit must hold no lock that a
// completion callback takes. The listener is called on the thread that plugs or unplugs, without
// the bus's lock held.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/usb/simulated_device.h"
#include "platform/usb/usb_device.h"

#pragma GCC visibility push(default)
namespace quenbar::usb {

class SimPort; // one plugged device with its event thread

class SimBus {
public:
  using DeviceId = std::uint64_t;
  struct Listener {
    std::function<void(DeviceId, std::shared_ptr<UsbDevice>)> arrived;
    std::function<void(DeviceId, std::shared_ptr<UsbDevice>)> removed; // after its transfers ended
  };

  SimBus();
  ~SimBus(); // unplugs every device
  SimBus(const SimBus&) = delete;
  SimBus& operator=(const SimBus&) = delete;

  void setListener(Listener listener);

  // Plugs the device in; its host side is returned and announced to the listener.
  DeviceId plug(std::shared_ptr<SimulatedDevice> device);
  // False when no such device is plugged. Returns once every transfer has completed (NoDevice).
  bool unplug(DeviceId id);
  void unplugAll();

  std::vector<DeviceId> devices() const;
  std::shared_ptr<UsbDevice> hostDevice(DeviceId id) const;

private:
  mutable std::mutex mutex_;
  Listener listener_;
  std::vector<std::pair<DeviceId, std::shared_ptr<SimPort>>> ports_;
  DeviceId nextId_ = 1;
};

} // namespace quenbar::usb
#pragma GCC visibility pop
