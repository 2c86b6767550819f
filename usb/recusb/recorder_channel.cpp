// Recorder channels over the device namespace of platform/device.
#include "usb/recusb/recorder_channel.h"

#include "platform/device/device_file.h"

namespace quenbar::recusb {
namespace {

// Adapts an opened device file to RecorderChannel by passing each request straight to its
// ioControl, win32 error included.
class DeviceFileChannel : public RecorderChannel {
public:
  explicit DeviceFileChannel(device::DeviceFile file) : file_(std::move(file)) {}

  bool ioControl(std::uint32_t code, const void* in, std::uint32_t inSize, void* out, std::uint32_t outSize,
                 std::uint32_t* bytesReturned, std::uint32_t* win32Error) override {
    return file_.ioControl(code, in, inSize, out, outSize, bytesReturned, win32Error);
  }

private:
  device::DeviceFile file_;
};

} // namespace

// A name whose device file cannot be opened yields nullptr, which Frame::openDevice hands on and
// scan treats as an empty slot.
ChannelOpener deviceNamespaceOpener() {
  return [](const std::string& name) -> std::unique_ptr<RecorderChannel> {
    device::DeviceFile file = device::DeviceFile::open(name);
    if (!file.valid()) return nullptr;
    return std::make_unique<DeviceFileChannel>(std::move(file));
  };
}

} // namespace quenbar::recusb
