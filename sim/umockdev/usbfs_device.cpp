// The usbfs face of a simulated device: descriptors built from its DeviceDescriptor and
// Configuration, URBs handed to it as DeviceTransfers and reaped as the kernel reaps them.
#include "sim/umockdev/usbfs_device.h"

#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>
#include <umockdev.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <vector>

namespace quenbar::sim::umockdev {
namespace {

using namespace std::chrono_literals;

// Little-endian, as every multi-byte USB descriptor field: 0x0200 goes in as 0x00 then 0x02.
void put16(std::vector<std::uint8_t>& v, std::uint16_t x) {
  v.push_back(static_cast<std::uint8_t>(x & 0xFF));
  v.push_back(static_cast<std::uint8_t>(x >> 8));
}

// The 18-byte device descriptor: USB 2.0, the device's class with subclass and protocol 0, 64-byte
// control packets, then the IDs and release; string indices 1, 2 and 3 are the manufacturer,
// product and serial that control() answers, and there is one configuration.
std::vector<std::uint8_t> deviceDescriptor(const usb::DeviceDescriptor& d) {
  std::vector<std::uint8_t> v = {18, 1};
  put16(v, 0x0200);
  v.insert(v.end(), {d.deviceClass, 0, 0, 64});
  put16(v, d.vendorId);
  put16(v, d.productId);
  put16(v, d.bcdDevice);
  v.insert(v.end(), {1, 2, 3, 1});
  return v;
}

std::vector<std::uint8_t> configurationDescriptor(const usb::Configuration& c) {
  // Configuration header with one interface; the total length in bytes 2 and 3 is filled in at the
  // end.
  std::vector<std::uint8_t> v = {9, 2, 0, 0, 1, c.configurationValue, 0, 0x80, 50};
  // One vendor-specific interface (class 0xFF) with one endpoint per pipe.
  v.insert(v.end(),
           {9, 4, c.interfaceNumber, c.alternateSetting, static_cast<std::uint8_t>(c.pipes.size()), 0xFF, 0, 0, 0});
  for (auto& p : c.pipes) {
    v.insert(v.end(), {7, 5, p.endpointAddress, static_cast<std::uint8_t>(p.type)});
    put16(v, p.maxPacketSize);
    v.push_back(p.interval);
  }
  // Total length of everything appended: with two pipes, 9 + 9 + 2 × 7 = 32.
  v[2] = static_cast<std::uint8_t>(v.size() & 0xFF);
  v[3] = static_cast<std::uint8_t>(v.size() >> 8);
  return v;
}

std::vector<std::uint8_t> stringDescriptor(const std::string& s) {
  // Each char is widened to a 16-bit unit: "AB" gives {6, 3, 'A', 0, 'B', 0}.
  std::vector<std::uint8_t> v = {static_cast<std::uint8_t>(2 + 2 * s.size()), 3};
  for (char c : s) put16(v, static_cast<std::uint8_t>(c));
  return v;
}

// Four lowercase hex digits of the low 16 bits, the form the sysfs ID attributes take here.
std::string hex4(unsigned x) {
  char b[8];
  std::snprintf(b, sizeof b, "%04x", x & 0xFFFF);
  return b;
}

// Zero-padded to three digits: bus 1 and address 5 give the node /dev/bus/usb/001/005.
std::string dec3(int x) {
  char b[8];
  std::snprintf(b, sizeof b, "%03d", x);
  return b;
}

} // namespace

// Shared by the UsbfsDevice and the node's signal handlers; each Xfer holds it weakly, so a device
// that answers after Core is gone finds nothing to finish.
class UsbfsDevice::Core : public std::enable_shared_from_this<UsbfsDevice::Core> {
public:
  Core(std::shared_ptr<usb::SimulatedDevice> device, int address)
      : device_(std::move(device)), descriptor_(device_->descriptor()), configuration_(device_->configuration()),
        address_(address) {}

  // Drops the references of URBs that were never reaped or are still pending.
  ~Core() {
    for (auto& u : done_) release(u);
    for (auto& [id, u] : pending_) release(u);
  }

  const usb::DeviceDescriptor& descriptor() const { return descriptor_; }
  const usb::Configuration& configuration() const { return configuration_; }

