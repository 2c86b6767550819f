// The simulated HID recorder: its descriptor and its end of the report socket.
#include "sim/hid_recorder/hid_recorder.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quenbar::sim {
namespace {

// With reportIds on, the input fields are tagged id 1 and the output field id 2. Either button
// form gives a 2-byte input report: two 8-bit selectors, or sixteen 1-bit fields. The output
// report is always 8 vendor bytes.
std::vector<std::uint8_t> buildDescriptor(const HidRecorderSettings& settings) {
  std::vector<std::uint8_t> d = {
      0x06, 0x00, 0xFF, // usage page (vendor 0xFF00)
      0x09, 0x01,       // usage 1
      0xA1, 0x01,       // collection (application)
  };
  if (settings.reportIds) d.insert(d.end(), {0x85, 0x01}); // report id 1
  if (settings.arrayButtons) {
    d.insert(d.end(), {
                          0x05, 0x09, // usage page (button)
                          0x19, 0x01, // usage minimum 1
                          0x29, 0x10, // usage maximum 16
                          0x15, 0x01, // logical minimum 1
                          0x25, 0x10, // logical maximum 16
                          0x75, 0x08, // report size 8
                          0x95, 0x02, // report count 2
                          0x81, 0x00, // input (data, array)
                      });
  } else {
    d.insert(d.end(), {
                          0x05, 0x09, 0x19, 0x01, 0x29, 0x10, // button page, usages 1..16
                          0x15, 0x00, 0x25, 0x01,             // logical 0..1
                          0x75, 0x01, 0x95, 0x10,             // 16 one-bit fields
                          0x81, 0x02,                         // input (data, variable)
                      });
  }
  // The id item goes before the output items so that it tags the output report and not the input
  // one.
  if (settings.reportIds) d.insert(d.end(), {0x85, 0x02});
  // Logical maximum 255 needs the two-byte item 0x26 FF 00. The one-byte form 0x25 FF would be
  // read as the signed value -1.
  d.insert(d.end(), {
                        0x06, 0x00, 0xFF,             // usage page (vendor)
                        0x09, 0x02,                   // usage 2
                        0x15, 0x00, 0x26, 0xFF, 0x00, // logical 0..255
                        0x75, 0x08, 0x95, 0x08,       // 8 bytes
                        0x91, 0x02,                   // output (data, variable)
                        0xC0,                         // end collection
                    });
  return d;
}

} // namespace

// descriptor_ is built from settings_, which works because settings_ is declared first and so is
// initialised first.
HidRecorder::HidRecorder(HidRecorderSettings settings) : settings_(settings), descriptor_(buildDescriptor(settings_)) {}

// The node thread is stopped and joined before listen_ is closed, because serveNode polls and
// accepts on it. Only then is the socket file removed.
HidRecorder::~HidRecorder() {
  if (nodeThread_.joinable()) {
    nodeThread_.request_stop();
    nodeThread_.join();
  }
  if (listen_ >= 0) {
    ::close(listen_);
    std::error_code ignored;
    std::filesystem::remove(node_, ignored);
  }
  std::lock_guard lock(mutex_);
  if (device_ >= 0) ::close(device_);
}

// A recorder can appear at only one node.
bool HidRecorder::appearAt(const std::filesystem::path& path) {
  if (listen_ >= 0) return false;
  const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The path must be shorter than sun_path so that the zeroed address keeps a terminating zero
  // after it.
  if (fd < 0 || path.native().size() >= sizeof address.sun_path) {
    if (fd >= 0) ::close(fd);
    return false;
  }
  // No terminator is copied; the zeroed byte after the path serves as one.
  std::memcpy(address.sun_path, path.c_str(), path.native().size());
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 4) != 0) {
    ::close(fd);
    return false;
  }
  listen_ = fd;
  node_ = path;
  // The thread starts only after listen_ and node_ are set, because serveNode reads listen_.
  nodeThread_ = std::jthread([this](std::stop_token stop) { serveNode(stop); });
  return true;
}

