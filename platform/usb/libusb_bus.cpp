// The libusb-1.0 backend of the USB bus: one UsbDevice per opened device handle, asynchronous
// transfers with libusb's own time-outs, abort as cancel of every transfer of the pipe, reset as
// abort plus clear-halt, and hot-plug (or polling) for the listed ids.
#include "platform/usb/libusb_bus.h"

#include <libusb.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

namespace quenbar::usb {
namespace {

// libusb's transfer statuses map one to one. LIBUSB_TRANSFER_ERROR, and any value not listed, ends
// as TransferStatus::Error.
TransferStatus statusOf(libusb_transfer_status s) {
  switch (s) {
  case LIBUSB_TRANSFER_COMPLETED: return TransferStatus::Completed;
  case LIBUSB_TRANSFER_TIMED_OUT: return TransferStatus::TimedOut;
  case LIBUSB_TRANSFER_CANCELLED: return TransferStatus::Cancelled;
  case LIBUSB_TRANSFER_STALL: return TransferStatus::Stall;
  case LIBUSB_TRANSFER_NO_DEVICE: return TransferStatus::NoDevice;
  case LIBUSB_TRANSFER_OVERFLOW: return TransferStatus::Overflow;
  case LIBUSB_TRANSFER_ERROR: break;
  }
  return TransferStatus::Error;
}

// LIBUSB_SUCCESS maps to Success, so any libusb return value can be passed straight through. Codes
// without a UsbError of their own become Other.
UsbError errorOf(int e) {
  switch (e) {
  case LIBUSB_SUCCESS: return UsbError::Success;
  case LIBUSB_ERROR_IO: return UsbError::Io;
  case LIBUSB_ERROR_INVALID_PARAM: return UsbError::InvalidParam;
  case LIBUSB_ERROR_ACCESS: return UsbError::Access;
  case LIBUSB_ERROR_NO_DEVICE: return UsbError::NoDevice;
  case LIBUSB_ERROR_NOT_FOUND: return UsbError::NotFound;
  case LIBUSB_ERROR_BUSY: return UsbError::Busy;
  case LIBUSB_ERROR_TIMEOUT: return UsbError::Timeout;
  case LIBUSB_ERROR_OVERFLOW: return UsbError::Overflow;
  case LIBUSB_ERROR_PIPE: return UsbError::Pipe;
  case LIBUSB_ERROR_NO_MEM: return UsbError::NoMem;
  case LIBUSB_ERROR_NOT_SUPPORTED: return UsbError::NotSupported;
  default: return UsbError::Other;
  }
}

// Index 0 means the device has no such string, so no request is sent. A failed or empty read also
// gives "". The returned count is used as the length, so the buffer is not expected to end in NUL.
std::string stringDescriptor(libusb_device_handle* h, std::uint8_t index) {
  if (index == 0) return {};
  unsigned char text[256];
  int n = libusb_get_string_descriptor_ascii(h, index, text, sizeof text);
  return n > 0 ? std::string(reinterpret_cast<char*>(text), static_cast<std::size_t>(n)) : std::string();
}

// One libusb context and the thread that runs its events, shared by the bus and by every device
// opened in it: the last of them to let go ends the thread and exits the context, so no device
// handle is ever closed on a context that has gone.
class Context {
public:
  // The libusb context lives in a Loop shared by the Context and the event thread's lambda, so the
  // thread can still use it after a detached Context is gone. Each pass handles events for at most
  // 200 ms, which bounds how long the thread takes to notice that running is false.
  static std::shared_ptr<Context> create(std::string* why) {
    auto c = std::shared_ptr<Context>(new Context());
    if (int e = libusb_init(&c->loop_->ctx); e != 0) {
      // Clearing ctx makes the destructor of the discarded Context return at once. It then neither
      // stops a thread that was never started nor exits a context that was never made.
      c->loop_->ctx = nullptr;
      *why = libusb_error_name(e);
      return nullptr;
    }
    c->events_ = std::thread([loop = c->loop_] {
      while (loop->running) {
        timeval tv{0, 200'000};
        libusb_handle_events_timeout_completed(loop->ctx, &tv, nullptr);
      }
      if (loop->exitOnThread) libusb_exit(loop->ctx);
    });
    // Recorded so that devices and the destructor can tell when they are running inside a libusb
    // callback.
    c->eventThread_ = c->events_.get_id();
    return c;
  }
  ~Context() {
    if (!loop_->ctx) return;
    loop_->running = false;
    if (std::this_thread::get_id() == eventThread_) {
      // The last holder let go in a completion callback: the event thread exits the context once
      // it has left libusb.
      loop_->exitOnThread = true;
      events_.detach();
      return;
    }
    // Wakes the event thread out of its 200 ms wait at once. The context may only be exited after
    // the join, once the thread has left libusb.
    libusb_interrupt_event_handler(loop_->ctx);
    events_.join();
    libusb_exit(loop_->ctx);
  }
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  libusb_context* get() const { return loop_->ctx; }
  // Returns the address of the field, not a copy. Devices keep this pointer, and it stays valid
  // because each device holds the Context through a shared_ptr.
  const std::thread::id* eventThread() const { return &eventThread_; }

private:
  // The flags are atomic because the destructor writes them while the event thread reads them.
  struct Loop {
    libusb_context* ctx = nullptr;
    std::atomic<bool> running{true};
    std::atomic<bool> exitOnThread{false};
  };
  Context() = default;
  std::shared_ptr<Loop> loop_ = std::make_shared<Loop>();
  std::thread events_;
  std::thread::id eventThread_;
};

class LibusbDevice;

// What one submitted transfer needs in libusb's callback.
struct InFlight {
  // The device whose maps and counters `completed` updates through this pointer.
  LibusbDevice* device = nullptr;
  TransferPtr transfer;
  libusb_transfer* raw = nullptr;
  std::vector<std::uint8_t> control; // setup stage plus data of a control transfer
  std::size_t pipeKey = 0;           // pipe index, or kControlKey
};
// SIZE_MAX can never be a pipe index, so control transfers get their own count in pending_ without
// sharing one with pipe 0.
constexpr std::size_t kControlKey = SIZE_MAX;

class LibusbDevice final : public UsbDevice {
public:
  // eventThread_ points into the Context. context_ is declared first, so it is initialised before
  // eventThread_ reads it.
  LibusbDevice(std::shared_ptr<Context> context, libusb_device_handle* handle)
      : context_(std::move(context)), handle_(handle), eventThread_(context_->eventThread()) {
    libusb_device* dev = libusb_get_device(handle_);
    key_ = {libusb_get_bus_number(dev), libusb_get_device_address(dev)};
  }

