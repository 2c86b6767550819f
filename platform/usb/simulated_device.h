// The device side of a simulated USB device: what a simulator implements to appear on the
// in-process bus (sim_bus.h). The bus hands it each host transfer as a DeviceTransfer, which the
// device answers now or later (a pending IN transfer is the device NAKing until it has data).
//
// Threading: the bus calls the device's members from the device's event thread only, one at a
// time. The device may answer a DeviceTransfer from that thread or from threads of its own (a
// paced stream); answering never calls back into the device. A transfer may be withdrawn (its
// time-out, a cancel, an abort of its pipe, the unplug) at any moment: answering it afterwards
// returns false and does nothing, and transferWithdrawn() tells the device.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "platform/usb/usb_device.h"

#pragma GCC visibility push(default)
namespace quenbar::usb {

class DeviceTransfer {
public:
  virtual ~DeviceTransfer() = default;
  virtual std::uint64_t id() const = 0;
  virtual std::size_t pipe() const = 0;
  virtual bool isIn() const = 0;
  // IN: the most the host takes. OUT: the size of outData().
  virtual std::uint32_t length() const = 0;
  virtual std::span<const std::uint8_t> outData() const = 0;
  // Still waiting for its answer.
  virtual bool active() const = 0;

  // IN: hands `data` to the host (short or empty is fine; longer than length() completes with
  // Overflow). OUT: the device took `accepted` bytes of outData(). False when already withdrawn.
  virtual bool completeIn(std::span<const std::uint8_t> data) = 0;
  virtual bool completeOut(std::uint32_t accepted) = 0;
  // The endpoint halts: this transfer completes with Stall.
  virtual bool stall() = 0;
  // Completes with a bus error (TransferStatus::Error) after `moved` bytes (IN: of `data`).
  virtual bool fail(std::span<const std::uint8_t> data = {}) = 0;
};
using DeviceTransferPtr = std::shared_ptr<DeviceTransfer>;

// The answer of a control request: Completed, Stall or Error; `data` for IN requests.
struct ControlAnswer {
  TransferStatus status = TransferStatus::Completed;
  std::vector<std::uint8_t> data;
};

class SimulatedDevice {
public:
  virtual ~SimulatedDevice() = default;
  virtual DeviceDescriptor descriptor() const = 0;
  virtual Configuration configuration() const = 0;

  // Plugged in / unplugged (every pending transfer has been withdrawn before unplugged()).
  virtual void plugged() {}
  virtual void unplugged() {}

  // A host transfer on one of the configuration's pipes. Keep the pointer to answer later.
  virtual void transferSubmitted(DeviceTransferPtr transfer) = 0;
  virtual void transferWithdrawn(const DeviceTransfer& /*transfer*/, TransferStatus /*why*/) {}
  // The host reset the pipe and cleared its halt.
  virtual void pipeReset(std::size_t /*pipe*/) {}
  // A control request on the default pipe; OUT data in `data` (wLength bytes), IN: at most
  // `length` bytes answered.
  virtual ControlAnswer controlRequest(const ControlSetup& setup, std::span<const std::uint8_t> data,
                                       std::uint32_t length) = 0;
};

} // namespace quenbar::usb
#pragma GCC visibility pop
