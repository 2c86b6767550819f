// The driver object, its device nodes and the device objects a host serves.
#include "driver/tmxusb/tmx_driver.h"

#include <map>
#include <new>

#include "driver/tmxusb/usb_device_target.h"
#include "platform/kernel/nt_status.h"

namespace quenbar::tmxusb {

using namespace kernel;

namespace {

// The served face of one CTmx: each request holds the device's removal gate until it completes.
class TmxDeviceObject final : public DeviceObject {
public:
  // The CTmx is shared with the TmxPnpDevice that owns this object, so whichever goes last keeps
  // it alive.
  explicit TmxDeviceObject(std::shared_ptr<CTmx> tmx) : tmx_(std::move(tmx)) {}
  const std::string& name() const override { return tmx_->name(); }
  // New handles are refused once removal has begun; handles already open then get
  // kStatusDeviceNotConnected from ioControl or dispatch.
  NtStatus create(FileId) override { return tmx_->removed() ? kStatusDeviceNotConnected : kStatusSuccess; }

  // Each request takes the removal lock and releases it only in its completion, after the host has
  // its answer, so CTmx::remove's waitDrained cannot return while a request is unanswered. If
  // removal has begun, acquire fails and the request ends at once.
  void ioControl(IoControlRequest request, IoControlCompletion done) override {
    if (!tmx_->removeLock().acquire()) {
      done(kStatusDeviceNotConnected, {});
      return;
    }
    const std::uint64_t id = request.id;
    const FileId file = request.file;
    auto irp = Irp::deviceControl(file, request.code, request.input, request.outputSize,
                                  [this, done = std::move(done), tmx = tmx_, id](Irp& completed) {
                                    {
                                      std::lock_guard lock(mutex_);
                                      // The entry is erased before the host is told, so cancel
                                      // cannot find a request that has already completed.
                                      pending_.erase(id);
                                    }
                                    done(completed.status, completed.output());
                                    tmx->removeLock().release();
                                  });
    irp->hostId = id;
    {
      std::lock_guard lock(mutex_);
      // Stored as a weak_ptr, so the map never keeps an Irp alive; the entry goes in before
      // dispatch because dispatch may complete the Irp synchronously, and the lock is dropped
      // first because that completion takes mutex_ again.
      pending_[id] = irp;
    }
    tmx_->TmxDriverDispatch(irp);
  }

  // A cancel is honoured only for a request still pending and sent through the same handle;
  // irp->cancel runs outside the lock because its completion takes mutex_.
  void cancel(FileId file, std::uint64_t requestId) override {
    std::shared_ptr<Irp> irp;
    {
      std::lock_guard lock(mutex_);
      auto it = pending_.find(requestId);
      if (it != pending_.end() && it->second.lock() && it->second.lock()->file == file) irp = it->second.lock();
    }
    if (irp) irp->cancel();
  }

  void cleanup(FileId file) override { tmx_->TmxCleanup(file); }
  void close(FileId) override {}

private:
  std::shared_ptr<CTmx> tmx_;
  std::mutex mutex_;
  std::map<std::uint64_t, std::weak_ptr<Irp>> pending_;
};

class TmxPnpDevice final : public PnpDevice {
public:
  TmxPnpDevice(TmxDriver& driver, unsigned n, std::shared_ptr<CTmx> tmx)
      : driver_(driver), n_(n), tmx_(tmx), object_(std::make_shared<TmxDeviceObject>(std::move(tmx))) {}
  // The removed_ flag makes this call a no-op when the host has already removed the node.
  ~TmxPnpDevice() override { remove(); }

  NtStatus start() override { return kStatusSuccess; }
  // The name is released only after CTmx::remove has drained every request and the stream, so a
  // new device cannot take the number while the old one still runs.
  void remove() override {
    std::lock_guard lock(mutex_);
    if (removed_) return;
    removed_ = true;
    tmx_->remove();
    driver_.releaseName(n_);
  }
  std::vector<std::shared_ptr<DeviceObject>> deviceObjects() const override { return {object_}; }

private:
  TmxDriver& driver_;
  const unsigned n_;
  std::shared_ptr<CTmx> tmx_;
  std::shared_ptr<DeviceObject> object_;
  std::mutex mutex_;
  bool removed_ = false;
};

} // namespace

// Without a host clock the driver makes its own RealClock and owns it; clock_ points at whichever
// is in use.
TmxDriver::TmxDriver(const DriverHost& host) : host_(host), clock_(host.clock) {
  if (!clock_) {
    ownClock_ = std::make_unique<RealClock>();
    clock_ = ownClock_.get();
  }
}

TmxDriver::~TmxDriver() = default;

// Exactly three pipes: IN, then OUT, then IN, each bulk or interrupt; any other count, order or
// type fails.
bool TmxPipesFit(const usb::Configuration& configuration) {
  const auto& p = configuration.pipes;
  auto transfers = [](const usb::PipeInfo& pipe) {
    return pipe.type == usb::EndpointType::Bulk || pipe.type == usb::EndpointType::Interrupt;
  };
  return p.size() == 3 && p[0].isIn() && !p[1].isIn() && p[2].isIn() && transfers(p[0]) && transfers(p[1]) &&
         transfers(p[2]);
}

std::shared_ptr<PnpDevice> TmxDriver::addDevice(std::shared_ptr<usb::UsbDevice> device) {
  if (!device) return nullptr;
  // A device with other pipes is not the recorder the protocol was written for: driving it would
  // send commands down whatever its second endpoint is.
  if (!TmxPipesFit(device->configuration())) {
    EventLog(host_.log).write("TMX:TmxAddDevice " + device->location() +
                              " has not the data IN, command OUT and status IN pipes of a recorder: not driven");
    return nullptr;
  }
  return TmxAddDevice(std::make_shared<UsbDeviceTarget>(std::move(device)));
}

std::shared_ptr<PnpDevice> TmxDriver::TmxAddDevice(std::shared_ptr<UsbTarget> usb) {
  EventLog log(host_.log);
  // Numbers are tried from 0 upward, so a new device takes the lowest free one.
  for (unsigned n = 0; n < kMaxDevices; ++n) {
    {
      std::lock_guard lock(mutex_);
      if (used_[n]) continue; // the name exists: another recorder holds it
      // Another instance of the driver (a second host) serves the name.
      if (host_.nameTaken && host_.nameTaken("TMX" + std::to_string(n))) continue;
      // The number is marked used under the lock before construction, so two devices added at once
      // cannot take the same name.
      used_[n] = true;
    }
    // If CTmx or the node throws while being built, the number is released and the next one is
    // tried.
    try {
      auto tmx = std::make_shared<CTmx>("TMX" + std::to_string(n), usb, *clock_, log);
      return std::make_shared<TmxPnpDevice>(*this, n, std::move(tmx));
    } catch (...) {
      // Construction failed: the half-built object is gone; the next name is tried.
      releaseName(n);
    }
  }
  // Reached when all 128 numbers are in use or taken elsewhere, or when every construction failed.
  log.write("TMX:TmxAddDevice no device object could be created");
  return nullptr;
}

void TmxDriver::releaseName(unsigned n) {
  std::lock_guard lock(mutex_);
  if (n < kMaxDevices) used_[n] = false;
}

std::uint32_t DriverEntry(const DriverHost& host, std::unique_ptr<TmxDriver>* driver) {
  // With nothrow new a failed allocation leaves the pointer null, which is answered with
  // kStatusNoMemory instead of an exception.
  driver->reset(new (std::nothrow) TmxDriver(host));
  return *driver ? kStatusSuccess : kStatusNoMemory;
}

} // namespace quenbar::tmxusb