  class Xfer;
  // Copies of an Urb share its references without adding any; release() runs once per URB, when it
  // is reaped, when its client vanishes, or in the destructor.
  struct Urb {
    std::uint64_t id = 0;
    UMockdevIoctlClient* client = nullptr; // referenced
    UMockdevIoctlData* urb = nullptr;      // the client's usbdevfs_urb, referenced
    UMockdevIoctlData* buffer = nullptr;   // its buffer, referenced (null when empty)
    std::uint8_t endpoint = 0;
    int status = 0;
    int actual = 0;
    // Null for control URBs, which the device never sees as a transfer.
    std::shared_ptr<Xfer> xfer;
  };

  // Called by the DeviceTransfers' answers, from any thread.
  bool finish(std::uint64_t id, int status, std::span<const std::uint8_t> data, std::uint32_t outMoved);

  // self is a heap shared_ptr made in plug(), so the handler keeps Core alive for as long as
  // umockdev holds it.
  static gboolean onIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self) {
    return (*static_cast<std::shared_ptr<Core>*>(self))->ioctl(client);
  }
  static void onVanished(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self) {
    (*static_cast<std::shared_ptr<Core>*>(self))->vanished(client);
  }

  void disconnect();

private:
  gboolean ioctl(UMockdevIoctlClient* client);
  void submit(UMockdevIoctlClient* client, UMockdevIoctlData* arg);
  void discard(UMockdevIoctlClient* client, UMockdevIoctlData* arg);
  void reap(UMockdevIoctlClient* client, UMockdevIoctlData* arg);
  void vanished(UMockdevIoctlClient* client);
  // A control URB: standard requests answered here, vendor requests by the device.
  int control(std::uint8_t* setupAndData, int length, int* actual);

  // SIZE_MAX when no pipe of the configuration has this endpoint address.
  std::size_t pipeOf(std::uint8_t endpoint) const {
    for (std::size_t i = 0; i < configuration_.pipes.size(); ++i)
      if (configuration_.pipes[i].endpointAddress == endpoint) return i;
    return SIZE_MAX;
  }
  static void release(Urb& u) {
    if (u.buffer) g_object_unref(u.buffer);
    if (u.urb) g_object_unref(u.urb);
    if (u.client) g_object_unref(u.client);
    u = Urb{};
  }

  const std::shared_ptr<usb::SimulatedDevice> device_;
  const usb::DeviceDescriptor descriptor_;
  const usb::Configuration configuration_;
  const int address_;
  std::mutex deviceMutex_; // one device call at a time; never taken with mutex_ held
  // Guards pending_, done_, halted_, nextId_ and gone_. A device call may finish a transfer at
  // once, and finish() takes this lock, so it is released before deviceMutex_ is taken.
  std::mutex mutex_;
  // Notified whenever a URB enters done_; reap() waits on it.
  std::condition_variable reapable_;
  // Bulk and interrupt URBs the device still holds, by id; control URBs never enter it.
  std::map<std::uint64_t, Urb> pending_;
  std::deque<Urb> done_;
  // Endpoints that stalled; submissions to them stall until CLEAR_HALT.
  std::set<std::uint8_t> halted_;
  std::uint64_t nextId_ = 1;
  bool gone_ = false;
};

class UsbfsDevice::Core::Xfer final : public usb::DeviceTransfer {
public:
  Xfer(std::weak_ptr<Core> core, std::uint64_t id, std::size_t pipe, bool in, std::vector<std::uint8_t> out,
       std::uint32_t length)
      : core_(std::move(core)), id_(id), pipe_(pipe), in_(in), out_(std::move(out)), length_(length) {}
  std::uint64_t id() const override { return id_; }
  std::size_t pipe() const override { return pipe_; }
  bool isIn() const override { return in_; }
  std::uint32_t length() const override { return length_; }
  std::span<const std::uint8_t> outData() const override { return out_; }
  bool active() const override { return active_.load(); }
  bool completeIn(std::span<const std::uint8_t> data) override {
    // More data than was asked for is an overflow; finish() still copies what fits in the buffer.
    return answer(data.size() > length_ ? -EOVERFLOW : 0, data, 0);
  }
  // Bytes taken are capped at the URB's length.
  bool completeOut(std::uint32_t accepted) override { return answer(0, {}, std::min(accepted, length_)); }
  bool stall() override { return answer(-EPIPE, {}, 0); }
  // An IN transfer keeps the data given with the error; an OUT transfer reports its size as bytes
  // moved.
  bool fail(std::span<const std::uint8_t> data) override {
    return answer(-EPROTO, in_ ? data : std::span<const std::uint8_t>{},
                  in_ ? 0 : static_cast<std::uint32_t>(data.size()));
  }
  std::atomic<bool> active_{true};

private:
  // False once Core is gone or the URB is no longer pending, as after a discard or an earlier
  // answer.
  bool answer(int status, std::span<const std::uint8_t> data, std::uint32_t outMoved) {
    auto core = core_.lock();
    return core && core->finish(id_, status, data, outMoved);
  }
  std::weak_ptr<Core> core_;
  std::uint64_t id_;
  std::size_t pipe_;
  bool in_;
  std::vector<std::uint8_t> out_;
  std::uint32_t length_;
};

