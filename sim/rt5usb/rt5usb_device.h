// The simulated vendor-class device "\\.\Rt5usb0" of the RT5 recorder family: model id, firmware
// upload with its guard, physical and logical sector reads, status readings and reset, with
// injectable faults. Served in this process (tests) or by devhost as a module.
//
// Threading: every member is thread-safe.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/device/device_server.h"

namespace quenbar::sim {

// What the device has been sent, for tests.
struct Rt5usbUpload {
  std::vector<std::uint8_t> image1, image2;
  std::uint32_t length1 = 0, length2 = 0, value = 0;
  std::vector<std::uint32_t> chunkSizes; // as sent, padding included
  bool complete = false;                 // both images arrived whole, padding all 0xFF
};

class Rt5usbDevice : public device::DeviceHandler {
public:
  explicit Rt5usbDevice(std::string modelId = "RT-5");

  // Sector contents are a pattern of the sector number and the kind (physical or logical).
  static std::vector<std::uint8_t> sectorPattern(std::uint32_t sector, bool physical);

  // Faults.
  void injectInvalidStatus(int count);                             // the next status readings are not valid
  void injectResult(std::uint8_t result);                          // the next operation's status carries it
  void injectFailure(std::uint32_t code, device::NtStatus status); // the next request of `code` fails
  void injectShortRead();                                          // the next READ returns 64 bytes less

  // Seen by the device.
  Rt5usbUpload upload() const;
  std::vector<std::uint32_t> readSizes() const; // output sizes asked of READ
  std::uint32_t requestCount(std::uint32_t code) const;
  int resets() const;

  // device::DeviceHandler
  device::NtStatus create(device::FileId file) override;
  void ioControl(device::IoControlRequest request, device::IoControlCompletion done) override;
  void cancel(device::FileId, std::uint64_t) override {}
  void cleanup(device::FileId) override {}
  void close(device::FileId) override {}

  // Called (outside any lock) after a reset was answered: the host re-plugs the device.
  void onReset(std::function<void()> hook);

private:
  device::NtStatus handle(std::uint32_t code, const std::vector<std::uint8_t>& in, std::uint32_t outSize,
                          std::vector<std::uint8_t>& out);
  void setResult(std::uint8_t result);

  const std::string modelId_;
  mutable std::mutex mutex_;
  std::uint8_t result_ = 0;
  bool opened_ = false;
  bool guardOk_ = false;
  int stage_ = 0; // 0 none, 1 taking image 1, 2 taking image 2
  std::vector<std::uint8_t> pendingRead_;
  Rt5usbUpload upload_;
  std::vector<std::uint32_t> readSizes_;
  std::map<std::uint32_t, std::uint32_t> counts_;
  int invalidStatus_ = 0;
  int injectedResult_ = -1;
  std::map<std::uint32_t, device::NtStatus> failures_;
  bool shortRead_ = false;
  int resets_ = 0;
  std::function<void()> resetHook_;
};

struct Rt5usbOptions {
  std::string model = "RT-5"; // "model=..." the 8-byte model id (at most 8 characters)
  bool socket = true;         // "socket=0": this process only
};

// Parses "key=value;key=value"; false for an unknown key or a bad value.
bool parseRt5usbOptions(std::string_view text, Rt5usbOptions& options);

// Serves one Rt5usbDevice as "Rt5usb0"; a reset makes it vanish and come back (a fresh device
// of the same model), as the real device re-enumerates.
class Rt5usbHost {
public:
  Rt5usbHost() = default;
  ~Rt5usbHost();
  Rt5usbHost(const Rt5usbHost&) = delete;
  Rt5usbHost& operator=(const Rt5usbHost&) = delete;

  bool start(const Rt5usbOptions& options);
  void stop();
  std::shared_ptr<Rt5usbDevice> device() const;
  // Waits until the device is served again after a reset (bounded); false on time-out.
  bool waitServed(std::chrono::milliseconds timeout) const;

private:
  bool plugLocked();
  void replug();

  Rt5usbOptions options_;
  mutable std::mutex mutex_;
  std::shared_ptr<Rt5usbDevice> device_;
  std::unique_ptr<device::ServedDevice> served_;
  bool stopping_ = false;
  bool replugPending_ = false;
  std::jthread replugThread_;
};

} // namespace quenbar::sim
