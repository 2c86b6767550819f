// Fuzz target: what a WAV-family recorder sends the driver. A fresh device per input; the input is
// a list of requests, each led by one byte that picks it (status read, reply read, file-data read,
// recording stream), then what the recorder answers on the pipe the request reads, piece by piece:
// a byte that picks the piece's kind, a 2-byte length (little-endian) and the bytes. A read still
// waiting once the input ends fails with a transfer error.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "driver/tmxusb/tmx_driver.h"
#include "platform/base/wait_for.h"
#include "platform/kernel/fake_usb_target.h"
#include "platform/kernel/nt_status.h"
#include "proto/tmx_ioctl.h"

namespace {

using namespace quenbar;
using namespace quenbar::kernel;
using namespace quenbar::tmxusb;
using Bytes = std::vector<std::uint8_t>;

struct Input {
  const std::uint8_t* at;
  std::size_t left;
  bool empty() const { return left == 0; }
  std::uint8_t byte() {
    if (left == 0) return 0;
    --left;
    return *at++;
  }
  std::uint32_t u16() { return byte() | static_cast<std::uint32_t>(byte()) << 8; }
  Bytes take(std::size_t n) {
    n = std::min(n, left);
    Bytes b(at, at + n);
    at += n;
    left -= n;
    return b;
  }
};

bool waitUntil(const std::function<bool()>& done) {
  return base::waitFor(done, base::kWaitLimit, [] { std::this_thread::yield(); });
}

class Session {
public:
  Session() {
    host_.clock = &clock_;
    host_.log = [](const std::string&) {};
    if (tmxusb::DriverEntry(host_, &driver_) != kStatusSuccess) return;
    usb_ = std::make_shared<FakeUsbTarget>();
    node_ = driver_->TmxAddDevice(usb_);
    if (!node_ || node_->start() != kStatusSuccess) return;
    device_ = node_->deviceObjects().at(0);
  }
  ~Session() {
    if (node_) node_->remove();
  }
  bool ready() const { return device_ != nullptr; }

  std::future<std::pair<NtStatus, Bytes>> send(std::uint32_t code, Bytes input, std::uint32_t outSize) {
    auto promise = std::make_shared<std::promise<std::pair<NtStatus, Bytes>>>();
    auto future = promise->get_future();
    device_->ioControl({1, ++nextId_, code, std::move(input), outSize}, [promise](NtStatus status, Bytes output) {
      promise->set_value({status, std::move(output)});
    });
    return future;
  }

  // Answers the request's reads on `pipe` from the input until it completes.
  void feed(std::future<std::pair<NtStatus, Bytes>>& f, unsigned pipe, Input& in) {
    for (;;) {
      const auto completed = [&] { return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready; };
      if (!waitUntil([&] { return completed() || usb_->pendingOn(pipe); }) || completed()) return;
      usb_->push(pipe, piece(in));
    }
  }

  // Feeds the stream's reads, fetching blocks between them, until the input says stop.
  void stream(Input& in) {
    if (send(IOCTL_TMX_START_RECORDING, {0, 0, 0}, 0).get().first != kStatusSuccess) return;
    if (send(IOCTL_TMX_START_STREAM, {}, 0).get().first != kStatusSuccess) return;
    while (!in.empty()) {
      const std::uint8_t what = in.byte();
      if (what % 4 == 0) {
        send(IOCTL_TMX_GET_RECORDING_DATA, {}, tmxusb::kBlockHeaderSize + tmxusb::kRecordingBlockSize).get();
      } else if (what % 4 == 1) {
        send(IOCTL_TMX_GET_REC_MONITOR_DATA, {}, tmxusb::kBlockHeaderSize + tmxusb::kMonitorBlockSize).get();
      } else {
        if (!waitUntil([&] { return usb_->pendingOn(tmxusb::kDataPipe); })) return;
        const FakeUsbTarget::Reply reply = piece(in);
        const bool ends = reply.requestStatus != 0 || reply.transferStatus != 0;
        usb_->push(tmxusb::kDataPipe, reply);
        if (ends) return;
      }
    }
  }

private:
  static FakeUsbTarget::Reply piece(Input& in) {
    FakeUsbTarget::Reply r;
    if (in.empty()) {
      r.transferStatus = kUsbdStatusError;
      return r;
    }
    const std::uint8_t kind = in.byte();
    if (kind == 0xFF) {
      r.requestStatus = kStatusUnsuccessful;
    } else if (kind == 0xFE) {
      r.transferStatus = kUsbdStatusError;
    } else {
      r.data = in.take(in.u16());
    }
    return r;
  }

  ManualClock clock_;
  DriverHost host_;
  std::unique_ptr<tmxusb::TmxDriver> driver_;
  std::shared_ptr<FakeUsbTarget> usb_;
  std::shared_ptr<PnpDevice> node_;
  std::shared_ptr<DeviceObject> device_;
  std::uint64_t nextId_ = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Session s;
  if (!s.ready()) return 0;
  Input in{data, size};
  for (int requests = 0; requests < 32 && !in.empty(); ++requests) {
    const std::uint8_t op = in.byte();
    switch (op % 4) {
    case 0: {
      auto f = s.send(IOCTL_TMX_GET_LAST_STATUS, {}, proto::kStatusRecordBytes);
      s.feed(f, tmxusb::kStatusPipe, in);
      break;
    }
    case 1: {
      auto f = s.send(IOCTL_TMX_GET_DEV_DATA, {}, 1 + in.u16() % tmxusb::kMaxDataRead);
      s.feed(f, tmxusb::kDataPipe, in);
      break;
    }
    case 2: {
      auto f = s.send(IOCTL_TMX_GET_FILE_DATA, {}, 1 + in.u16() % tmxusb::kMaxDataRead);
      s.feed(f, tmxusb::kDataPipe, in);
      s.send(IOCTL_TMX_GET_DRIVER_STATUS, {}, tmxusb::kDriverStatusSize).get();
      break;
    }
    default: s.stream(in); return 0; // the device's removal ends the stream
    }
  }
  return 0;
}