// A second call returns at once. Pending URBs end with -ESHUTDOWN and go into done_ so their
// clients can still reap them, matching the reap-after-disconnect capability that ioctl() reports.
void UsbfsDevice::Core::disconnect() {
  std::vector<Urb> killed;
  {
    std::lock_guard lock(mutex_);
    if (gone_) return;
    gone_ = true;
    for (auto& [id, u] : pending_) {
      u.status = -ESHUTDOWN; // as the kernel ends them: libusb reports "no device"
      killed.push_back(u);
      done_.push_back(u);
    }
    pending_.clear();
    reapable_.notify_all();
  }
  // The device hears of each withdrawn transfer, and then of the unplug, only after mutex_ is
  // released.
  std::lock_guard device(deviceMutex_);
  for (auto& u : killed) device_->transferWithdrawn(*u.xfer, usb::TransferStatus::NoDevice);
  device_->unplugged();
}

bool UsbfsDevice::Core::finish(std::uint64_t id, int status, std::span<const std::uint8_t> data,
                               std::uint32_t outMoved) {
  std::lock_guard lock(mutex_);
  // An unknown id belongs to a URB already finished, discarded, ended by disconnect or dropped
  // when its client vanished; the answer is refused.
  auto it = pending_.find(id);
  if (it == pending_.end()) return false;
  Urb u = it->second;
  pending_.erase(it);
  u.xfer->active_ = false;
  // IN: copies only what fits in the client's buffer, so a 64-byte buffer given 100 bytes gets 64
  // and actual is 64.
  if (u.endpoint & 0x80) {
    std::size_t room = u.buffer ? static_cast<std::size_t>(u.buffer->data_len) : 0;
    std::size_t n = std::min(room, data.size());
    if (n) std::memcpy(u.buffer->data, data.data(), n);
    u.actual = static_cast<int>(n);
  } else {
    u.actual = static_cast<int>(outMoved);
  }
  u.status = status;
  // A stall halts the endpoint until USBDEVFS_CLEAR_HALT.
  if (status == -EPIPE) halted_.insert(u.endpoint);
  done_.push_back(u);
  reapable_.notify_all();
  return true;
}

