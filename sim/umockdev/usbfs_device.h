// A simulated USB device behind the kernel's usbfs interface, for programs that reach USB through
// libusb: the device's sysfs entry (ids, speed, raw descriptors) and its node
// /dev/bus/usb/BBB/DDD in a umockdev testbed, and a handler of the usbfs ioctls that hands the
// URBs to the same SimulatedDevice the in-process bus drives. So one simulated recorder has two
// faces: the in-process bus and the emulated kernel interface.
//
// Threading: umockdev calls the handler on a worker thread of its own; the device's members are
// called one at a time (from that thread, or from the thread that disconnects). disconnect() and
// unplug() may be called from any thread.
#pragma once

#include <memory>
#include <string>

#include "platform/usb/simulated_device.h"
#include "sim/umockdev/testbed.h"

namespace quenbar::sim::umockdev {

class UsbfsDevice {
public:
  // At bus `bus`, port `port`, with the bus address `address` (a replugged device gets a new one).
  UsbfsDevice(Testbed& testbed, std::shared_ptr<usb::SimulatedDevice> device, int bus, int port, int address);
  ~UsbfsDevice(); // disconnect()
  UsbfsDevice(const UsbfsDevice&) = delete;
  UsbfsDevice& operator=(const UsbfsDevice&) = delete;

  // Adds the sysfs entry and the node; `announce`: with the "add" uevent a udev daemon relays
  // (false: as where none runs).
  bool plug(bool announce = true);
  // The device goes dead at once: every URB in flight ends as the kernel ends them on a
  // disconnect, every later call fails with ENODEV. Its sysfs entry stays until unplug().
  void disconnect();
  // disconnect(), then the "remove" uevent and the sysfs entry and node go.
  void unplug();

  const std::string& devNode() const { return devNode_; }
  const std::string& sysPath() const { return sysPath_; }

  class Core;

private:
  Testbed& testbed_;
  std::shared_ptr<Core> core_;
  int bus_, port_, address_;
  std::string devNode_;
  std::string sysPath_;
  bool plugged_ = false;
  bool announce_ = true;
};

} // namespace quenbar::sim::umockdev
