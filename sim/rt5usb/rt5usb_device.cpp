// The simulated vendor-class device and its host: see rt5usb_device.h.
#include "sim/rt5usb/rt5usb_device.h"

#include <algorithm>
#include <charconv>
#include <condition_variable>

#include "platform/kernel/sim_driver_module.h"
#include "proto/rt5usb.h"

namespace quenbar::sim {
using namespace proto;

namespace {

// Upper bound on either image's declared length: 16 << 20 is 16 MiB (16777216 bytes).
constexpr std::uint32_t kMaxImage = 16u << 20;

// Device results in the status reading (byte 1).
constexpr std::uint8_t kResultOk = 0;
// These non-zero results are set by the upload steps; a STATUS reading returns the latest one in
// byte 1.
constexpr std::uint8_t kResultBadGuard = 1;
constexpr std::uint8_t kResultOutOfOrder = 2;
constexpr std::uint8_t kResultBadLength = 3;
constexpr std::uint8_t kResultBadChunk = 4;

// Reads four bytes from at as a little-endian value; every caller checks the input's size first.
std::uint32_t le32(const std::vector<std::uint8_t>& v, std::size_t at) {
  return static_cast<std::uint32_t>(v[at]) | static_cast<std::uint32_t>(v[at + 1]) << 8 |
         static_cast<std::uint32_t>(v[at + 2]) << 16 | static_cast<std::uint32_t>(v[at + 3]) << 24;
}

} // namespace

Rt5usbDevice::Rt5usbDevice(std::string modelId) : modelId_(std::move(modelId)) {}

// Byte i is sector*31 + i*7, plus 0x5A for a physical sector, kept to its low 8 bits. For example,
// byte 0 of physical sector 7 is 217 + 90 = 307, stored as 51.
std::vector<std::uint8_t> Rt5usbDevice::sectorPattern(std::uint32_t sector, bool physical) {
  std::vector<std::uint8_t> s(physical ? kRt5usbPhysicalSectorSize : kRt5usbLogicalSectorSize);
  for (std::size_t i = 0; i < s.size(); ++i)
    s[i] = static_cast<std::uint8_t>(sector * 31 + i * 7 + (physical ? 0x5A : 0x00));
  return s;
}

// Each fault is stored under the lock and acts on the next request that reaches it.
void Rt5usbDevice::injectInvalidStatus(int count) {
  std::lock_guard lock(mutex_);
  invalidStatus_ = count;
}
void Rt5usbDevice::injectResult(std::uint8_t result) {
  std::lock_guard lock(mutex_);
  injectedResult_ = result;
}
void Rt5usbDevice::injectFailure(std::uint32_t code, device::NtStatus status) {
  std::lock_guard lock(mutex_);
  failures_[code] = status;
}
void Rt5usbDevice::injectShortRead() {
  std::lock_guard lock(mutex_);
  shortRead_ = true;
}
Rt5usbUpload Rt5usbDevice::upload() const {
  std::lock_guard lock(mutex_);
  return upload_;
}
std::vector<std::uint32_t> Rt5usbDevice::readSizes() const {
  std::lock_guard lock(mutex_);
  return readSizes_;
}
// Counts every request of code, including those failed by injection and those refused. A code
// never seen gives 0.
std::uint32_t Rt5usbDevice::requestCount(std::uint32_t code) const {
  std::lock_guard lock(mutex_);
  auto it = counts_.find(code);
  return it == counts_.end() ? 0 : it->second;
}
int Rt5usbDevice::resets() const {
  std::lock_guard lock(mutex_);
  return resets_;
}
void Rt5usbDevice::onReset(std::function<void()> hook) {
  std::lock_guard lock(mutex_);
  resetHook_ = std::move(hook);
}

device::NtStatus Rt5usbDevice::create(device::FileId) {
  return device::kStatusSuccess;
}

// An injected result replaces this one once and is then cleared (-1 means none). It therefore
// lands on the next operation that sets a result; STATUS and RESET set none.
void Rt5usbDevice::setResult(std::uint8_t result) {
  if (injectedResult_ >= 0) {
    result = static_cast<std::uint8_t>(injectedResult_);
    injectedResult_ = -1;
  }
  result_ = result;
}

// Under the lock, the request is counted and then either fails by a pending injected failure,
// which is consumed and leaves the device state untouched, or is handled. The reset hook is taken
// only on this device's first successful reset. done runs outside the lock and before the hook, so
// the caller has its answer before the host withdraws the device, and the hook is free to take the
// host's lock.
void Rt5usbDevice::ioControl(device::IoControlRequest request, device::IoControlCompletion done) {
  std::vector<std::uint8_t> out;
  std::function<void()> hook;
  device::NtStatus status;
  {
    std::lock_guard lock(mutex_);
    ++counts_[request.code];
    auto f = failures_.find(request.code);
    if (f != failures_.end()) {
      status = f->second;
      failures_.erase(f);
    } else {
      status = handle(request.code, request.input, request.outputSize, out);
      if (request.code == IOCTL_RT5USB_RESET && status == device::kStatusSuccess && resets_ == 1) {
        hook = resetHook_;
      }
    }
  }
  done(status, std::move(out));
  if (hook) hook();
}

device::NtStatus Rt5usbDevice::handle(std::uint32_t code, const std::vector<std::uint8_t>& in, std::uint32_t outSize,
                                      std::vector<std::uint8_t>& out) {
  // Takes chunk bytes for the image being sent: the declared length's worth, then only 0xFF padding.
  auto take = [&](std::vector<std::uint8_t>& image, std::uint32_t length) {
    // wanted is how many image bytes are still missing. Chunk bytes up to that count are image
    // data, and any bytes after them count as padding.
    std::size_t wanted = length - image.size();
    std::size_t real = std::min(wanted, in.size());
    image.insert(image.end(), in.begin(), in.begin() + static_cast<std::ptrdiff_t>(real));
    // The chunk is accepted only if every byte past the image data is 0xFF and the chunk added at
    // least one image byte. For example, with 512 of a 1000-byte image taken, a 512-byte chunk
    // adds 488 image bytes, and its last 24 bytes must be 0xFF.
    bool padded =
        std::all_of(in.begin() + static_cast<std::ptrdiff_t>(real), in.end(), [](std::uint8_t b) { return b == 0xFF; });
    // Padding is only allowed in the last chunk of an image.
    return padded && (real == in.size() || image.size() == length) && real > 0;
  };

  switch (code) {
  case IOCTL_RT5USB_OPEN:
    opened_ = true;
    setResult(kResultOk);
    return device::kStatusSuccess;
  case IOCTL_RT5USB_MODEL_ID:
    // The model id is queued for the next READ, zero-padded or cut to kRt5usbModelIdSize bytes.
    pendingRead_.assign(kRt5usbModelIdSize, 0);
    std::copy_n(modelId_.begin(), std::min<std::size_t>(modelId_.size(), kRt5usbModelIdSize), pendingRead_.begin());
    setResult(kResultOk);
    return device::kStatusSuccess;
  case IOCTL_RT5USB_GUARD:
    // A wrong input size fails the request itself, while a wrong value only sets kResultBadGuard.
    // Either way the upload stage goes back to 0.
    if (in.size() != 4) return device::kStatusInvalidParameter;
    guardOk_ = le32(in, 0) == kRt5usbGuard;
    stage_ = 0;
    setResult(guardOk_ ? kResultOk : kResultBadGuard);
    return device::kStatusSuccess;
  case IOCTL_RT5USB_IMAGE1_LENGTH: {
    if (in.size() != 4) return device::kStatusInvalidParameter;
    std::uint32_t length = le32(in, 0);
    // An accepted length starts a new upload, clearing the previous record, its chunk sizes
    // included.
    if (!guardOk_) {
      setResult(kResultOutOfOrder);
    } else if (length == 0 || length > kMaxImage) {
      setResult(kResultBadLength);
    } else {
      upload_ = {};
      upload_.length1 = length;
      stage_ = 1;
      setResult(kResultOk);
    }
    return device::kStatusSuccess;
  }
  case IOCTL_RT5USB_IMAGE2_HEADER: {
    // The input is eight bytes: a value, then image 2's length, both little-endian. It is accepted
    // only once image 1 is whole. A length of 0 marks the upload complete with no chunks for image
    // 2.
    if (in.size() != 8) return device::kStatusInvalidParameter;
    std::uint32_t length = le32(in, 4);
    if (stage_ != 1 || upload_.image1.size() != upload_.length1) {
      setResult(kResultOutOfOrder);
    } else if (length > kMaxImage) {
      setResult(kResultBadLength);
    } else {
      upload_.value = le32(in, 0);
      upload_.length2 = length;
      stage_ = 2;
      upload_.complete = length == 0;
      setResult(kResultOk);
    }
    return device::kStatusSuccess;
  }
  case IOCTL_RT5USB_WRITE_CHUNK: {
    // A chunk that passes the size checks has its size recorded even when its content is refused
    // below.
    if (in.empty() || in.size() % kRt5usbReadUnit != 0 || in.size() > kRt5usbChunkMax)
      return device::kStatusInvalidParameter;
    upload_.chunkSizes.push_back(static_cast<std::uint32_t>(in.size()));
    bool ok = false;
    // A chunk is taken only while the current stage's image is still short. A chunk at stage 0, or
    // after the image is whole, leaves ok false.
    if (stage_ == 1 && upload_.image1.size() < upload_.length1) ok = take(upload_.image1, upload_.length1);
    if (stage_ == 2 && upload_.image2.size() < upload_.length2) {
      ok = take(upload_.image2, upload_.length2);
      upload_.complete = ok && upload_.image2.size() == upload_.length2;
    }
    // Any refused chunk drops the stage to 0. guardOk_ stays set, so a new IMAGE1_LENGTH can
    // restart the upload.
    if (!ok) stage_ = 0;
    setResult(ok ? kResultOk : kResultBadChunk);
    return device::kStatusSuccess;
  }
  case IOCTL_RT5USB_STATUS: {
    if (outSize < kRt5usbStatusSize) return device::kStatusBufferTooSmall;
    out.assign(kRt5usbStatusSize, 0);
    // The first invalidStatus_ readings are marked not valid, one used up per reading.
    if (invalidStatus_ > 0) {
      --invalidStatus_;
      out[0] = 0x01; // not yet valid
    } else {
      out[0] = kRt5usbStatusValid;
    }
    // STATUS reports the result without changing it.
    out[1] = result_;
    return device::kStatusSuccess;
  }
  case IOCTL_RT5USB_READ: {
    // The output size must be a positive whole number of kRt5usbReadUnit bytes.
    if (outSize < kRt5usbReadUnit || outSize % kRt5usbReadUnit != 0) return device::kStatusInvalidParameter;
    readSizes_.push_back(outSize);
    out.assign(outSize, 0);
    // Pending data is copied and zero-filled to outSize, then cleared, so a second READ returns
    // only zeros.
    std::copy_n(pendingRead_.begin(), std::min<std::size_t>(pendingRead_.size(), outSize), out.begin());
    pendingRead_.clear();
    if (shortRead_) {
      shortRead_ = false;
      // An injected short read drops the last read unit from this answer only.
      out.resize(outSize - kRt5usbReadUnit);
    }
    setResult(kResultOk);
    return device::kStatusSuccess;
  }
  case IOCTL_RT5USB_PHYSICAL_SECTOR:
  case IOCTL_RT5USB_LOGICAL_SECTOR:
    if (in.size() != 4) return device::kStatusInvalidParameter;
    pendingRead_ = sectorPattern(le32(in, 0), code == IOCTL_RT5USB_PHYSICAL_SECTOR);
    setResult(kResultOk);
    return device::kStatusSuccess;
  case IOCTL_RT5USB_RESET:
    if (in.size() != 4) return device::kStatusInvalidParameter;
    // The count lets ioControl run the reset hook on the first reset only.
    ++resets_;
    return device::kStatusSuccess;
  default: return device::kStatusInvalidDeviceRequest;
  }
}

// Each key must be model, with 1 to kRt5usbModelIdSize characters, or socket, with "0" or "1". The
// callback returns false to refuse anything else.
bool parseRt5usbOptions(std::string_view text, Rt5usbOptions& options) {
  return kernel::forEachModuleOption(text, [&](std::string_view key, std::string_view value) {
    if (key == "model") {
      if (value.empty() || value.size() > kRt5usbModelIdSize) return false;
      options.model = std::string(value);
    } else if (key == "socket") {
      if (value != "0" && value != "1") return false;
      options.socket = value == "1";
    } else {
      return false;
    }
    return true;
  });
}

Rt5usbHost::~Rt5usbHost() {
  stop();
}

// Refused while a device is served; start clears stopping_, so a stopped host can be started
// again.
bool Rt5usbHost::start(const Rt5usbOptions& options) {
  std::lock_guard lock(mutex_);
  if (served_) return false;
  options_ = options;
  stopping_ = false;
  return plugLocked();
}

// The caller holds mutex_. Each plug makes a fresh device of the configured model, so counters and
// injected faults start over after a reset. If serving fails, device_ and served_ keep their
// previous values. The hook runs on the thread that answered the reset and only starts the replug
// thread.
bool Rt5usbHost::plugLocked() {
  auto dev = std::make_shared<Rt5usbDevice>(options_.model);
  device::ServeOptions serve;
  serve.socket = options_.socket;
  auto served = device::serveDevice(kRt5usbServedName, dev, serve);
  if (!served) return false;
  dev->onReset([this] {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    replugPending_ = true;
    replugThread_ = std::jthread([this] { replug(); });
  });
  device_ = std::move(dev);
  served_ = std::move(served);
  return true;
}

// Takes served_ out under the lock and stops it without the lock. It then plugs a fresh device
// unless stop has begun. replugPending_ is cleared even when plugging fails, so waitServed then
// runs to its deadline.
void Rt5usbHost::replug() {
  std::unique_ptr<device::ServedDevice> old;
  {
    std::lock_guard lock(mutex_);
    old = std::move(served_);
  }
  if (old) old->stop();
  std::lock_guard lock(mutex_);
  if (!stopping_) plugLocked();
  replugPending_ = false;
}

// Sets stopping_ first, so neither the reset hook nor a running replug plugs again. It then joins
// the replug thread and stops the served device outside the lock. A second call finds nothing left
// to join or stop.
void Rt5usbHost::stop() {
  std::jthread replug;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    replug = std::move(replugThread_);
  }
  if (replug.joinable()) replug.join();
  std::unique_ptr<device::ServedDevice> served;
  {
    std::lock_guard lock(mutex_);
    served = std::move(served_);
  }
  if (served) served->stop();
}

std::shared_ptr<Rt5usbDevice> Rt5usbHost::device() const {
  std::lock_guard lock(mutex_);
  return device_;
}

// Polls every 5 ms until a device is served with no replug pending, or until the deadline passes.
bool Rt5usbHost::waitServed(std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      // Until the replug after a reset has run, served_ may still be the device being withdrawn.
      if (served_ && !replugPending_) return true;
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

} // namespace quenbar::sim