gboolean UsbfsDevice::Core::ioctl(UMockdevIoctlClient* client) {
  const gulong request = umockdev_ioctl_client_get_request(client);
  UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
  auto done = [&](long result, int error) { umockdev_ioctl_client_complete(client, result, error); };
  auto putU32 = [&](std::uint32_t value) {
    UMockdevIoctlData* d = umockdev_ioctl_data_resolve(arg, 0, sizeof value, nullptr);
    if (!d) return done(-1, EFAULT);
    std::memcpy(d->data, &value, sizeof value);
    g_object_unref(d);
    done(0, 0);
  };
  bool gone;
  {
    std::lock_guard lock(mutex_);
    gone = gone_;
  }
  // Reap and discard are served even after disconnect, so a client can collect its ended URBs;
  // every other request then fails with ENODEV.
  if (request == USBDEVFS_REAPURB || request == USBDEVFS_REAPURBNDELAY) {
    reap(client, arg);
  } else if (request == USBDEVFS_DISCARDURB) {
    discard(client, arg);
  } else if (gone) {
    done(-1, ENODEV);
  } else if (request == USBDEVFS_SUBMITURB) {
    submit(client, arg);
  } else if (request == USBDEVFS_GET_CAPABILITIES) {
    // No limit on packet size, and URBs can be reaped after a disconnect.
    putU32(USBDEVFS_CAP_NO_PACKET_SIZE_LIM | USBDEVFS_CAP_REAP_AFTER_DISCONNECT);
  } else if (request == USBDEVFS_CONNECTINFO) {
    UMockdevIoctlData* d = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_connectinfo), nullptr);
    if (!d) return done(-1, EFAULT), TRUE;
    // Reports the device address and a device that is not slow.
    usbdevfs_connectinfo info{static_cast<unsigned>(address_), 0};
    std::memcpy(d->data, &info, sizeof info);
    g_object_unref(d);
    done(0, 0);
  } else if (request == USBDEVFS_CLEAR_HALT) {
    UMockdevIoctlData* d = umockdev_ioctl_data_resolve(arg, 0, sizeof(unsigned), nullptr);
    if (!d) return done(-1, EFAULT), TRUE;
    unsigned endpoint = 0;
    std::memcpy(&endpoint, d->data, sizeof endpoint);
    g_object_unref(d);
    std::size_t pipe = pipeOf(static_cast<std::uint8_t>(endpoint));
    // An endpoint that no pipe has fails with ENOENT.
    if (pipe == SIZE_MAX) return done(-1, ENOENT), TRUE;
    {
      std::lock_guard lock(mutex_);
      halted_.erase(static_cast<std::uint8_t>(endpoint));
    }
    {
      std::lock_guard device(deviceMutex_);
      device_->pipeReset(pipe);
    }
    done(0, 0);
  } else if (request == USBDEVFS_CLAIMINTERFACE || request == USBDEVFS_RELEASEINTERFACE ||
             request == USBDEVFS_SETINTERFACE || request == USBDEVFS_SETCONFIGURATION || request == USBDEVFS_RESETEP ||
             request == USBDEVFS_RESET) {
    // Accepted without effect, since there is one fixed configuration and interface.
    done(0, 0);
  } else if (request == USBDEVFS_GETDRIVER || request == USBDEVFS_IOCTL) {
    done(-1, ENODATA); // no kernel driver holds the interface
  } else {
    // Any other request fails with ENOTTY.
    done(-1, ENOTTY);
  }
  return TRUE;
}

void UsbfsDevice::Core::submit(UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
  UMockdevIoctlData* urbData = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_urb), nullptr);
  // The URB and then its buffer are resolved into local memory; if either fails to resolve, the
  // ioctl gets EFAULT.
  if (!urbData) return umockdev_ioctl_client_complete(client, -1, EFAULT);
  auto* urb = reinterpret_cast<usbdevfs_urb*>(urbData->data);
  UMockdevIoctlData* buffer = nullptr;
  if (urb->buffer_length > 0) {
    buffer = umockdev_ioctl_data_resolve(urbData, offsetof(usbdevfs_urb, buffer),
                                         static_cast<gsize>(urb->buffer_length), nullptr);
    if (!buffer) {
      g_object_unref(urbData);
      return umockdev_ioctl_client_complete(client, -1, EFAULT);
    }
  }
  Urb u;
  // The client, URB and buffer references now belong to u.
  u.client = static_cast<UMockdevIoctlClient*>(g_object_ref(client));
  u.urb = urbData;
  u.buffer = buffer;
  u.endpoint = urb->endpoint;

  // A control URB is answered during the submit and queued as done at once, with any error in the
  // URB's status (-EINVAL when it has no buffer); the ioctl itself succeeds.
  if (urb->type == USBDEVFS_URB_TYPE_CONTROL) {
    u.status = buffer ? control(buffer->data, buffer->data_len, &u.actual) : -EINVAL;
    {
      std::lock_guard lock(mutex_);
      u.id = nextId_++;
      done_.push_back(u);
      reapable_.notify_all();
    }
    return umockdev_ioctl_client_complete(client, 0, 0);
  }

  const std::size_t pipe = pipeOf(urb->endpoint);
  // The URB type must match the pipe's type: bulk on a bulk pipe, interrupt on an interrupt pipe.
  // Anything else, or an unknown endpoint, fails with EINVAL.
  const bool typeFits =
      pipe != SIZE_MAX &&
      ((urb->type == USBDEVFS_URB_TYPE_BULK && configuration_.pipes[pipe].type == usb::EndpointType::Bulk) ||
       (urb->type == USBDEVFS_URB_TYPE_INTERRUPT && configuration_.pipes[pipe].type == usb::EndpointType::Interrupt));
  if (!typeFits) {
    release(u);
    return umockdev_ioctl_client_complete(client, -1, EINVAL);
  }
  const bool in = (urb->endpoint & 0x80) != 0;
  std::vector<std::uint8_t> out;
  // OUT data is copied, so the device never reads the client's buffer.
  if (!in && buffer) out.assign(buffer->data, buffer->data + buffer->data_len);
  std::shared_ptr<Xfer> xfer;
  bool halted;
  {
    std::lock_guard lock(mutex_);
    u.id = nextId_++;
    xfer = std::make_shared<Xfer>(weak_from_this(), u.id, pipe, in, std::move(out),
                                  static_cast<std::uint32_t>(std::max(0, urb->buffer_length)));
    u.xfer = xfer;
    // A halted endpoint answers STALL until its halt is cleared; the device never sees the URB.
    halted = halted_.count(u.endpoint) != 0;
    if (halted) {
      u.status = -EPIPE;
      done_.push_back(u);
      reapable_.notify_all();
    } else {
      pending_[u.id] = u;
    }
  }
  // The submit succeeds before the device sees the transfer, so completion comes only through a
  // reap.
  umockdev_ioctl_client_complete(client, 0, 0);
  if (!halted) {
    std::lock_guard device(deviceMutex_);
    // Skipped when the URB was discarded or its client vanished in the meantime; the call is made
    // without mutex_, so the device may complete the transfer at once.
    if (xfer->active()) device_->transferSubmitted(xfer);
  }
}

