// The emulated hidraw node: ioctls, reads and writes answered from the simulated HID recorder.
#include "sim/umockdev/hidraw_node.h"

#include <linux/hidraw.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <umockdev.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace quenbar::sim::umockdev {
namespace {

// Copies `bytes` into the caller's `size` bytes at the ioctl's pointer argument.
bool answerPointer(UMockdevIoctlClient* client, const void* bytes, std::size_t size) {
  // Maps the ioctl's pointer argument as `size` bytes of the client's memory; a null result makes
  // the caller answer EFAULT.
  UMockdevIoctlData* data = umockdev_ioctl_data_resolve(umockdev_ioctl_client_get_arg(client), 0, size, nullptr);
  if (data == nullptr) return false;
  umockdev_ioctl_data_update(data, 0, static_cast<guint8*>(const_cast<void*>(bytes)), static_cast<int>(size));
  umockdev_ioctl_data_unref(data);
  return true;
}

} // namespace

HidrawNode::HidrawNode(Testbed& testbed, HidRecorder& recorder, std::string name)
    : bed_(testbed), recorder_(recorder), name_(std::move(name)) {}

HidrawNode::~HidrawNode() {
  if (handler_ != nullptr) {
    umockdev_testbed_detach_ioctl(bed_.get(), path().c_str(), nullptr);
    g_object_unref(handler_);
  }
  // hostEnd_ stays -1 until plug(), so a node that was never plugged closes nothing.
  if (hostEnd_ >= 0) ::close(hostEnd_);
}

void HidrawNode::plug() {
  hostEnd_ = recorder_.openHostEnd();
  // Each node its own HID device and minor, as the kernel numbers a device plugged in again.
  const std::size_t digits = name_.find_first_of("0123456789");
  // The number comes from the name's first run of digits: "hidraw3" gives 3, and a name with no
  // digits gives 0.
  const int number = digits == std::string::npos ? 0 : std::atoi(name_.c_str() + digits);
  char ids[32];
  // For vendor 0x1234, product 0x5678 and "hidraw3" this gives "0003:1234:5678.0004": bus 0003,
  // both ids in hex, then number + 1.
  std::snprintf(ids, sizeof ids, "0003:%04X:%04X.%04X", recorder_.vendorId(), recorder_.productId(), number + 1);
  hidPath_ = bed_.addDevice("hid", ids, "", {}, {{"HID_ID", ids}});
  // The hidraw class device hangs under the HID device, and its minor is the name's number.
  sysPath_ = bed_.addDevice("hidraw", "hidraw/" + name_, hidPath_, {{"dev", "242:" + std::to_string(number)}},
                            {{"DEVNAME", path()}});
  // The signals are connected before the handler is attached, so the first call on the node
  // already finds its callbacks.
  handler_ = umockdev_ioctl_base_new();
  g_signal_connect(handler_, "handle-ioctl", G_CALLBACK(&HidrawNode::onIoctl), this);
  g_signal_connect(handler_, "handle-read", G_CALLBACK(&HidrawNode::onRead), this);
  g_signal_connect(handler_, "handle-write", G_CALLBACK(&HidrawNode::onWrite), this);
  g_signal_connect(handler_, "client-connected", G_CALLBACK(&HidrawNode::onConnected), this);
  g_signal_connect(handler_, "client-vanished", G_CALLBACK(&HidrawNode::onVanished), this);
  bed_.attachIoctl(path(), handler_);
  // The node itself last: a watcher of /dev sees it once the device answers.
  bed_.createNode(path());
  bed_.uevent(sysPath_, "add");
}

void HidrawNode::unplug() {
  // exchange lets only the first call do the removal; a second call, even one racing it from
  // another thread, returns at once.
  if (gone_.exchange(true)) return;
  bed_.uevent(sysPath_, "remove");
  bed_.uevent(hidPath_, "remove");
  bed_.removeDevice(sysPath_);
  bed_.removeDevice(hidPath_);
  bed_.removeNode(path());
}

// Each read, write and ioctl callback calls this first; once the device is gone, the call is
// counted and completed as -1/ENODEV.
bool HidrawNode::refuseWhenGone(void* client) {
  if (!gone_) return false;
  ++afterUnplug_;
  umockdev_ioctl_client_complete(static_cast<UMockdevIoctlClient*>(client), -1, ENODEV);
  return true;
}

