// Configuration reads per second over each road: the SCSI road (the SG_IO translation over a
// fake ioctl answered by a simulated recorder) and the service road (the storage service
// simulator on its socket), and the block conversion alone. Each road's figure is also given in
// raw round trips: its time per read over that of one small message there and back on a
// connected Unix socket between two threads, measured beside each read, so the figure holds on a
// loaded machine too. Run them side by side in one run:
//   kestrom_bench --benchmark_filter='Raw|Read' --benchmark_repetitions=5
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "sim/storage_recorder/drive_fixture.h"
#include "sim/storage_service/storage_service.h"
#include "storage/kestrom/library.h"
#include "storage/kestrom/records.h"
#include "storage/kestrom/service_link.h"
#include "storage/kestrom/testing/fake_sg_bus.h"

namespace quenbar::kestrom {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

fs::path scratch(const char* name) {
  const char* root = std::getenv("QUENBAR_ROOT");
  fs::path base = fs::path(root != nullptr ? root : fs::temp_directory_path().c_str()) / name;
  fs::create_directories(base);
  return base;
}

constexpr DeviceHandle kDriveE = 5;

// A message there and back on a connected SOCK_SEQPACKET pair, the other end echoing it from a
// thread of its own: the unit of the roads' figures.
class RawRoundTrip {
public:
  RawRoundTrip() {
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds_) != 0) return;
    echo_ = std::jthread([fd = fds_[1]] {
      char message[64];
      for (;;) {
        const ssize_t n = ::recv(fd, message, sizeof message, 0);
        if (n <= 0 || ::send(fd, message, std::size_t(n), MSG_NOSIGNAL) != n) return;
      }
    });
  }
  ~RawRoundTrip() {
    ::shutdown(fds_[0], SHUT_RDWR);
    if (echo_.joinable()) echo_.join();
    ::close(fds_[0]);
    ::close(fds_[1]);
  }
  RawRoundTrip(const RawRoundTrip&) = delete;
  RawRoundTrip& operator=(const RawRoundTrip&) = delete;

  // Nanoseconds a round trip, over `count` of them; 0 when the pair does not work.
  double measure(int count = 2000) {
    char message[16] = {};
    const auto start = Clock::now();
    for (int i = 0; i < count; ++i) {
      if (::send(fds_[0], message, sizeof message, MSG_NOSIGNAL) != sizeof message ||
          ::recv(fds_[0], message, sizeof message, 0) != sizeof message)
        return 0;
    }
    return std::chrono::duration<double, std::nano>(Clock::now() - start).count() / count;
  }

private:
  int fds_[2] = {-1, -1};
  std::jthread echo_;
};

double median(std::vector<double>& values) {
  if (values.empty()) return 0;
  auto middle = values.begin() + std::ptrdiff_t(values.size() / 2);
  std::nth_element(values.begin(), middle, values.end());
  return *middle;
}

// Each read is timed alone (the benchmark's time) and follows a raw round trip timed alone, so
// both figures come from the same moments of a machine whose load may change; their medians
// give the read in round trips, untouched by the odd preempted sample.
void readZel(benchmark::State& state, Library& lib) {
  RawRoundTrip raw;
  std::vector<std::uint8_t> buffer(4096);
  std::vector<double> rawNs, readNs;
  for (auto _ : state) {
    const auto start = Clock::now();
    if (raw.measure(1) == 0) {
      state.SkipWithError("the socket pair does not work");
      return;
    }
    const auto between = Clock::now();
    std::uint32_t size = std::uint32_t(buffer.size());
    if (lib.getZel(kDriveE, &size, buffer.data()) != 0) {
      state.SkipWithError("configuration read failed");
      return;
    }
    benchmark::DoNotOptimize(buffer.data());
    const auto end = Clock::now();
    state.SetIterationTime(std::chrono::duration<double>(end - between).count());
    readNs.push_back(std::chrono::duration<double, std::nano>(end - between).count());
    rawNs.push_back(std::chrono::duration<double, std::nano>(between - start).count());
  }
  state.SetItemsProcessed(state.iterations());
  const double rawMedian = median(rawNs);
  state.counters["raw_rtt_ns"] = rawMedian;
  state.counters["raw_round_trips"] = rawMedian > 0 ? median(readNs) / rawMedian : 0;
}

void BM_RawUnixSocketRoundTrip(benchmark::State& state) {
  RawRoundTrip raw;
  for (auto _ : state) {
    if (raw.measure(1) == 0) {
      state.SkipWithError("the socket pair does not work");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RawUnixSocketRoundTrip);

void BM_ConfigurationReadScsiRoad(benchmark::State& state) {
  sim::DriveFixture fixture(scratch("scsi-drives"));
  fixture.addDrive('E', std::make_shared<sim::StorageRecorder>());
  auto bus = testing::FakeSgBus::create(fixture);
  Environment env;
  env.scsi = bus->link();
  Library lib(std::move(env));
  readZel(state, lib);
}
BENCHMARK(BM_ConfigurationReadScsiRoad)->UseManualTime();

void BM_ConfigurationReadServiceRoad(benchmark::State& state) {
  sim::DriveFixture fixture(scratch("service-drives"));
  fixture.addDrive('E');
  sim::StorageService service;
  service.setRecorder('E', std::make_shared<sim::StorageRecorder>());
  const fs::path socket = scratch("service") / "socket";
  if (!service.start(socket)) {
    state.SkipWithError("the service did not start");
    return;
  }
  Environment env;
  env.road = RoadKind::Service;
  env.service = makeServiceLink(ServiceLinkOptions{socket});
  Library lib(std::move(env));
  readZel(state, lib);
}
BENCHMARK(BM_ConfigurationReadServiceRoad)->UseManualTime();

// What the library itself spends on a big-endian block: the check and the conversion.
void BM_ConfigurationBlockConversion(benchmark::State& state) {
  const std::vector<std::uint8_t> wire = sim::StorageRecorder().zel();
  std::vector<std::uint8_t> block;
  for (auto _ : state) {
    block = wire;
    if (checkBlock(block, true) != 0 || convertBlock(block, Direction::ToHost) != 0) {
      state.SkipWithError("the block did not convert");
      break;
    }
    benchmark::DoNotOptimize(block.data());
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * std::int64_t(wire.size()));
}
BENCHMARK(BM_ConfigurationBlockConversion);

} // namespace
} // namespace quenbar::kestrom