  // The order matters. Marking the device disconnected makes new submits fail with NoDevice.
  // Outstanding transfers are then cancelled and waited for. Only after that is the interface
  // released and the handle closed.
  ~LibusbDevice() override {
    disconnect();
    abortAll();
    if (claimed_) libusb_release_interface(handle_, configuration_.interfaceNumber);
    libusb_close(handle_);
  }

  // Reads the descriptors and claims interface 0; false (with a reason) when the device is unusable.
  bool open(std::string* why) {
    libusb_device* dev = libusb_get_device(handle_);
    libusb_device_descriptor dd{};
    // Each failure sets *why and returns false through a comma expression.
    if (libusb_get_device_descriptor(dev, &dd) != 0) return *why = "no device descriptor", false;
    descriptor_.vendorId = dd.idVendor;
    descriptor_.productId = dd.idProduct;
    descriptor_.bcdDevice = dd.bcdDevice;
    descriptor_.deviceClass = dd.bDeviceClass;
    descriptor_.manufacturer = stringDescriptor(handle_, dd.iManufacturer);
    descriptor_.product = stringDescriptor(handle_, dd.iProduct);
    descriptor_.serialNumber = stringDescriptor(handle_, dd.iSerialNumber);
    libusb_config_descriptor* config = nullptr;
    if (libusb_get_active_config_descriptor(dev, &config) != 0 || !config) return *why = "no configuration", false;
    // Only interface 0 and its first alternate setting are used. Their endpoints become the pipes
    // in descriptor order, so a pipe index is a position in that endpoint list.
    bool ok = config->bNumInterfaces > 0 && config->interface[0].num_altsetting > 0;
    if (ok) {
      const libusb_interface_descriptor& alt = config->interface[0].altsetting[0];
      configuration_.configurationValue = config->bConfigurationValue;
      configuration_.interfaceNumber = alt.bInterfaceNumber;
      configuration_.alternateSetting = alt.bAlternateSetting;
      for (int i = 0; i < alt.bNumEndpoints; ++i) {
        const libusb_endpoint_descriptor& ep = alt.endpoint[i];
        // bmAttributes & 3 is the transfer type field. wMaxPacketSize & 0x7FF drops the
        // extra-transaction bits above bit 10: for example, 0x1400 gives 0x400.
        configuration_.pipes.push_back({ep.bEndpointAddress, static_cast<EndpointType>(ep.bmAttributes & 3),
                                        static_cast<std::uint16_t>(ep.wMaxPacketSize & 0x7FF), ep.bInterval});
      }
    }
    // The descriptor is freed before the check so that both paths release it. The copied fields do
    // not point into it.
    libusb_free_config_descriptor(config);
    if (!ok) return *why = "no interface 0", false;
    // Lets libusb detach a kernel driver bound to the interface while it is claimed, and reattach
    // it on release, where the platform supports that.
    libusb_set_auto_detach_kernel_driver(handle_, 1);
    if (int e = libusb_claim_interface(handle_, configuration_.interfaceNumber); e != 0)
      return *why = std::string("cannot claim interface: ") + libusb_error_name(e), false;
    // Set only after a successful claim, so the destructor releases only an interface that was
    // actually claimed.
    claimed_ = true;
    std::uint8_t bus = libusb_get_bus_number(dev);
    std::uint8_t ports[8];
    // Port numbers run from the root down: bus 1 with ports 2 then 4 gives "usb:1-2.4". A negative
    // depth leaves just "usb:1".
    int depth = libusb_get_port_numbers(dev, ports, sizeof ports);
    location_ = "usb:" + std::to_string(bus);
    for (int i = 0; i < depth; ++i) location_ += (i == 0 ? "-" : ".") + std::to_string(ports[i]);
    return true;
  }

