// Real USB hardware through libusb-1.0: the devices whose vendor and product ids are in a list
// appear as UsbDevices (interface 0 claimed, pipes from its endpoint descriptors) and are announced
// to one listener on arrival and removal; hot-plug by libusb's callbacks, or, where the platform
// has no hot-plug support or no udev daemon runs to report arrivals, by looking once a second.
//
// Threading: start() and stop() from one controlling thread. The bus runs libusb's event threads
// (transfer completions and their callbacks) and an attach thread that opens arrived devices and
// calls the listener, never on an event thread, so a listener may wait for transfers. A device
// may be held past stop(): its libusb context lives as long as it does.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/usb/usb_device.h"
#include "platform/usb/usb_id_list.h"

#pragma GCC visibility push(default)
namespace quenbar::usb {

class LibusbBus {
public:
  using DeviceId = std::uint64_t;
  struct Listener {
    std::function<void(DeviceId, std::shared_ptr<UsbDevice>)> arrived;
    std::function<void(DeviceId, std::shared_ptr<UsbDevice>)> removed;
  };
  using Log = std::function<void(const std::string& line)>;

  // `udevControl`: the udev daemon's control socket, whose presence says that one runs.
  LibusbBus(std::vector<UsbId> ids, Log log = {}, std::filesystem::path udevControl = "/run/udev/control");
  ~LibusbBus(); // stop()
  LibusbBus(const LibusbBus&) = delete;
  LibusbBus& operator=(const LibusbBus&) = delete;

  // Starts watching. With an empty id list nothing is watched and libusb is not touched (true).
  // False when libusb cannot start (no USB here); the bus then stays idle.
  bool start(Listener listener);
  // Announces the removal of every attached device, then ends the threads. Idempotent.
  void stop();
  std::size_t deviceCount() const;

  class Impl;

private:
  std::unique_ptr<Impl> impl_;
};

} // namespace quenbar::usb
#pragma GCC visibility pop