// The 50 ms poll timeout lets a stop request end the loop within about that time even when no one
// connects.
void HidRecorder::serveNode(std::stop_token stop) {
  while (!stop.stop_requested()) {
    pollfd waitFor{listen_, POLLIN, 0};
    if (::poll(&waitFor, 1, 50) <= 0) continue;
    const int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // Ids go low byte first, so the default vendor 0x33D1 is sent as D1 33, followed by the
    // product id and then the descriptor.
    std::vector<std::uint8_t> hello = {
        static_cast<std::uint8_t>(settings_.vendorId), static_cast<std::uint8_t>(settings_.vendorId >> 8),
        static_cast<std::uint8_t>(settings_.productId), static_cast<std::uint8_t>(settings_.productId >> 8)};
    hello.insert(hello.end(), descriptor_.begin(), descriptor_.end());
    // The greeting goes out under the lock that a report takes, so a report that the host's answer
    // to it prompts finds the new end in place.
    std::lock_guard lock(mutex_);
    // If the hello cannot be sent whole, the new connection is dropped and the previous host end
    // stays in use.
    if (::send(fd, hello.data(), hello.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(hello.size())) {
      ::close(fd);
      continue;
    }
    if (device_ >= 0) ::close(device_);
    device_ = fd;
  }
}

// The recorder keeps pair[0] and the caller gets pair[1]. Closing the old device end makes the
// previous host end read end-of-file.
int HidRecorder::openHostEnd() {
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) return -1;
  std::lock_guard lock(mutex_);
  if (device_ >= 0) ::close(device_);
  device_ = pair[0];
  return pair[1];
}

// In array form, only the two lowest pressed usages are sent. For example, 0x0005 gives selectors
// 1 and 3; with no usage pressed the selectors stay 0 0. In bitmap form, 0x0005 is sent as 05 00.
bool HidRecorder::press(std::uint16_t usages) {
  std::vector<std::uint8_t> report;
  if (settings_.reportIds) report.push_back(1);
  if (settings_.arrayButtons) {
    std::uint8_t selectors[2] = {0, 0};
    int next = 0;
    for (unsigned u = 1; u <= 16 && next < 2; ++u)
      if (usages & (1u << (u - 1))) selectors[next++] = static_cast<std::uint8_t>(u);
    report.insert(report.end(), selectors, selectors + 2);
  } else {
    report.push_back(static_cast<std::uint8_t>(usages & 0xFF));
    report.push_back(static_cast<std::uint8_t>(usages >> 8));
  }
  return sendRaw(report);
}

// MSG_NOSIGNAL makes a send to a closed host end return an error instead of raising SIGPIPE. A
// partial send counts as failure.
bool HidRecorder::sendRaw(std::span<const std::uint8_t> report) {
  std::lock_guard lock(mutex_);
  if (device_ < 0) return false;
  return ::send(device_, report.data(), report.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(report.size());
}

// Callers hold mutex_. Each recv takes one packet, and a packet longer than 256 bytes is cut to
// 256. The loop ends when no packet is waiting or the host end has closed.
void HidRecorder::drain() {
  if (device_ < 0) return;
  std::uint8_t buffer[256];
  for (;;) {
    const ssize_t n = ::recv(device_, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    outputs_.emplace_back(buffer, buffer + n);
  }
}

// Reports are kept after reading, so each call returns every report written since the recorder was
// made.
std::vector<std::vector<std::uint8_t>> HidRecorder::outputReports() {
  std::lock_guard lock(mutex_);
  drain();
  return outputs_;
}

// Pending output reports are drained before the close, so reports written before the unplug still
// appear in outputReports.
void HidRecorder::unplug() {
  std::lock_guard lock(mutex_);
  drain();
  if (device_ >= 0) ::close(device_);
  device_ = -1;
}

} // namespace quenbar::sim
