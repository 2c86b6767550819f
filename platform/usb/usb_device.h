// A USB device as a driver sees it: its selected configuration with the pipes of interface 0
// (alternate setting 0) by index, asynchronous bulk and interrupt transfers, vendor control
// requests, abort and reset of a pipe. Backends: the in-process bus of simulated devices
// (sim_bus.h) and libusb-1.0 for real hardware (libusb_bus.h).
//
// Threading: every member may be called from any thread. Completion callbacks run on the
// backend's event thread, never inside submit(); a callback may submit further transfers but must
// not call abortPipe() or resetPipe() (they wait for callbacks of that pipe and would wait for
// themselves; called there they return UsbError::Busy). Each submitted transfer completes exactly
// once: with its data, an error, its time-out, a cancel, an abort of its pipe, or NoDevice when
// the device is unplugged (then every later submit fails with UsbError::NoDevice).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#pragma GCC visibility push(default)
namespace quenbar::usb {

// Results of the synchronous calls (submit, abort, reset).
enum class UsbError {
  Success = 0,
  Io,
  InvalidParam,
  Access,
  NoDevice,
  NotFound,
  Busy,
  Timeout,
  Overflow,
  Pipe, // endpoint halted (stall)
  NoMem,
  NotSupported,
  Other,
};
const char* usbErrorName(UsbError error);

// How one transfer ended.
enum class TransferStatus {
  Completed = 0, // actualLength bytes moved (an IN transfer may be short or zero-length)
  Error,         // bus or device error other than those below
  TimedOut,      // its own time-out ran out; actualLength bytes had moved
  Cancelled,     // cancel() or abortPipe()
  Stall,         // the endpoint answered STALL (halted until resetPipe)
  NoDevice,      // unplugged
  Overflow,      // the device sent more than asked
};
const char* transferStatusName(TransferStatus status);

enum class EndpointType : std::uint8_t { Control = 0, Isochronous = 1, Bulk = 2, Interrupt = 3 };

struct PipeInfo {
  std::uint8_t endpointAddress = 0; // bit 7 set: IN
  EndpointType type = EndpointType::Bulk;
  std::uint16_t maxPacketSize = 64;
  std::uint8_t interval = 0; // interrupt polling interval
  bool isIn() const { return (endpointAddress & 0x80) != 0; }
};

struct DeviceDescriptor {
  std::uint16_t vendorId = 0;
  std::uint16_t productId = 0;
  std::uint16_t bcdDevice = 0;
  std::uint8_t deviceClass = 0xFF;
  std::string manufacturer;
  std::string product;
  std::string serialNumber;
};

struct Configuration {
  std::uint8_t configurationValue = 1;
  std::uint8_t interfaceNumber = 0;
  std::uint8_t alternateSetting = 0;
  std::vector<PipeInfo> pipes; // the interface's endpoints in descriptor order
};

// The setup stage of a control transfer (bmRequestType, bRequest, wValue, wIndex; wLength is the
// transfer's length).
struct ControlSetup {
  std::uint8_t requestType = 0x40; // vendor, host to device, recipient device
  std::uint8_t request = 0;
  std::uint16_t value = 0;
  std::uint16_t index = 0;
};
inline constexpr std::uint8_t kRequestTypeVendorOut = 0x40;
inline constexpr std::uint8_t kRequestTypeVendorIn = 0xC0;
// Bits 5-6 of bmRequestType: standard, class or vendor.
inline constexpr std::uint8_t kRequestTypeKindBits = 0x60;
inline constexpr std::uint8_t kRequestTypeKindVendor = 0x40;

class Transfer;
using TransferPtr = std::shared_ptr<Transfer>;
using TransferCallback = std::function<void(Transfer&)>;

// One transfer, libusb style: the caller fills it, submits it, and owns the buffer until the
// callback has run. The object may be submitted again from its own callback.
class Transfer {
public:
  // Bulk or interrupt transfer on `pipe` (an index into Configuration::pipes); the direction is
  // the pipe's. Control transfers: `control` true, `setup` filled, `pipe` ignored.
  std::size_t pipe = 0;
  bool control = false;
  ControlSetup setup;
  std::uint8_t* buffer = nullptr; // IN: filled; OUT: sent. May be null when length is 0.
  std::uint32_t length = 0;
  std::chrono::milliseconds timeout{0}; // 0: none
  TransferCallback callback;
  void* userData = nullptr;

  // Results, valid in the callback.
  TransferStatus status = TransferStatus::Completed;
  std::uint32_t actualLength = 0;
};

class UsbDevice {
public:
  virtual ~UsbDevice() = default;
  virtual const DeviceDescriptor& descriptor() const = 0;
  virtual const Configuration& configuration() const = 0;
  // "sim:1", "usb:3-1.2": for logs.
  virtual std::string location() const = 0;
  virtual bool connected() const = 0;

  // Starts a transfer; Success means the callback will run once. Any other result: it will not.
  virtual UsbError submit(TransferPtr transfer) = 0;
  // Asks a submitted transfer to end with Cancelled (it may still complete otherwise first).
  virtual UsbError cancel(const TransferPtr& transfer) = 0;
  // Every transfer pending on the pipe completes (Cancelled) before this returns.
  virtual UsbError abortPipe(std::size_t pipe) = 0;
  // Aborts the pipe, then resets it and clears the endpoint's halt (CLEAR_FEATURE ENDPOINT_HALT).
  virtual UsbError resetPipe(std::size_t pipe) = 0;
};

// A synchronous control request without data stage, for callers that may wait (not callbacks).
UsbError controlRequestSync(UsbDevice& device, const ControlSetup& setup, std::chrono::milliseconds timeout);

} // namespace quenbar::usb
#pragma GCC visibility pop
