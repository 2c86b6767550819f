// A recorder device for fuzz targets, served in-process through platform/device: every request is
// answered from the bytes given to it, in order. An answer is a byte that picks its kind (0xFF a
// failed request, 0xFE the device gone, else success), then for a success a 2-byte length
// (little-endian) and that many bytes, cut to the size asked. Once the bytes run out every
// request fails, so a caller's loop that waits on the device ends with them.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/device/device_server.h"

namespace quenbar::recusb::testing {

class InputDevice : public device::DeviceHandler {
public:
  void give(const std::uint8_t* data, std::size_t size) {
    std::lock_guard lock(mutex_);
    at_ = data;
    left_ = size;
  }
  // The next byte of the input for the caller's own choices (0 once it has run out).
  std::uint8_t byte() {
    std::lock_guard lock(mutex_);
    return takeByte();
  }
  bool exhausted() {
    std::lock_guard lock(mutex_);
    return left_ == 0;
  }

  device::NtStatus create(device::FileId) override { return device::kStatusSuccess; }
  void ioControl(device::IoControlRequest request, device::IoControlCompletion done) override {
    device::NtStatus status = device::kStatusUnsuccessful;
    std::vector<std::uint8_t> out;
    {
      std::lock_guard lock(mutex_);
      if (left_ != 0) {
        const std::uint8_t kind = takeByte();
        if (kind == 0xFE) {
          status = device::kStatusDeviceNotConnected;
        } else if (kind != 0xFF) {
          std::size_t n = takeByte();
          n |= static_cast<std::size_t>(takeByte()) << 8;
          n = std::min(n, left_);
          out.assign(at_, at_ + n);
          at_ += n;
          left_ -= n;
          if (out.size() > request.outputSize) out.resize(request.outputSize);
          status = device::kStatusSuccess;
        }
      }
    }
    done(status, std::move(out));
  }
  void cancel(device::FileId, std::uint64_t) override {}
  void cleanup(device::FileId) override {}
  void close(device::FileId) override {}

private:
  std::uint8_t takeByte() {
    if (left_ == 0) return 0;
    --left_;
    return *at_++;
  }

  std::mutex mutex_;
  const std::uint8_t* at_ = nullptr;
  std::size_t left_ = 0;
};

// Serves an InputDevice under `name` in this process (never withdrawn: a fuzz target serves it
// for its whole run).
inline std::shared_ptr<InputDevice> serveInputDevice(const std::string& name) {
  auto dev = std::make_shared<InputDevice>();
  device::ServeOptions options;
  options.socket = false;
  static auto* served = new std::vector<std::unique_ptr<device::ServedDevice>>;
  auto s = device::serveDevice(name, dev, options);
  if (!s) return nullptr;
  served->push_back(std::move(s));
  return dev;
}

} // namespace quenbar::recusb::testing
