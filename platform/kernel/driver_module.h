// The boundary between a USB driver module (TMXUSB) and the program that hosts it (devhost).
//
// How devhost uses it:
//  1. dlopen the module from the suite's lib folder and call its export `quenbar_driver_entry`
//     with a DriverHost (the host's log and clock). A status other than 0 means the driver does
//     not load. On success it gets a DriverModule*, which it gives back to
//     `quenbar_driver_unload` after every device has been removed.
//  2. For every USB device it attaches to this driver: `addDevice(usbDevice)` (PnP AddDevice).
//     A null result means the driver made no device object for it (all names taken). Otherwise
//     `start()` it (PnP start), then serve each of `deviceObjects()` under its name ("TMX0" is
//     served as "\\.\TMX0") through platform/device's server side, forwarding create, I/O control,
//     cancel, cleanup and close of every opened file.
//  3. When the device goes away (unplugged, surprise removal included) or the host shuts down:
//     `remove()`. It may run while requests are in flight: they complete with an error, new ones
//     are refused, and remove() returns once nothing of the driver's refers to the USB device any
//     more. devhost then stops serving the names. DeviceObjects are shared: a server thread still
//     holding one after removal gets STATUS_DEVICE_NOT_CONNECTED for whatever it asks.
//
// Threading: every DeviceObject member may be called from any thread, concurrently. ioControl may
// block the calling thread for a while (a stop waits for the recording stream to end), so the host
// calls it from a thread that may wait. The completion runs exactly once, from any thread, possibly
// before ioControl returns.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/export.h"
#include "platform/device/device_server.h"

#pragma GCC visibility push(default)
namespace quenbar::usb {
class UsbDevice;
}

namespace quenbar::kernel {

class Clock;
class Irp;

// The request types are the device namespace's own, so a request passes from the server to the
// driver unchanged: NT status values (0 success, 0x103 pending, 0xC... errors), the identity of
// one opened file (one create..close), one buffered-method I/O control request, and its
// completion (status and the first `information` bytes of the system buffer on success or a
// warning status, nothing on an error status).
using device::FileId;
using device::IoControlCompletion;
using device::IoControlRequest;
using device::NtStatus;

class DeviceObject {
public:
  virtual ~DeviceObject() = default;
  virtual const std::string& name() const = 0; // "TMX0", served as "\\.\TMX0"
  virtual NtStatus create(FileId file) = 0;
  virtual void ioControl(IoControlRequest request, IoControlCompletion done) = 0;
  // The caller gave up on one request (it then completes with STATUS_CANCELLED, once).
  virtual void cancel(FileId file, std::uint64_t requestId) = 0;
  // The last handle of the file closed: its pending requests are cancelled (they complete on their
  // own, soon) and its recording stream has ended when this returns.
  virtual void cleanup(FileId file) = 0;
  virtual void close(FileId file) = 0;
};

// One device node (PnP): the driver's state for one USB device.
class PnpDevice {
public:
  virtual ~PnpDevice() = default;
  virtual NtStatus start() = 0;
  virtual void remove() = 0;
  virtual std::vector<std::shared_ptr<DeviceObject>> deviceObjects() const = 0;
};

class DriverModule {
public:
  virtual ~DriverModule() = default;
  // Shared ownership of the USB device: the driver keeps it until remove() returns.
  virtual std::shared_ptr<PnpDevice> addDevice(std::shared_ptr<usb::UsbDevice> device) = 0;
};

// What the host lends the module for its whole life.
struct DriverHost {
  // One line of the event log; nullptr: the module writes to stderr.
  std::function<void(const std::string& line)> log;
  // The clock of every driver timer; nullptr: a real clock of the module's own.
  Clock* clock = nullptr;
  // Gives a device object its name in the device namespace, as the system's symbolic link does:
  // the name lasts while the returned handle is held. Null with *status when the name cannot be
  // made (another host serves it). Empty: the host names the objects of deviceObjects() itself.
  std::function<std::shared_ptr<void>(std::shared_ptr<DeviceObject> object, NtStatus* status)> nameDevice;
  // Allocates a request the driver builds itself; null when there is no memory for it. Empty: a
  // plain allocation.
  std::function<std::shared_ptr<Irp>()> allocateIrp;
};

inline constexpr std::uint32_t kDriverModuleAbi = 2;

} // namespace quenbar::kernel

// The C entry every USB driver module exports (host and module are built together, so the C++
// types above are shared). Returns an NT status: 0 with *module set, else the driver did not load.
using QuenbarDriverEntryFn = std::uint32_t (*)(std::uint32_t abi, const quenbar::kernel::DriverHost* host,
                                               quenbar::kernel::DriverModule** module);
using QuenbarDriverUnloadFn = void (*)(quenbar::kernel::DriverModule* module);
inline constexpr const char* kQuenbarDriverEntryName = "quenbar_driver_entry";
inline constexpr const char* kQuenbarDriverUnloadName = "quenbar_driver_unload";
#pragma GCC visibility pop
