// File-data throughput of the WAV-family road: the simulated recorder producing its units alone,
// against the whole road through devhost, TMXUSB and the device namespace; and request round trips.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>

#include "sim/devhost_testing/tmx_client.h"
#include "sim/wav_recorder/wav_recorder.h"

namespace quenbar::devhost::testing {
namespace {

namespace fs = std::filesystem;
// One mebibyte: 1 << 20 = 1,048,576 bytes, which the simulator loop counts as 2048 units of 512.
constexpr std::size_t kFileBytes = 1 << 20;

std::vector<std::uint8_t> recording() {
  return randomBytes(kFileBytes, 7);
}

// A host transfer handed straight to the recorder, without a bus.
class DirectTransfer final : public usb::DeviceTransfer {
public:
  // For an IN transfer, length() is the requested size. For an OUT transfer it is the size of out,
  // so the length argument only matters for reads.
  DirectTransfer(std::size_t pipe, bool in, std::uint32_t length, std::vector<std::uint8_t> out = {})
      : pipe_(pipe), in_(in), length_(length), out_(std::move(out)) {}
  std::uint64_t id() const override { return 1; }
  std::size_t pipe() const override { return pipe_; }
  bool isIn() const override { return in_; }
  std::uint32_t length() const override { return in_ ? length_ : static_cast<std::uint32_t>(out_.size()); }
  std::span<const std::uint8_t> outData() const override { return out_; }
  bool active() const override { return !done_; }
  // Only the byte count is kept, for read() to return; the data itself is dropped.
  bool completeIn(std::span<const std::uint8_t> data) override {
    received = data.size();
    return finish();
  }
  bool completeOut(std::uint32_t) override { return finish(); }
  bool stall() override { return finish(); }
  bool fail(std::span<const std::uint8_t>) override { return finish(); }
  std::size_t received = 0;
  bool done() const { return done_; }

private:
  // The first completion of any kind marks the transfer done and returns true. Every later one
  // returns false, so a transfer completes once.
  bool finish() {
    if (done_) return false;
    done_ = true;
    return true;
  }
  std::size_t pipe_;
  bool in_;
  std::uint32_t length_;
  std::vector<std::uint8_t> out_;
  bool done_ = false;
};

// The block is padded with zeros or cut to 64 bytes, so {0x80} goes out as 0x80 followed by 63
// zeros.
void command(sim::WavRecorder& r, std::vector<std::uint8_t> block) {
  block.resize(64);
  r.transferSubmitted(std::make_shared<DirectTransfer>(sim::kCommandPipe, false, 64, std::move(block)));
}
// Reads what the recorder has for the pipe now; bytes received.
std::size_t read(sim::WavRecorder& r, std::size_t pipe, std::uint32_t length) {
  auto t = std::make_shared<DirectTransfer>(pipe, true, length);
  r.transferSubmitted(t);
  // A read the recorder cannot answer at once is withdrawn as cancelled, so no transfer stays
  // queued into the next call. received then stays 0.
  if (!t->done()) r.transferWithdrawn(*t, usb::TransferStatus::Cancelled);
  return t->received;
}

void BM_SimulatorAlone(benchmark::State& state) {
  sim::RecorderContent content;
  content.folders[1].push_back(sim::makeVoiceFile(1, recording()));
  sim::WavRecorder recorder(content);
  for (auto _ : state) {
    // One file read in the order the recorder answers it: command, status, 64 bytes of data,
    // status, a second command, status, the file's units, and a closing status.
    command(recorder, {0x18, 1, 1, 0});
    read(recorder, sim::kStatusPipe, 8);
    read(recorder, sim::kDataPipe, 64);
    read(recorder, sim::kStatusPipe, 8);
    command(recorder, {0x80});
    read(recorder, sim::kStatusPipe, 8);
    // Each read asks for 8 × 576 = 4608 bytes and counts every whole 576-byte unit as 512 file
    // bytes. The 2048 units needed take 256 full reads.
    std::size_t units = 0;
    while (units < kFileBytes / 512) units += read(recorder, sim::kDataPipe, 8 * 576) / 576;
    read(recorder, sim::kStatusPipe, 8);
  }
  // Counts file bytes, not the larger count crossing the pipe, so this figure compares with
  // BM_ThroughDevhost.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileBytes));
}
BENCHMARK(BM_SimulatorAlone)->Unit(benchmark::kMillisecond)->UseRealTime();

// devhost serving one recorder that holds the 1 MiB recording.
struct Host {
  // Writes the recording as A/001.raw under $QUENBAR_ROOT/recorder, starts devhost on that folder
  // and records whether \\.\TMX0 came up. The benchmarks skip when ok is false.
  Host() {
    fs::path dir = fs::path(getenv("QUENBAR_ROOT")) / "recorder";
    writeRecorderFolder(dir, {{"A/001.raw", recording()}});
    process = std::make_unique<DevhostProcess>(wavRecorderArgs(dir, dir / "devhost.log"));
    ok = process->waitUntilServing({"\\\\.\\TMX0"});
  }
  std::unique_ptr<DevhostProcess> process;
  bool ok = false;
};

void BM_ThroughDevhost(benchmark::State& state) {
  Host host;
  if (!host.ok) return state.SkipWithError("devhost did not serve TMX0");
  auto file = device::DeviceFile::open("\\\\.\\TMX0");
  std::vector<std::uint8_t> data;
  // Folder 1, file 1 is the A/001.raw written by Host. A failed or short read ends the benchmark
  // with an error.
  for (auto _ : state)
    if (!readWholeFile(file, 1, 1, data) || data.size() != kFileBytes) return state.SkipWithError("read failed");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileBytes));
}
BENCHMARK(BM_ThroughDevhost)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RequestsThroughDevhost(benchmark::State& state) {
  Host host;
  if (!host.ok) return state.SkipWithError("devhost did not serve TMX0");
  auto file = device::DeviceFile::open("\\\\.\\TMX0");
  // Each iteration is one round trip of a driver-status request with a 1-byte reply, counted as
  // one item.
  for (auto _ : state)
    if (!request(file, kGetDriverStatus, {}, 1).ok) return state.SkipWithError("request failed");
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_RequestsThroughDevhost)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace
} // namespace quenbar::devhost::testing
