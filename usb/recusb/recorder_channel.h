// The access libraries' view of one opened recorder device: I/O control requests on a handle.
// The libraries open devices through a ChannelOpener, normally the device namespace of
// platform/device; tests substitute scripted devices.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/base/win32_error.h"

namespace quenbar::recusb {

// Win32 errors the frame tells apart.
using base::kErrorBusy;
using base::kErrorCrc;
using base::kErrorFileNotFound;
using base::kErrorGenFailure;
using base::kErrorInvalidHandle;
using base::kErrorOperationAborted;

class RecorderChannel {
public:
  virtual ~RecorderChannel() = default;
  // DeviceIoControl semantics: true on success with *bytesReturned set; false with *win32Error.
  virtual bool ioControl(std::uint32_t code, const void* in, std::uint32_t inSize, void* out, std::uint32_t outSize,
                         std::uint32_t* bytesReturned, std::uint32_t* win32Error) = 0;
};

// Opens a device by its name ("\\.\TMX0"); nullptr when nobody serves it.
using ChannelOpener = std::function<std::unique_ptr<RecorderChannel>(const std::string& name)>;

// The opener over the device namespace (platform/device).
ChannelOpener deviceNamespaceOpener();

} // namespace quenbar::recusb
