// The storage service simulator as a program of its own, for tests that reach it from another
// process:
//   storage_service [--socket PATH] [--drive LETTER FOLDER IDENTIFICATION [--little-endian]]...
//                   [--pending N] [--select-fail N] [--drop N] [--status S]
// Each --drive maps LETTER to FOLDER and puts a simulated recorder with that identification behind
// it. Prints "ready" once it listens; runs until SIGTERM or SIGINT.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "platform/os/drives.h"
#include "sim/storage_service/storage_service.h"
#include <chrono>
#include <thread>

namespace {

volatile std::sig_atomic_t gStop = 0;

void onSignal(int) {
  gStop = 1;
}

bool parseCount(const char* text, int& out) {
  char* end = nullptr;
  long v = std::strtol(text, &end, 10);
  if (!end || *end || v < 0 || v > 1000000) return false;
  out = static_cast<int>(v);
  return true;
}

int usage() {
  std::fprintf(stderr, "usage: storage_service [--socket PATH] [--drive LETTER FOLDER IDENTIFICATION "
                       "[--little-endian]]... [--pending N] [--select-fail N] [--drop N] [--status S]\n");
  return 2;
}

} // namespace

int main(int argc, char** argv) {
  using namespace quenbar;
  std::filesystem::path socket = sim::serviceSocketPath();
  sim::StorageService service;
  sim::ServiceFaults faults;
  std::vector<std::pair<char, sim::StorageRecorderSettings>> drives;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    auto need = [&](int n) { return i + n < argc; };
    if (arg == "--socket" && need(1)) {
      socket = argv[++i];
    } else if (arg == "--drive" && need(3)) {
      std::string_view letter = argv[i + 1];
      char c = letter.size() == 1 ? letter[0] : 0;
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      if (c < 'C' || c > 'Z') return usage();
      os::setDriveOverride(c, argv[i + 2]);
      sim::StorageRecorderSettings settings;
      settings.identification = argv[i + 3];
      drives.emplace_back(c, settings);
      i += 3;
    } else if (arg == "--little-endian" && !drives.empty()) {
      drives.back().second.bigEndian = false;
    } else if (arg == "--pending" && need(1)) {
      if (!parseCount(argv[++i], faults.pendingReplies)) return usage();
    } else if (arg == "--select-fail" && need(1)) {
      if (!parseCount(argv[++i], faults.selectFailures)) return usage();
    } else if (arg == "--drop" && need(1)) {
      if (!parseCount(argv[++i], faults.droppedReplies)) return usage();
    } else if (arg == "--status" && need(1)) {
      int s = 0;
      if (!parseCount(argv[++i], s)) return usage();
      faults.nextStatus = static_cast<std::uint32_t>(s);
    } else {
      return usage();
    }
  }
  for (const auto& [letter, settings] : drives)
    service.setRecorder(letter, std::make_shared<sim::StorageRecorder>(settings));
  service.injectFaults(faults);

  std::signal(SIGTERM, onSignal);
  std::signal(SIGINT, onSignal);
  if (!service.start(socket)) {
    std::fprintf(stderr, "storage_service: cannot listen on %s\n", socket.c_str());
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  while (!gStop) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  service.stop();
  return 0;
}
