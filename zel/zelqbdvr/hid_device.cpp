// hidraw: attributes and descriptor by ioctl, reports by poll/read/write.
#include "zel/zelqbdvr/hid_device.h"

#include <fcntl.h>
#include <linux/hidraw.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/base/state_root.h"
#include "proto/shared_names.h"

namespace quenbar::zel {
namespace {

// Holds one file descriptor and closes it when destroyed, so each descriptor must be handed to
// exactly one device. The ids and layout are fixed at construction, so the reference that layout()
// returns stays valid for the device's life. Reads and writes go straight to the descriptor, which
// lets a hidraw node and a sequenced-packet socket share this code: both move one whole report per
// call.
class FdHidDevice final : public HidDevice {
public:
  FdHidDevice(int fd, std::uint16_t vendorId, std::uint16_t productId, HidReportLayout layout)
      : fd_(fd), vendorId_(vendorId), productId_(productId), layout_(std::move(layout)) {}
  // Closing here is what the recorder sees as its host end going away once the last shared_ptr to
  // the device is dropped.
  ~FdHidDevice() override { ::close(fd_); }

  std::uint16_t vendorId() const override { return vendorId_; }
  std::uint16_t productId() const override { return productId_; }
  const HidReportLayout& layout() const override { return layout_; }

  Read readInput(std::vector<std::uint8_t>& report, std::chrono::milliseconds timeout) override {
    pollfd waitFor{fd_, POLLIN, 0};
    int ready;
    // poll is retried when a signal interrupts it. A negative count waits without limit, as poll
    // does for any negative time-out.
    do ready = ::poll(&waitFor, 1, static_cast<int>(timeout.count()));
    while (ready < 0 && errno == EINTR);
    // Zero ready descriptors means the time-out ran out with nothing to read.
    if (ready == 0) return Read::Timeout;
    // An error or hang-up on the descriptor counts as failure even if data is also flagged; this
    // is how an unplugged device or a closed recorder socket shows up.
    if (ready < 0 || (waitFor.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) return Read::Failed;
    // hidraw hands out one report a read; take room for the longest the layout names and more.
    report.resize(std::max<std::size_t>(layout_.inputReportLength, 64));
    ssize_t n;
    do n = ::read(fd_, report.data(), report.size());
    while (n < 0 && errno == EINTR);
    // A read of 0 is end of stream on a socket whose peer closed, and is treated like an error.
    if (n <= 0) return Read::Failed;
    // The report is shrunk to what arrived; a report longer than the buffer arrives cut to it.
    report.resize(static_cast<std::size_t>(n));
    return Read::Report;
  }

  // Success needs the whole report in one write: a partial write counts as failure, and the rest
  // is not retried.
  bool writeOutput(std::span<const std::uint8_t> report) override {
    ssize_t n;
    do n = ::write(fd_, report.data(), report.size());
    while (n < 0 && errno == EINTR);
    return n == static_cast<ssize_t>(report.size());
  }

private:
  int fd_;
  std::uint16_t vendorId_;
  std::uint16_t productId_;
  HidReportLayout layout_;
};

// A simulated recorder's node: connect, take the hello, and the connection carries the reports.
std::shared_ptr<HidDevice> openSimulated(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The path must leave room for the terminating NUL, which the zeroed address already holds after
  // the copy.
  if (path.size() >= sizeof address.sun_path) return nullptr;
  std::memcpy(address.sun_path, path.c_str(), path.size());
  // Sequenced packets keep message boundaries, so each recv or read returns one report, as hidraw
  // does.
  const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) return nullptr;
  // Four bytes of ids plus the largest descriptor hidraw allows; a longer hello is cut to this
  // size.
  std::uint8_t hello[4 + HID_MAX_DESCRIPTOR_SIZE];
  pollfd waitFor{fd, POLLIN, 0};
  ssize_t n = -1;
  // The hello must arrive within one second of connecting; if the connect or the wait fails, n
  // stays -1.
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 && ::poll(&waitFor, 1, 1000) == 1)
    n = ::recv(fd, hello, sizeof hello, 0);
  // Fewer than 4 bytes cannot hold both ids. No device owns the descriptor yet, so it is closed
  // here.
  if (n < 4) {
    ::close(fd);
    return nullptr;
  }
  // Both ids are little-endian: the bytes 0x34 0x12 give 0x1234. Everything after them is the
  // report descriptor, and the socket passes to the device.
  return hidDeviceOverFd(fd, static_cast<std::uint16_t>(hello[0] | hello[1] << 8),
                         static_cast<std::uint16_t>(hello[2] | hello[3] << 8),
                         std::span<const std::uint8_t>(hello + 4, static_cast<std::size_t>(n) - 4));
}

class HidrawBackend final : public HidBackend {
public:
  std::shared_ptr<HidDevice> open(const std::string& path) override {
    struct stat node {};
    // A socket at the path is taken as a simulated recorder. Anything else, including a path that
    // cannot be stat'ed, is tried as a hidraw node.
    if (::stat(path.c_str(), &node) == 0 && S_ISSOCK(node.st_mode)) return openSimulated(path);
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return nullptr;
    hidraw_devinfo info{};
    int size = 0;
    hidraw_report_descriptor descriptor{};
    // The descriptor size is checked to lie in 0..HID_MAX_DESCRIPTOR_SIZE before the fixed buffer
    // is filled. /dev/null already fails the first ioctl.
    if (::ioctl(fd, HIDIOCGRAWINFO, &info) < 0 || ::ioctl(fd, HIDIOCGRDESCSIZE, &size) < 0 || size < 0 ||
        size > HID_MAX_DESCRIPTOR_SIZE) {
      ::close(fd);
      return nullptr;
    }
    // HIDIOCGRDESC copies as many bytes as descriptor.size names, so it must be set first.
    descriptor.size = static_cast<std::uint32_t>(size);
    if (::ioctl(fd, HIDIOCGRDESC, &descriptor) < 0) {
      ::close(fd);
      return nullptr;
    }
    return hidDeviceOverFd(fd, static_cast<std::uint16_t>(info.vendor), static_cast<std::uint16_t>(info.product),
                           std::span<const std::uint8_t>(descriptor.value, descriptor.size));
  }
};

} // namespace

std::shared_ptr<HidBackend> hidrawBackend() {
  return std::make_shared<HidrawBackend>();
}

std::filesystem::path simulatedHidFolder() {
  return base::ensurePrivateDir(base::runtimeDir() / proto::kSimulatedHidFolder);
}

std::shared_ptr<HidDevice> hidDeviceOverFd(int fd, std::uint16_t vendorId, std::uint16_t productId,
                                           std::span<const std::uint8_t> descriptor) {
  // A descriptor that does not parse gives an interface without buttons: it still takes output
  // reports (the one that returns a recorder to storage mode needs no layout).
  auto layout = parseReportDescriptor(descriptor);
  // An empty layout has no button fields and an input length of 0.
  return std::make_shared<FdHidDevice>(fd, vendorId, productId, layout ? std::move(*layout) : HidReportLayout{});
}

} // namespace quenbar::zel