  libusb_device* rawDevice() const { return libusb_get_device(handle_); }
  // Bus number and address: who the device is across contexts (an address is not reused at once).
  std::pair<int, int> key() const { return key_; }
  void disconnect() { connected_ = false; }

  const DeviceDescriptor& descriptor() const override { return descriptor_; }
  const Configuration& configuration() const override { return configuration_; }
  std::string location() const override { return location_; }
  bool connected() const override { return connected_; }

  UsbError submit(TransferPtr t) override {
    if (!t) return UsbError::InvalidParam;
    if (!connected_) return UsbError::NoDevice;
    // The InFlight stays in a unique_ptr until libusb accepts the transfer, so every early return
    // frees it. After that it belongs to inFlight_ and is deleted in `completed`.
    auto f = std::make_unique<InFlight>();
    f->device = this;
    f->transfer = t;
    f->raw = libusb_alloc_transfer(0);
    if (!f->raw) return UsbError::NoMem;
    // A negative timeout is clamped to 0, which libusb treats as no time-out at all; for example,
    // -5 ms gives 0.
    auto timeout = static_cast<unsigned>(std::max<std::int64_t>(0, t->timeout.count()));
    if (t->control) {
      // The length must fit the 16-bit wLength field, so 65536 is refused.
      if (t->length > 0xFFFF) return release(f), UsbError::InvalidParam;
      f->pipeKey = kControlKey;
      f->control.assign(LIBUSB_CONTROL_SETUP_SIZE + t->length, 0);
      libusb_fill_control_setup(f->control.data(), t->setup.requestType, t->setup.request, t->setup.value,
                                t->setup.index, static_cast<std::uint16_t>(t->length));
      // Bit 7 of the request type, when clear, means host-to-device. Only that data is copied
      // behind the 8-byte setup stage now; device-to-host data is copied out in `completed`.
      bool out = (t->setup.requestType & 0x80) == 0;
      if (out && t->length) std::memcpy(f->control.data() + LIBUSB_CONTROL_SETUP_SIZE, t->buffer, t->length);
      libusb_fill_control_transfer(f->raw, handle_, f->control.data(), &LibusbDevice::completed, f.get(), timeout);
    } else {
      if (t->pipe >= configuration_.pipes.size()) return release(f), UsbError::InvalidParam;
      const PipeInfo& p = configuration_.pipes[t->pipe];
      f->pipeKey = t->pipe;
      if (p.type == EndpointType::Interrupt)
        libusb_fill_interrupt_transfer(f->raw, handle_, p.endpointAddress, t->buffer, static_cast<int>(t->length),
                                       &LibusbDevice::completed, f.get(), timeout);
      else if (p.type == EndpointType::Bulk)
        libusb_fill_bulk_transfer(f->raw, handle_, p.endpointAddress, t->buffer, static_cast<int>(t->length),
                                  &LibusbDevice::completed, f.get(), timeout);
      else
        return release(f), UsbError::NotSupported;
    }
    // Submission and the map insert happen under one lock. `completed` erases the entry under the
    // same lock, so it cannot reach that step before the entry exists.
    std::lock_guard lock(mutex_);
    int e = libusb_submit_transfer(f->raw);
    if (e != 0) {
      release(f);
      // A vanished device is recorded at once, so later submits fail without calling libusb.
      if (e == LIBUSB_ERROR_NO_DEVICE) connected_ = false;
      return errorOf(e);
    }
    // Counts each pipe, or kControlKey, from submission until the user callback has returned.
    // abortPipe and abortAll wait for this count to reach zero.
    ++pending_[f->pipeKey];
    InFlight* raw = f.release();
    inFlight_[raw->transfer.get()] = raw;
    return UsbError::Success;
  }

