// A simulated storage recorder in HID mode: its report descriptor (16 buttons on the button page,
// an 8-byte vendor output report), its vendor and product id, and the device end of a
// sequenced-packet socket that reads and writes whole reports the way a hidraw node does.
// Tests press buttons and read back the output reports the driver wrote. A recorder may also
// appear as a node: a socket file that a driver connects to as it opens a hidraw node; the first
// packet on each connection is the hello (vendor id, product id, little-endian, then the report
// descriptor), and the connection then is the host end.
//
// Threading: every member is thread-safe.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

namespace quenbar::sim {

struct HidRecorderSettings {
  std::uint16_t vendorId = 0x33D1;
  std::uint16_t productId = 0x0101;
  // Buttons as an array of two selectors (1..16) in place of a 16-bit bitmap.
  bool arrayButtons = false;
  // Reports carry report id 1 (input) and 2 (output).
  bool reportIds = false;
};

class HidRecorder {
public:
  explicit HidRecorder(HidRecorderSettings settings = {});
  ~HidRecorder();
  HidRecorder(const HidRecorder&) = delete;
  HidRecorder& operator=(const HidRecorder&) = delete;

  std::uint16_t vendorId() const { return settings_.vendorId; }
  std::uint16_t productId() const { return settings_.productId; }
  const std::vector<std::uint8_t>& descriptor() const { return descriptor_; }

  // A new host end for the driver (the caller owns it); -1 when no socket can be made. Each call
  // replaces the previous host end.
  int openHostEnd();
  // The recorder appears as the node `path` (a socket file made there; each connection replaces
  // the host end). False when the socket cannot be made. The node goes with the recorder.
  bool appearAt(const std::filesystem::path& path);

  // Sends an input report holding the usages (bit u - 1 for usage u) pressed now. False when no
  // host end is open.
  bool press(std::uint16_t usages);
  // Sends raw report bytes as they are.
  bool sendRaw(std::span<const std::uint8_t> report);
  // The output reports the host wrote so far, oldest first (taken from the socket).
  std::vector<std::vector<std::uint8_t>> outputReports();
  // The host end goes away as when the recorder is unplugged.
  void unplug();

private:
  void drain();
  void serveNode(std::stop_token stop);

  const HidRecorderSettings settings_;
  std::vector<std::uint8_t> descriptor_;
  mutable std::mutex mutex_;
  int device_ = -1;
  std::vector<std::vector<std::uint8_t>> outputs_;
  int listen_ = -1;
  std::filesystem::path node_;
  std::jthread nodeThread_;
};

} // namespace quenbar::sim
