// The real backends of the roads, and the vendor device reached through the device namespace.
#include "storage/kestrom/roads.h"

#include "platform/device/device_file.h"
#include "proto/rt5usb.h"

namespace quenbar::kestrom {
namespace {

// Opens the vendor device by its name, keeps the handle in file_, and passes control codes to it,
// reporting failures as Win32 error numbers.
class DeviceVendorLink final : public VendorLink {
public:
  bool open(std::uint32_t* win32Error) override {
    std::uint32_t error = 0;
    device::DeviceFile file = device::DeviceFile::open(proto::kRt5usbDeviceName, &error);
    if (!file.valid()) {
      // An open that fails without an error code still reports a nonzero one.
      if (win32Error) *win32Error = error ? error : 2;
      return false;
    }
    file_ = std::move(file);
    return true;
  }

  bool isOpen() const override { return file_.valid(); }

  bool ioControl(std::uint32_t code, std::span<const std::uint8_t> in, std::span<std::uint8_t> out,
                 std::uint32_t* returned, std::uint32_t* win32Error) override {
    std::uint32_t got = 0, error = 0;
    if (!file_.valid()) {
      if (win32Error) *win32Error = 6; // ERROR_INVALID_HANDLE
      return false;
    }
    bool ok = file_.ioControl(code, in.data(), static_cast<std::uint32_t>(in.size()), out.data(),
                              static_cast<std::uint32_t>(out.size()), &got, &error);
    // On failure the byte count is 0, so a caller never reads a count left over from an earlier
    // call.
    if (returned) *returned = ok ? got : 0;
    if (!ok && win32Error) *win32Error = error;
    return ok;
  }

  void close() override {
    file_.close();
    // Replacing the handle with an empty one makes isOpen false, so a later open starts afresh.
    file_ = device::DeviceFile();
  }

private:
  device::DeviceFile file_;
};

} // namespace

std::unique_ptr<ScsiLink> makeScsiLink() {
  // The SG_IO link with default options.
  return makeSgLink({});
}

std::unique_ptr<ServiceLink> makeServiceLink() {
  return makeServiceLink(ServiceLinkOptions{});
}

std::unique_ptr<VendorLink> makeVendorLink() {
  return std::make_unique<DeviceVendorLink>();
}

} // namespace quenbar::kestrom