  // Only asks for cancellation. The transfer ends later in `completed` as Cancelled, or NoDevice
  // if the device has gone. A transfer that has already finished is no longer in the map and gives
  // NotFound.
  UsbError cancel(const TransferPtr& t) override {
    std::lock_guard lock(mutex_);
    auto it = inFlight_.find(t.get());
    if (it == inFlight_.end()) return UsbError::NotFound;
    return errorOf(libusb_cancel_transfer(it->second->raw));
  }

  UsbError abortPipe(std::size_t pipe) override {
    if (pipe >= configuration_.pipes.size()) return UsbError::InvalidParam;
    // Waiting inside a completion callback would block the very thread that delivers the
    // cancellations, so the call is refused with Busy.
    if (onEventThread()) return UsbError::Busy;
    std::unique_lock lock(mutex_);
    for (auto& [key, f] : inFlight_)
      if (f->pipeKey == pipe) libusb_cancel_transfer(f->raw);
    // The wait releases the lock, so completions can take it and decrement pending_. The wait ends
    // when this pipe's count reaches zero.
    idle_.wait(lock, [&] { return pending_[pipe] == 0; });
    return UsbError::Success;
  }

  UsbError resetPipe(std::size_t pipe) override {
    if (auto e = abortPipe(pipe); e != UsbError::Success) return e;
    // abortPipe succeeds even after the device has left, so the connection is checked before the
    // clear-halt request is sent.
    if (!connected_) return UsbError::NoDevice;
    return errorOf(libusb_clear_halt(handle_, configuration_.pipes[pipe].endpointAddress));
  }

private:
  // Frees the libusb transfer and the InFlight of a transfer that was never submitted.
  static void release(std::unique_ptr<InFlight>& f) {
    libusb_free_transfer(f->raw);
    f.reset();
  }

  bool onEventThread() const { return *eventThread_ == std::this_thread::get_id(); }

  void abortAll() {
    if (onEventThread()) return; // cannot wait for our own callbacks
    std::unique_lock lock(mutex_);
    for (auto& [key, f] : inFlight_) libusb_cancel_transfer(f->raw);
    idle_.wait(lock, [&] {
      // Waits for the map to empty and for every counter to reach zero. A transfer leaves
      // inFlight_ before its user callback runs, so the map alone is not enough.
      return inFlight_.empty() && std::all_of(pending_.begin(), pending_.end(), [](auto& p) { return p.second == 0; });
    });
  }

  // libusb runs this on the event thread once per submitted transfer. It sets status and length,
  // erases the map entry, and frees libusb's transfer and the InFlight. It then runs the user
  // callback without the lock, and only after that decrements pending_ and wakes waiters.
  static void LIBUSB_CALL completed(libusb_transfer* raw) {
    auto* f = static_cast<InFlight*>(raw->user_data);
    LibusbDevice* self = f->device;
    TransferPtr t = f->transfer;
    t->status = statusOf(raw->status);
    if (t->status == TransferStatus::NoDevice) self->connected_ = false;
    // A cancel that lands after the device was marked gone is reported as NoDevice, so the owner
    // sees why the transfer ended.
    if (t->status == TransferStatus::Cancelled && !self->connected_) t->status = TransferStatus::NoDevice;
    if (t->control) {
      t->actualLength = static_cast<std::uint32_t>(std::max(0, raw->actual_length));
      // For a device-to-host control transfer, the data follows the 8-byte setup stage. At most
      // `length` bytes are copied, so an actual 12 with a length of 8 copies 8.
      if ((t->setup.requestType & 0x80) && t->actualLength && t->buffer)
        std::memcpy(t->buffer, f->control.data() + LIBUSB_CONTROL_SETUP_SIZE, std::min(t->actualLength, t->length));
    } else {
      t->actualLength = static_cast<std::uint32_t>(std::max(0, raw->actual_length));
    }
    std::size_t key = f->pipeKey;
    {
      std::lock_guard lock(self->mutex_);
      // Erased before the user callback, so the callback can submit the same Transfer again
      // without its old entry getting in the way.
      self->inFlight_.erase(t.get());
    }
    libusb_free_transfer(raw);
    delete f;
    // The callback may submit the transfer again; the pipe counts as busy until it has returned.
    if (t->callback) t->callback(*t);
    // The decrement happens under the lock and is followed by the notify, so a waiter rechecking
    // its condition sees the new count.
    std::lock_guard lock(self->mutex_);
    --self->pending_[key];
    self->idle_.notify_all();
  }

