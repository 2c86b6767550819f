// Configuration reads per second over each road: the SCSI road (the SG_IO translation over a
// fake ioctl answered by a simulated recorder) and the service road (the storage service
// simulator on its socket), and the block conversion alone.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "sim/storage_recorder/drive_fixture.h"
#include "sim/storage_service/storage_service.h"
#include "storage/kestrom/library.h"
#include "storage/kestrom/records.h"
#include "storage/kestrom/service_link.h"
#include "storage/kestrom/testing/fake_sg_bus.h"

namespace quenbar::kestrom {
namespace {

namespace fs = std::filesystem;

fs::path scratch(const char* name) {
  const char* root = std::getenv("QUENBAR_ROOT");
  fs::path base = fs::path(root != nullptr ? root : fs::temp_directory_path().c_str()) / name;
  fs::create_directories(base);
  return base;
}

constexpr DeviceHandle kDriveE = 5;

void readZel(benchmark::State& state, Library& lib) {
  std::vector<std::uint8_t> buffer(4096);
  for (auto _ : state) {
    std::uint32_t size = std::uint32_t(buffer.size());
    if (lib.getZel(kDriveE, &size, buffer.data()) != 0) {
      state.SkipWithError("configuration read failed");
      break;
    }
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_ConfigurationReadScsiRoad(benchmark::State& state) {
  sim::DriveFixture fixture(scratch("scsi-drives"));
  fixture.addDrive('E', std::make_shared<sim::StorageRecorder>());
  auto bus = testing::FakeSgBus::create(fixture);
  Environment env;
  env.scsi = bus->link();
  Library lib(std::move(env));
  readZel(state, lib);
}
BENCHMARK(BM_ConfigurationReadScsiRoad);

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
BENCHMARK(BM_ConfigurationReadServiceRoad);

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