void UsbfsDevice::Core::discard(UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
  gulong address = 0;
  // The argument is the client's URB address, which is matched against the client_addr of this
  // client's pending URBs only.
  std::memcpy(&address, arg->data, std::min<std::size_t>(sizeof address, static_cast<std::size_t>(arg->data_len)));
  std::shared_ptr<Xfer> withdrawn;
  {
    std::lock_guard lock(mutex_);
    for (auto it = pending_.begin(); it != pending_.end(); ++it) {
      if (it->second.client != client || it->second.urb->client_addr != address) continue;
      Urb u = it->second;
      pending_.erase(it);
      u.xfer->active_ = false;
      u.status = -ENOENT; // killed: libusb reports it cancelled (or timed out, when it asked for that)
      u.actual = 0;
      withdrawn = u.xfer;
      done_.push_back(u);
      reapable_.notify_all();
      break;
    }
  }
  // Not pending: it completed already (and waits to be reaped) or never was.
  umockdev_ioctl_client_complete(client, withdrawn ? 0 : -1, withdrawn ? 0 : EINVAL);
  if (withdrawn) {
    std::lock_guard device(deviceMutex_);
    // The device is told after the client has its answer, outside mutex_.
    device_->transferWithdrawn(*withdrawn, usb::TransferStatus::Cancelled);
  }
}

void UsbfsDevice::Core::reap(UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
  std::unique_lock lock(mutex_);
  // Only this client's URBs count; other clients' URBs wait for their own reaps.
  auto mine = [&] {
    return std::find_if(done_.begin(), done_.end(), [&](const Urb& u) { return u.client == client; });
  };
  // libusb polls the node for writing, which an emulated node always is, so it asks again at
  // once: an empty answer waits a little for one, or its event thread spins.
  reapable_.wait_for(lock, 1ms, [&] { return mine() != done_.end(); });
  auto it = mine();
  if (it == done_.end()) {
    const bool gone = gone_;
    lock.unlock();
    // Nothing ready within 1 ms gives EAGAIN, or ENODEV after disconnect; REAPURB and
    // REAPURBNDELAY behave the same.
    return umockdev_ioctl_client_complete(client, -1, gone ? ENODEV : EAGAIN);
  }
  Urb u = *it;
  done_.erase(it);
  lock.unlock();
  auto* urb = reinterpret_cast<usbdevfs_urb*>(u.urb->data);
  // Status and length go into the resolved copy of the client's URB.
  urb->status = u.status;
  urb->actual_length = u.actual;
  // The argument points at the caller's pointer variable, which is set to the reaped URB.
  UMockdevIoctlData* slot = umockdev_ioctl_data_resolve(arg, 0, sizeof(void*), nullptr);
  if (slot) {
    umockdev_ioctl_data_set_ptr(slot, 0, u.urb);
    umockdev_ioctl_client_complete(client, 0, 0);
    g_object_unref(slot);
  } else {
    umockdev_ioctl_client_complete(client, -1, EFAULT);
  }
  // The URB's references are dropped once it has been handed back.
  release(u);
}