  const std::shared_ptr<Context> context_; // outlives the handle
  libusb_device_handle* handle_;
  // Points into the eventThread_ field of the Context held by context_.
  const std::thread::id* eventThread_;
  std::pair<int, int> key_;
  DeviceDescriptor descriptor_;
  Configuration configuration_;
  std::string location_;
  bool claimed_ = false;
  // Atomic because `completed` on the event thread, disconnect on the attach thread and callers of
  // submit all touch it.
  std::atomic<bool> connected_{true};
  std::mutex mutex_;
  std::condition_variable idle_;
  // Keyed by Transfer so that cancel can find the libusb transfer behind a TransferPtr. The
  // InFlight values are created in submit and deleted in `completed`.
  std::map<const Transfer*, InFlight*> inFlight_;
  // Entries are made on first use and never removed. The operator[] in abortPipe can add a zero
  // entry for a pipe that has never been used.
  std::map<std::size_t, int> pending_;
};

} // namespace

// Owns the attach thread. That thread takes hot-plug events from a queue or polls once a second,
// opens listed devices, and tells the listener of arrivals and removals under DeviceIds that are
// never reused.
class LibusbBus::Impl {
public:
  Impl(std::vector<UsbId> ids, Log log, std::filesystem::path udevControl)
      : ids_(std::move(ids)), log_(std::move(log)), udevControl_(std::move(udevControl)) {}

  bool start(Listener listener) {
    listener_ = std::move(listener);
    // An empty id list counts as success and starts no thread, so a later stop does nothing.
    if (ids_.empty()) {
      say("no USB ids configured: no real recorder is watched");
      return true;
    }
    std::string why;
    main_ = Context::create(&why);
    if (!main_) {
      say("libusb cannot start: " + why);
      return false;
    }
    // libusb hears of arrivals from the udev daemon; without one (a container, a minimal system)
    // its hot-plug stays silent and its device list never changes, so the bus polls instead.
    std::error_code ec;
    const bool udevd = std::filesystem::exists(udevControl_, ec);
    hotplug_ = libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG) != 0 && udevd;
    // LIBUSB_HOTPLUG_ENUMERATE also reports devices already plugged in as arrivals, so hot-plug
    // needs no first poll.
    if (hotplug_) {
      for (auto& id : ids_) {
        libusb_hotplug_callback_handle h = 0;
        // Each registration is filtered to one listed vendor and product. A failed registration is
        // logged, but start still succeeds.
        int e = libusb_hotplug_register_callback(
            main_->get(),
            static_cast<libusb_hotplug_event>(LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED | LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT),
            LIBUSB_HOTPLUG_ENUMERATE, id.vendorId, id.productId, LIBUSB_HOTPLUG_MATCH_ANY, &Impl::hotplugEvent, this,
            &h);
        if (e == 0)
          callbacks_.push_back(h);
        else
          say(std::string("hot-plug registration failed: ") + libusb_error_name(e));
      }
    } else {
      main_.reset(); // each poll looks through a context of its own
    }
    // Started last, once hotplug_ and main_ are settled, because the thread reads both without the
    // lock.
    attach_ = std::thread([this] { attachLoop(); });
    say(hotplug_ ? "watching USB by hot-plug"
        : udevd  ? "watching USB by polling"
                 : "no udev daemon: watching USB by polling");
    return true;
  }

