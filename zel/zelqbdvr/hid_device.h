// HID devices as the button code uses them: open by path, attributes, report layout, input reads
// with a time-out and output reports. The real backend is Linux hidraw; a device given as a file
// descriptor with its attributes and descriptor (the simulated recorder in tests) reads the same way.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "zel/zelqbdvr/hid_descriptor.h"

namespace quenbar::zel {

class HidDevice {
public:
  enum class Read { Report, Timeout, Failed };

  virtual ~HidDevice() = default;
  virtual std::uint16_t vendorId() const = 0;
  virtual std::uint16_t productId() const = 0;
  virtual const HidReportLayout& layout() const = 0;
  // One input report into `report` (resized to what arrived), waiting up to `timeout`.
  virtual Read readInput(std::vector<std::uint8_t>& report, std::chrono::milliseconds timeout) = 0;
  // One output report, report id byte first.
  virtual bool writeOutput(std::span<const std::uint8_t> report) = 0;
};

class HidBackend {
public:
  virtual ~HidBackend() = default;
  // The interface at `path` opened for reading and writing; null when it does not open.
  virtual std::shared_ptr<HidDevice> open(const std::string& path) = 0;
};

std::shared_ptr<HidBackend> hidrawBackend();

// The folder in which simulated HID recorders appear as nodes beside the system's hidraw nodes:
// sockets whose first packet is the hello (vendor id, product id, report descriptor), then
// reports as hidraw carries them. Made private to the user when it does not exist.
std::filesystem::path simulatedHidFolder();

// A device over a descriptor that reads whole reports and takes whole reports written (a hidraw
// node, or a sequenced-packet socket). Takes ownership of `fd`. A report descriptor that does not
// parse gives an empty layout: the device has no buttons.
std::shared_ptr<HidDevice> hidDeviceOverFd(int fd, std::uint16_t vendorId, std::uint16_t productId,
                                           std::span<const std::uint8_t> descriptor);

} // namespace quenbar::zel