// The client closed the node: its pending and done URBs are dropped, and each one that has a
// transfer is withdrawn from the device as cancelled.
void UsbfsDevice::Core::vanished(UMockdevIoctlClient* client) {
  std::vector<Urb> left;
  {
    std::lock_guard lock(mutex_);
    for (auto it = pending_.begin(); it != pending_.end();) {
      if (it->second.client == client) {
        it->second.xfer->active_ = false;
        left.push_back(it->second);
        it = pending_.erase(it);
      } else {
        ++it;
      }
    }
    for (auto it = done_.begin(); it != done_.end();) {
      if (it->client == client) {
        left.push_back(*it);
        it = done_.erase(it);
      } else {
        ++it;
      }
    }
  }
  {
    std::lock_guard device(deviceMutex_);
    for (auto& u : left)
      if (u.xfer) device_->transferWithdrawn(*u.xfer, usb::TransferStatus::Cancelled);
  }
  for (auto& u : left) release(u);
}

int UsbfsDevice::Core::control(std::uint8_t* setupAndData, int length, int* actual) {
  *actual = 0;
  // Shorter than the 8-byte setup packet: -EINVAL.
  if (length < 8) return -EINVAL;
  usb::ControlSetup setup{setupAndData[0], setupAndData[1],
                          static_cast<std::uint16_t>(setupAndData[2] | (setupAndData[3] << 8)),
                          static_cast<std::uint16_t>(setupAndData[4] | (setupAndData[5] << 8))};
  const std::uint32_t wLength = static_cast<std::uint32_t>(setupAndData[6] | (setupAndData[7] << 8));
  // The data stage is what fits both wLength and the buffer after the setup packet: a 263-byte
  // buffer with wLength 18 gives 18.
  const std::uint32_t room = std::min<std::uint32_t>(wLength, static_cast<std::uint32_t>(length - 8));
  const bool in = (setup.requestType & 0x80) != 0;
  // Copies at most room bytes after the setup packet and reports that count.
  auto answer = [&](const std::vector<std::uint8_t>& data) {
    std::uint32_t n = std::min<std::uint32_t>(room, static_cast<std::uint32_t>(data.size()));
    if (n) std::memcpy(setupAndData + 8, data.data(), n);
    *actual = static_cast<int>(n);
    return 0;
  };
  const std::uint8_t kind = setup.requestType & usb::kRequestTypeKindBits;
  if (kind == 0) { // standard
    // Among standard requests only a GET_DESCRIPTOR reading from the device is answered with data:
    // the high byte of wValue is the descriptor type and the low byte the index.
    if (setup.requestType == 0x80 && setup.request == 6) {
      const int type = setup.value >> 8, index = setup.value & 0xFF;
      if (type == 1) return answer(deviceDescriptor(descriptor_));
      if (type == 2 && index == 0) return answer(configurationDescriptor(configuration_));
      if (type == 3) {
        // String index 0 lists one language; indices 1 to 3 map to manufacturer, product and
        // serial, and any other index stalls.
        if (index == 0) return answer({4, 3, 0x09, 0x04});
        const std::string* texts[] = {&descriptor_.manufacturer, &descriptor_.product, &descriptor_.serialNumber};
        if (index <= 3) return answer(stringDescriptor(*texts[index - 1]));
      }
      return -EPIPE;
    }
    // Any other standard request succeeds with no data.
    return in ? answer({}) : 0;
  }
  // Class and other non-vendor requests stall.
  if (kind != usb::kRequestTypeKindVendor) return -EPIPE;
  std::vector<std::uint8_t> out;
  if (!in) out.assign(setupAndData + 8, setupAndData + 8 + room);
  usb::ControlAnswer a;
  {
    std::lock_guard device(deviceMutex_);
    // An IN request may take up to room bytes of answer; an OUT request passes room bytes of the
    // data stage.
    a = device_->controlRequest(setup, out, in ? room : 0);
  }
  // A stall becomes -EPIPE and any other failure -EPROTO; a completed OUT request reports the
  // whole data stage as moved.
  if (a.status == usb::TransferStatus::Stall) return -EPIPE;
  if (a.status != usb::TransferStatus::Completed) return -EPROTO;
  if (in) return answer(a.data);
  *actual = static_cast<int>(room);
  return 0;
}