  void stop() {
    // A bus whose thread never started, or that has already stopped, has nothing to undo. This
    // makes the destructor's stop harmless after an explicit stop.
    if (!attach_.joinable()) return;
    // Deregistering first stops new events from being queued. Events already in the queue are
    // unreferenced by the attach loop as it leaves.
    if (main_)
      for (auto h : callbacks_) libusb_hotplug_deregister_callback(main_->get(), h);
    callbacks_.clear();
    {
      std::lock_guard lock(mutex_);
      // Set under the lock, so the attach thread cannot check its condition and then miss this
      // wake.
      stopping_ = true;
      wake_.notify_all();
    }
    attach_.join();
    // Removal of what is still attached, while completions can still run. A device someone still
    // holds keeps its context (and the context's event thread) until it is let go.
    for (auto& [id, dev] : takeAll()) announceRemoval(id, dev);
    // Drops the bus's hold on the hot-plug context. If no device still holds that context, this
    // ends its event thread and exits it.
    main_.reset();
  }

  std::size_t deviceCount() {
    std::lock_guard lock(mutex_);
    return attached_.size();
  }

private:
  struct Event {
    bool arrived;
    libusb_device* device; // referenced
  };

  void say(const std::string& line) {
    if (log_) log_(line);
  }

  // Runs on the context's event thread, so it only queues the event for the attach thread. The
  // device is referenced here and unreferenced in handle, or when the loop ends.
  static int LIBUSB_CALL hotplugEvent(libusb_context*, libusb_device* device, libusb_hotplug_event event, void* self) {
    auto* impl = static_cast<Impl*>(self);
    std::lock_guard lock(impl->mutex_);
    impl->queue_.push_back({event == LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED, libusb_ref_device(device)});
    impl->wake_.notify_all();
    return 0; // stay registered
  }

  // A device whose descriptor cannot be read is treated as not listed.
  bool listed(libusb_device* device) {
    libusb_device_descriptor dd{};
    if (libusb_get_device_descriptor(device, &dd) != 0) return false;
    return std::find(ids_.begin(), ids_.end(), UsbId{dd.idVendor, dd.idProduct}) != ids_.end();
  }

  // Without hot-plug: a fresh context enumerates what is plugged in now; listed devices not yet
  // attached are opened in it (it lives on with them), attached ones no longer there are removed.
  void poll() {
    std::string why;
    // If the scan context or its device list cannot be had, this poll does nothing, and the next
    // one tries again a second later.
    auto scan = Context::create(&why);
    if (!scan) return;
    libusb_device** list = nullptr;
    ssize_t n = libusb_get_device_list(scan->get(), &list);
    if (n < 0) return;
    std::vector<libusb_device*> arrived;
    std::vector<std::pair<DeviceId, std::shared_ptr<LibusbDevice>>> gone;
    {
      std::lock_guard lock(mutex_);
      std::vector<std::pair<int, int>> present;
      for (ssize_t i = 0; i < n; ++i) {
        if (!listed(list[i])) continue;
        // Bus number and address match devices across polls. A device opened earlier lives in an
        // earlier poll's context, so its libusb_device differs from the entries in this list.
        std::pair<int, int> key{libusb_get_bus_number(list[i]), libusb_get_device_address(list[i])};
        present.push_back(key);
        // Arrivals are only collected here. They are opened after the lock is dropped, because
        // arrive takes the lock itself and calls the listener.
        if (std::none_of(attached_.begin(), attached_.end(), [&](auto& a) { return a.second->key() == key; }))
          arrived.push_back(libusb_ref_device(list[i]));
      }
      for (auto it = attached_.begin(); it != attached_.end();) {
        if (std::find(present.begin(), present.end(), it->second->key()) == present.end()) {
          // Taken out of attached_ under the lock but announced after it, so listener callbacks
          // run without the lock held.
          gone.emplace_back(*it);
          it = attached_.erase(it);
        } else {
          ++it;
        }
      }
    }
    // Unreferences the devices in the list. The ones in `arrived` keep the reference taken above
    // until arrive has finished with them.
    libusb_free_device_list(list, 1);
    for (auto& [id, dev] : gone) announceRemoval(id, dev);
    for (auto* d : arrived) {
      // Each device opened here keeps `scan` alive. A poll that opens nothing lets its context end
      // when `scan` goes out of scope.
      arrive(scan, d);
      libusb_unref_device(d);
    }
  }

