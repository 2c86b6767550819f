// Throughput of a file read through BKUSB's exports: a 10 MB recording read in 512-byte and
// 4096-byte chunks, from a WAV-family device served in this process (the library's own cost), and
// from the simulated recorder through devhost, TMXUSB and the device namespace (the whole road).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/device/device_server.h"
#include "sim/devhost_testing/tmx_client.h"
#include "proto/tmx_ioctl.h"
#include "usb/bkusb/bkusb.h"
#include "usb/bkusb/bkusb_module.h"

namespace {

using namespace quenbar;
using namespace quenbar::tmxusb;

constexpr std::uint32_t kFileBytes = 10 * 1024 * 1024;

// Just enough of TMXUSB to serve one file.
class FileDevice : public device::DeviceHandler {
public:
  FileDevice() : file_(kFileBytes) {
    for (std::size_t i = 0; i < file_.size(); ++i) file_[i] = static_cast<std::uint8_t>(i * 31);
  }
  device::NtStatus create(device::FileId) override { return device::kStatusSuccess; }
  void ioControl(device::IoControlRequest rq, device::IoControlCompletion done) override {
    std::vector<std::uint8_t> out;
    {
      std::lock_guard lock(mutex_);
      switch (rq.code) {
      case IOCTL_TMX_GET_LAST_STATUS: out = {6, 0, 0, 0, 0, 0, 0, 0}; break;
      case IOCTL_TMX_GET_DEVICE_INFO: reply_ = {'B', 'K', '-', '6', '1', '0', 'P', 'C'}; break;
      case IOCTL_TMX_SET_TARGET_FILE:
        reply_ = {0, 0, 0xA0, 0}; // 10 MB, little-endian
        break;
      case IOCTL_TMX_READ_FILE: offset_ = 0; break;
      case IOCTL_TMX_GET_DEV_DATA:
        out = reply_;
        out.resize(rq.outputSize);
        break;
      case IOCTL_TMX_GET_FILE_DATA:
        out.assign(rq.outputSize, 0);
        std::memcpy(out.data(), file_.data() + offset_, std::min<std::size_t>(rq.outputSize, file_.size() - offset_));
        offset_ += rq.outputSize;
        break;
      case IOCTL_TMX_GET_DRIVER_STATUS: out = {static_cast<std::uint8_t>(offset_ >= file_.size() ? 0x80 : 0)}; break;
      default: break;
      }
    }
    done(device::kStatusSuccess, std::move(out));
  }
  void cancel(device::FileId, std::uint64_t) override {}
  void cleanup(device::FileId) override {}
  void close(device::FileId) override {}
  const std::vector<std::uint8_t>& file() const { return file_; }

private:
  std::mutex mutex_;
  std::vector<std::uint8_t> file_;
  std::vector<std::uint8_t> reply_;
  std::size_t offset_ = 0;
};

// Reads the one recording, A/001, of the one device in chunks through the exports, once an iteration.
void readTheFile(benchmark::State& state, std::uint32_t chunk) {
  bkusb::frame().setSleeper([](unsigned) {});
  std::uint32_t count = 0;
  DeviceInfo* array = nullptr;
  if (TMXGetDeviceInfo(&count, &array) != RECUSB_OK || count != 1 || TMXInitUSBPort(0, 0) != RECUSB_OK)
    return state.SkipWithError("no device");
  std::vector<std::uint8_t> buffer(chunk);
  std::int64_t calls = 0;
  for (auto _ : state) {
    TransferInfo info{};
    if (TMXOpenFile(1, 1, chunk, &info) != RECUSB_OK || info.size != kFileBytes) {
      state.SkipWithError("open failed");
      break;
    }
    while (!info.endFlag) {
      std::uint32_t got = 0;
      if (TMXReadFile(buffer.data(), &info, &got) != RECUSB_OK) {
        state.SkipWithError("read failed");
        break;
      }
      ++calls;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kFileBytes);
  state.counters["calls/s"] = benchmark::Counter(static_cast<double>(calls), benchmark::Counter::kIsRate);
  TMXCloseUSBPort(0);
}

void readTenMegabytes(benchmark::State& state) {
  const auto chunk = static_cast<std::uint32_t>(state.range(0));
  device::ServeOptions options;
  options.socket = false;
  auto served = device::serveDevice("TMX0", std::make_shared<FileDevice>(), options);
  readTheFile(state, chunk);
  served->stop();
}
BENCHMARK(readTenMegabytes)->Arg(512)->Arg(4096)->Unit(benchmark::kMillisecond);

// The same read from devhost's simulated WAV recorder holding the 10 MB recording as A/001.
void readTenMegabytesThroughDevhost(benchmark::State& state) {
  namespace fs = std::filesystem;
  const auto chunk = static_cast<std::uint32_t>(state.range(0));
  fs::path dir = fs::path(getenv("QUENBAR_ROOT")) / "recorder";
  devhost::testing::writeRecorderFolder(dir, {{"A/001.raw", FileDevice().file()}});
  devhost::testing::DevhostProcess host(devhost::testing::wavRecorderArgs(dir, dir / "devhost.log"));
  if (!host.waitUntilServing({"\\\\.\\TMX0"})) return state.SkipWithError("devhost did not serve TMX0");
  readTheFile(state, chunk);
}
BENCHMARK(readTenMegabytesThroughDevhost)->Arg(512)->Arg(4096)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