int HidrawNode::onIoctl(UMockdevIoctlBase*, void* c, void* self) {
  auto* node = static_cast<HidrawNode*>(self);
  auto* client = static_cast<UMockdevIoctlClient*>(c);
  // Returning TRUE tells umockdev the call is answered, here by the refusal.
  if (node->refuseWhenGone(client)) return TRUE;
  const gulong request = umockdev_ioctl_client_get_request(client);
  const auto& descriptor = node->recorder_.descriptor();
  bool ok = false;
  if (request == HIDIOCGRAWINFO) {
    hidraw_devinfo info{};
    info.bustype = 3; // BUS_USB
    // The fields are signed 16-bit, so ids above 0x7FFF become negative, but their bits are
    // unchanged.
    info.vendor = static_cast<__s16>(node->recorder_.vendorId());
    info.product = static_cast<__s16>(node->recorder_.productId());
    ok = answerPointer(client, &info, sizeof info);
  } else if (request == HIDIOCGRDESCSIZE) {
    const int size = static_cast<int>(descriptor.size());
    ok = answerPointer(client, &size, sizeof size);
  } else if (request == HIDIOCGRDESC) {
    hidraw_report_descriptor out{};
    // At most HID_MAX_DESCRIPTOR_SIZE bytes are copied; the rest of value stays zero, and the
    // whole struct goes back.
    out.size = static_cast<__u32>(std::min<std::size_t>(descriptor.size(), HID_MAX_DESCRIPTOR_SIZE));
    std::copy_n(descriptor.begin(), out.size, out.value);
    ok = answerPointer(client, &out, sizeof out);
  } else if (request == FIONREAD) {
    // What poll asks (through the shim): the size of the report waiting, 0 when none is.
    int waiting = 0;
    // A zero timeout only checks the socket, so the handler thread never blocks here.
    pollfd p{node->hostEnd_, POLLIN, 0};
    if (::poll(&p, 1, 0) == 1 && (p.revents & POLLIN) != 0) {
      std::uint8_t peek[256];
      // The peek leaves the report queued for onRead; a report longer than 256 bytes is counted as
      // 256.
      const ssize_t n = ::recv(node->hostEnd_, peek, sizeof peek, MSG_PEEK | MSG_DONTWAIT);
      waiting = n > 0 ? static_cast<int>(n) : 0;
    }
    ok = answerPointer(client, &waiting, sizeof waiting);
  } else {
    // Requests not handled above fail with ENOTTY, as for an ioctl the device does not know.
    umockdev_ioctl_client_complete(client, -1, ENOTTY);
    return TRUE;
  }
  // Every handled request ends here: 0 on success, or EFAULT when the argument could not be
  // mapped.
  umockdev_ioctl_client_complete(client, ok ? 0 : -1, ok ? 0 : EFAULT);
  return TRUE;
}

int HidrawNode::onRead(UMockdevIoctlBase*, void* c, void* self) {
  auto* node = static_cast<HidrawNode*>(self);
  auto* client = static_cast<UMockdevIoctlClient*>(c);
  if (node->refuseWhenGone(client)) return TRUE;
  UMockdevIoctlData* data = umockdev_ioctl_client_get_arg(client);
  // At least one byte, so recv always gets a non-empty buffer, even for a read of length 0.
  std::vector<std::uint8_t> report(static_cast<std::size_t>(std::max(data->data_len, 1)));
  // hidraw hands out one whole report a read; with none waiting a non-blocking read would
  // say so, and a reader that polled first never gets here without one.
  const ssize_t n = ::recv(node->hostEnd_, report.data(), report.size(), MSG_DONTWAIT);
  if (n < 0) {
    // EAGAIN passes through for a non-blocking reader; every other recv error reads as EIO.
    umockdev_ioctl_client_complete(client, -1, errno == EAGAIN ? EAGAIN : EIO);
    return TRUE;
  }
  // With n == 0 nothing is copied, and the client sees a read of 0 bytes.
  if (n > 0) umockdev_ioctl_data_update(data, 0, report.data(), static_cast<int>(n));
  umockdev_ioctl_client_complete(client, n, 0);
  return TRUE;
}

int HidrawNode::onWrite(UMockdevIoctlBase*, void* c, void* self) {
  auto* node = static_cast<HidrawNode*>(self);
  auto* client = static_cast<UMockdevIoctlClient*>(c);
  if (node->refuseWhenGone(client)) return TRUE;
  UMockdevIoctlData* data = umockdev_ioctl_client_get_arg(client);
  // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of SIGPIPE, and the client then
  // sees EIO.
  const ssize_t n = ::send(node->hostEnd_, data->data, static_cast<std::size_t>(data->data_len), MSG_NOSIGNAL);
  umockdev_ioctl_client_complete(client, n < 0 ? -1 : n, n < 0 ? EIO : 0);
  return TRUE;
}

void HidrawNode::onConnected(UMockdevIoctlBase*, void*, void* self) {
  // Paired with onVanished, which lowers it when a client goes, so openClients() tracks the
  // descriptors open now.
  ++static_cast<HidrawNode*>(self)->clients_;
}

void HidrawNode::onVanished(UMockdevIoctlBase*, void*, void* self) {
  --static_cast<HidrawNode*>(self)->clients_;
}

} // namespace quenbar::sim::umockdev
