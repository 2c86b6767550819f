// File-data throughput of the WAV-family road: the simulated recorder producing its units alone,
// against the whole road through devhost, TMXUSB and the device namespace; request round trips,
// beside the raw Unix-socket round trip that bounds them from below.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "sim/devhost_testing/tmx_client.h"
#include "sim/wav_recorder/wav_recorder.h"

namespace quenbar::devhost::testing {
namespace {

namespace fs = std::filesystem;
constexpr std::size_t kFileBytes = 1 << 20;

std::vector<std::uint8_t> recording() {
  return randomBytes(kFileBytes, 7);
}

// A host transfer handed straight to the recorder, without a bus.
class DirectTransfer final : public usb::DeviceTransfer {
public:
  DirectTransfer(std::size_t pipe, bool in, std::uint32_t length, std::vector<std::uint8_t> out = {})
      : pipe_(pipe), in_(in), length_(length), out_(std::move(out)) {}
  std::uint64_t id() const override { return 1; }
  std::size_t pipe() const override { return pipe_; }
  bool isIn() const override { return in_; }
  std::uint32_t length() const override { return in_ ? length_ : static_cast<std::uint32_t>(out_.size()); }
  std::span<const std::uint8_t> outData() const override { return out_; }
  bool active() const override { return !done_; }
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

void command(sim::WavRecorder& r, std::vector<std::uint8_t> block) {
  block.resize(64);
  r.transferSubmitted(std::make_shared<DirectTransfer>(sim::kCommandPipe, false, 64, std::move(block)));
}
// Reads what the recorder has for the pipe now; bytes received.
std::size_t read(sim::WavRecorder& r, std::size_t pipe, std::uint32_t length) {
  auto t = std::make_shared<DirectTransfer>(pipe, true, length);
  r.transferSubmitted(t);
  if (!t->done()) r.transferWithdrawn(*t, usb::TransferStatus::Cancelled);
  return t->received;
}

void BM_SimulatorAlone(benchmark::State& state) {
  sim::RecorderContent content;
  content.folders[1].push_back(sim::makeVoiceFile(1, recording()));
  sim::WavRecorder recorder(content);
  for (auto _ : state) {
    command(recorder, {0x18, 1, 1, 0});
    read(recorder, sim::kStatusPipe, 8);
    read(recorder, sim::kDataPipe, 64);
    read(recorder, sim::kStatusPipe, 8);
    command(recorder, {0x80});
    read(recorder, sim::kStatusPipe, 8);
    std::size_t units = 0;
    while (units < kFileBytes / 512) units += read(recorder, sim::kDataPipe, 8 * 576) / 576;
    read(recorder, sim::kStatusPipe, 8);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileBytes));
}
BENCHMARK(BM_SimulatorAlone)->Unit(benchmark::kMillisecond)->UseRealTime();

// devhost serving one recorder that holds the 1 MiB recording.
struct Host {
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
  for (auto _ : state)
    if (!readWholeFile(file, 1, 1, data) || data.size() != kFileBytes) return state.SkipWithError("read failed");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileBytes));
}
BENCHMARK(BM_ThroughDevhost)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RequestsThroughDevhost(benchmark::State& state) {
  Host host;
  if (!host.ok) return state.SkipWithError("devhost did not serve TMX0");
  auto file = device::DeviceFile::open("\\\\.\\TMX0");
  for (auto _ : state)
    if (!request(file, kGetDriverStatus, {}, 1).ok) return state.SkipWithError("request failed");
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_RequestsThroughDevhost)->Unit(benchmark::kMicrosecond)->UseRealTime();

// One 512-byte file-data request at a time, as a caller reading in 512-byte chunks sends them: the
// cost of one request through the whole road.
void BM_FileDataRequestsThroughDevhost(benchmark::State& state) {
  const auto chunk = static_cast<std::uint32_t>(state.range(0));
  Host host;
  if (!host.ok) return state.SkipWithError("devhost did not serve TMX0");
  auto file = device::DeviceFile::open("\\\\.\\TMX0");
  std::uint32_t left = 0;
  for (auto _ : state) {
    if (left == 0) {
      state.PauseTiming();
      auto target = exchange(file, kSetTargetFile, {1, 1, 0}, 64);
      if (!target.ok || !exchange(file, kReadFile, {}, 0).ok) return state.SkipWithError("open failed");
      left = kFileBytes / chunk;
      state.ResumeTiming();
    }
    if (!request(file, kGetFileData, {}, chunk).ok) return state.SkipWithError("read failed");
    if (--left == 0) {
      state.PauseTiming();
      readStatus(file);
      state.ResumeTiming();
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * chunk));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_FileDataRequestsThroughDevhost)->Arg(512)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The floor under every request above: a request header to another process over a Unix socket and
// a reply of a header and 512 bytes back, nothing else.
void BM_RawUnixSocketRoundTrip(benchmark::State& state) {
  constexpr std::size_t kRequest = 24, kReply = 24 + 512;
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return state.SkipWithError("socketpair");
  auto exact = [](int fd, void* p, std::size_t n, bool in) {
    auto* b = static_cast<char*>(p);
    while (n > 0) {
      ssize_t k = in ? ::recv(fd, b, n, 0) : ::send(fd, b, n, MSG_NOSIGNAL);
      if (k <= 0) return false;
      b += k;
      n -= static_cast<std::size_t>(k);
    }
    return true;
  };
  pid_t echo = ::fork();
  if (echo == 0) {
    ::close(pair[0]);
    char in[kRequest], out[kReply] = {};
    while (exact(pair[1], in, kRequest, true) && exact(pair[1], out, kReply, false)) {}
    ::_exit(0);
  }
  ::close(pair[1]);
  char in[kReply], out[kRequest] = {};
  for (auto _ : state)
    if (!exact(pair[0], out, kRequest, false) || !exact(pair[0], in, kReply, true)) {
      state.SkipWithError("echo process failed");
      break;
    }
  ::close(pair[0]);
  ::waitpid(echo, nullptr, 0);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_RawUnixSocketRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace
} // namespace quenbar::devhost::testing