UsbfsDevice::UsbfsDevice(Testbed& testbed, std::shared_ptr<usb::SimulatedDevice> device, int bus, int port, int address)
    : testbed_(testbed), core_(std::make_shared<Core>(std::move(device), address)), bus_(bus), port_(port),
      address_(address), devNode_("/dev/bus/usb/" + dec3(bus) + "/" + dec3(address)) {}

UsbfsDevice::~UsbfsDevice() {
  disconnect();
}

bool UsbfsDevice::plug(bool announce) {
  // A second plug does nothing.
  if (plugged_) return true;
  // The handler lives as long as the testbed holds it, and keeps the device's state with it: a
  // program may still hold the node after the device went.
  UMockdevIoctlBase* handler = umockdev_ioctl_base_new();
  // Each signal connection owns its own shared_ptr<Core>, and this closure deletes it when the
  // connection goes.
  auto closure = [](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<Core>*>(data); };
  g_signal_connect_data(handler, "handle-ioctl", G_CALLBACK(&Core::onIoctl), new std::shared_ptr<Core>(core_), closure,
                        GConnectFlags(0));
  g_signal_connect_data(handler, "client-vanished", G_CALLBACK(&Core::onVanished), new std::shared_ptr<Core>(core_),
                        closure, GConnectFlags(0));
  const bool attached = testbed_.attachIoctl(devNode_, handler);
  // Drops this function's reference; from here on the testbed holds the handler.
  g_object_unref(handler);
  if (!attached) return false;

  const auto& d = core_->descriptor();
  const std::string name = std::to_string(bus_) + "-" + std::to_string(port_);
  sysPath_ = testbed_.addDevice("usb", name, "",
                                {{"dev", "189:" + std::to_string((bus_ - 1) * 128 + address_ - 1)}, // usb_device
                                 {"busnum", std::to_string(bus_)},
                                 {"devnum", std::to_string(address_)},
                                 {"speed", "480"},
                                 {"idVendor", hex4(d.vendorId)},
                                 {"idProduct", hex4(d.productId)},
                                 {"bcdDevice", hex4(d.bcdDevice)},
                                 {"bConfigurationValue", std::to_string(core_->configuration().configurationValue)},
                                 {"bNumConfigurations", "1"},
                                 {"manufacturer", d.manufacturer},
                                 {"product", d.product},
                                 {"serial", d.serialNumber}},
                                {{"DEVNAME", devNode_},
                                 {"DEVTYPE", "usb_device"},
                                 {"BUSNUM", dec3(bus_)},
                                 {"DEVNUM", dec3(address_)},
                                 {"PRODUCT", hex4(d.vendorId) + "/" + hex4(d.productId) + "/" + hex4(d.bcdDevice)}},
                                announce);
  // Fails when the device or its node cannot be made; plugged_ then stays false.
  if (sysPath_.empty() || !testbed_.createNode(devNode_)) return false;
  // The descriptors attribute holds the device descriptor followed by the full configuration
  // descriptor.
  auto raw = deviceDescriptor(d);
  auto config = configurationDescriptor(core_->configuration());
  raw.insert(raw.end(), config.begin(), config.end());
  testbed_.setBinaryAttribute(sysPath_, "descriptors", raw);
  plugged_ = true;
  // Remembered so that unplug() sends a "remove" only for a device whose "add" was announced.
  announce_ = announce;
  return true;
}

void UsbfsDevice::disconnect() {
  // Ends the device's URBs but leaves its sysfs entry and node in place, as the destructor does
  // too.
  core_->disconnect();
}

void UsbfsDevice::unplug() {
  // Disconnects first, so pending URBs end with -ESHUTDOWN before the node disappears; the sysfs
  // entry and node are removed only when the device was plugged.
  disconnect();
  if (!plugged_) return;
  plugged_ = false;
  // The uevent first: libusb's hot-plug hears of a removal only through it.
  if (announce_) testbed_.uevent(sysPath_, "remove");
  testbed_.removeDevice(sysPath_);
  testbed_.removeNode(devNode_);
}

} // namespace quenbar::sim::umockdev
