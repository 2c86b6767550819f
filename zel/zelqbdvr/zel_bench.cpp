// Command round trips per second from this process, as a client of the command layer, through the
// driver's worker and the storage library to a simulated recorder of the storage service.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/base/state_root.h"
#include "platform/dll/library.h"
#include "platform/os/process.h"
#include "sim/storage_recorder/drive_fixture.h"
#include "storage/kestrom/kestrom.h"
#include "storage/kestrom/service_link.h"
#include "zel/zelapi/zel_mci.h"

namespace {

namespace fs = std::filesystem;
using namespace quenbar;
using namespace std::chrono_literals;

using SendCommand = std::uint32_t (*)(std::uint32_t, std::uint32_t, std::uint32_t, std::uintptr_t*);

// A connect probe that closes at once: true once the service socket is listening.
bool accepts(const fs::path& socket) {
  const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
  const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return connected;
}

// The service with one recorder at E, and the layer opened on it; kept for the whole run.
struct Session {
  // Order matters: the drive folder and environment are set before the service starts and before
  // ZelAPI is loaded. The wait is at most 500 × 10 ms = 5 s. If zelSendCommand is missing or the
  // open fails, opened stays false and every benchmark skips.
  Session() {
    const char* root = std::getenv("QUENBAR_ROOT");
    fs::path base = fs::path(root ? root : fs::temp_directory_path().c_str()) / "bench-drives";
    fs::create_directories(base);
    fixture = std::make_unique<sim::DriveFixture>(base);
    fs::path folder = fixture->addDrive('E', nullptr, true);
    setenv("QUENBAR_KESTROM_ROAD", "service", 1);
    setenv("QUENBAR_DRIVE_MAP", ("E=" + folder.string()).c_str(), 1);
    service = os::startProcess(base::executableDir() / ".." / "bin" / "storage_service",
                               {"--drive", "E", folder.string(), "QUENBAR DVR"});
    for (int i = 0; i < 500 && !accepts(kestrom::defaultServiceSocket()); ++i) std::this_thread::sleep_for(10ms);
    api = dll::Library::load("ZelAPI");
    send = api.function<SendCommand>("zelSendCommand");
    if (!send) return;
    MCI_OPEN_PARMS open{0, 0, "QuenDev", nullptr, nullptr};
    // The open uses device id 0; the later commands address device 1.
    opened = send(0, MCI_OPEN, MCI_WAIT, &open.dwCallback) == 0;
  }
  // Close only after a successful open, and release the library before the service is stopped.
  ~Session() {
    if (opened) send(1, MCI_CLOSE, MCI_WAIT, nullptr);
    api.release();
    if (service) {
      service->kill();
      service->wait(5s);
    }
  }
  std::unique_ptr<sim::DriveFixture> fixture;
  std::optional<os::Process> service;
  dll::Library api;
  SendCommand send = nullptr;
  bool opened = false;
};

// A function-local static: built by the first benchmark that runs, shared by both, destroyed at
// exit.
Session& session() {
  static Session s;
  return s;
}

void BM_GetRioRoundTrip(benchmark::State& state) {
  Session& s = session();
  if (!s.opened) {
    state.SkipWithError("the recorder did not open");
    return;
  }
  std::uint32_t kind = 0, size = 376;
  std::uint8_t rio[376];
  MCI_DVR_GETRIO_PARMS parms{0, 5, &kind, &size, rio};
  for (auto _ : state) {
    // The size word is passed by pointer, so it is reset on each pass and every call again offers
    // the full 376-byte buffer.
    size = sizeof rio;
    if (s.send(1, MCI_DVR_GETRIO, MCI_WAIT, &parms.dwCallback) != 0) {
      state.SkipWithError("getrio failed");
      break;
    }
  }
  // Items equal iterations, so the report reads as round trips per second.
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GetRioRoundTrip)->UseRealTime();

// A command the driver answers from its own tables, without the recorder.
void BM_ConnectedRoundTrip(benchmark::State& state) {
  Session& s = session();
  if (!s.opened) {
    state.SkipWithError("the recorder did not open");
    return;
  }
  std::uint32_t count = 0, handles[26];
  MCI_DVR_CONNECTED_PARMS parms{0, &count, handles};
  for (auto _ : state) {
    // count is reset to 26, the handle array's capacity, before each call; the command's result is
    // not checked.
    count = 26;
    s.send(1, MCI_DVR_CONNECTED, MCI_WAIT | MCI_DVR_CONNECTED_MODE1, &parms.dwCallback);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ConnectedRoundTrip)->UseRealTime();

} // namespace