  void attachLoop() {
    if (!hotplug_) poll(); // what is plugged in already
    for (;;) {
      Event e{};
      {
        std::unique_lock lock(mutex_);
        // Wakes for a queued event, for stop, or after one second. The timeout is what drives
        // polling when hot-plug is off.
        wake_.wait_for(lock, std::chrono::seconds(1), [&] { return stopping_ || !queue_.empty(); });
        if (stopping_) break;
        if (queue_.empty()) {
          lock.unlock();
          // With hot-plug on, a timeout with an empty queue just waits again.
          if (!hotplug_) poll();
          continue;
        }
        e = queue_.front();
        queue_.pop_front();
      }
      handle(e);
    }
    // Events still queued at stop are dropped, but the device references they hold are given back.
    std::lock_guard lock(mutex_);
    for (auto& e : queue_) libusb_unref_device(e.device);
    queue_.clear();
  }

  void handle(const Event& e) {
    if (e.arrived) {
      // Hot-plug arrivals are opened in the main context, which each device then holds.
      arrive(main_, e.device);
    } else {
      std::shared_ptr<LibusbDevice> gone;
      DeviceId id = 0;
      {
        std::lock_guard lock(mutex_);
        for (auto it = attached_.begin(); it != attached_.end(); ++it)
          if (it->second->rawDevice() == e.device) {
            id = it->first;
            gone = it->second;
            attached_.erase(it);
            break;
          }
      }
      // A departure for a device that was never attached, such as one that failed to open, finds
      // nothing and announces nothing.
      if (gone) announceRemoval(id, gone);
    }
    // Gives back the reference taken in hotplugEvent, whichever branch ran.
    libusb_unref_device(e.device);
  }

  void arrive(const std::shared_ptr<Context>& context, libusb_device* device) {
    libusb_device_handle* handle = nullptr;
    if (int e = libusb_open(device, &handle); e != 0) {
      say(std::string("cannot open a listed USB device: ") + libusb_error_name(e));
      return;
    }
    // The device holds `context` for as long as it lives, so its handle is closed before that
    // context exits.
    auto dev = std::make_shared<LibusbDevice>(context, handle);
    std::string why;
    if (!dev->open(&why)) {
      say("USB device not usable: " + why);
      return; // the destructor closes the handle
    }
    DeviceId id;
    {
      std::lock_guard lock(mutex_);
      // Ids start at 1 and only grow, so an id that has left is not handed to a later device.
      id = nextId_++;
      attached_[id] = dev;
    }
    say("USB device arrived at " + dev->location());
    // The listener runs on the attach thread without the bus lock held.
    if (listener_.arrived) listener_.arrived(id, dev);
  }

  void announceRemoval(DeviceId id, const std::shared_ptr<LibusbDevice>& dev) {
    // Marked disconnected before the listener hears of it, so submits made from the removal
    // callback fail with NoDevice.
    dev->disconnect();
    say("USB device left " + dev->location());
    if (listener_.removed) listener_.removed(id, dev);
  }

  std::map<DeviceId, std::shared_ptr<LibusbDevice>> takeAll() {
    std::lock_guard lock(mutex_);
    // Swaps the map out under the lock, so stop can announce the removals without holding it.
    return std::exchange(attached_, {});
  }

  std::vector<UsbId> ids_;
  Log log_;
  const std::filesystem::path udevControl_;
  Listener listener_;
  std::shared_ptr<Context> main_; // hot-plug only
  bool hotplug_ = false;
  std::vector<libusb_hotplug_callback_handle> callbacks_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Event> queue_;
  // Guarded by mutex_. Once it is set, the attach loop exits at its next wake.
  bool stopping_ = false;
  std::map<DeviceId, std::shared_ptr<LibusbDevice>> attached_;
  DeviceId nextId_ = 1;
  std::thread attach_;
};

LibusbBus::LibusbBus(std::vector<UsbId> ids, Log log, std::filesystem::path udevControl)
    : impl_(std::make_unique<Impl>(std::move(ids), std::move(log), std::move(udevControl))) {}
LibusbBus::~LibusbBus() {
  // Stops before impl_ is destroyed, so the attach thread, which uses the Impl, is joined while
  // the Impl still exists.
  stop();
}
bool LibusbBus::start(Listener listener) {
  return impl_->start(std::move(listener));
}
void LibusbBus::stop() {
  impl_->stop();
}
std::size_t LibusbBus::deviceCount() const {
  return impl_->deviceCount();
}

} // namespace quenbar::usb
