// The storage service simulator as a program of its own, for tests that reach it from another
// process:
//   storage_service [--socket PATH] [--drive LETTER FOLDER IDENTIFICATION [--little-endian]
//                   [--support-class N]]... [--button N] [--pending N] [--select-fail N] [--drop N]
//                   [--status S]
// Each --drive maps LETTER to FOLDER and puts a simulated recorder with that identification behind
// it; --support-class gives that recorder's offered modes (RECO byte 29, e.g. 0x6E for a model
// that takes mode 2). Prints "ready" once it listens; runs until SIGTERM or SIGINT.
//
// Buttons from outside: SIGUSR1 holds button N (--button, default 0, as the driver numbers them)
// down on every recorder, in storage mode for the poll and in HID mode as an input report;
// SIGUSR2 lets go of it. Each is acknowledged on standard output ("pressed N", "released").
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "platform/os/drives.h"
#include "sim/storage_service/storage_service.h"

namespace {

bool parseCount(const char* text, int& out) {
  char* end = nullptr;
  long v = std::strtol(text, &end, 10);
  if (!end || *end || v < 0 || v > 1000000) return false;
  out = static_cast<int>(v);
  return true;
}

// A byte in decimal or 0x-hexadecimal.
bool parseByte(const char* text, std::uint8_t& out) {
  char* end = nullptr;
  long v = std::strtol(text, &end, 0);
  if (!end || *end || *text == '\0' || v < 0 || v > 255) return false;
  out = static_cast<std::uint8_t>(v);
  return true;
}

int usage() {
  std::fprintf(stderr, "usage: storage_service [--socket PATH] [--drive LETTER FOLDER IDENTIFICATION "
                       "[--little-endian] [--support-class N]]... [--button N] [--pending N] [--select-fail N] "
                       "[--drop N] [--status S]\n");
  return 2;
}

} // namespace

int main(int argc, char** argv) {
  using namespace quenbar;
  // Signals are taken by sigwait below: blocked before any thread starts.
  sigset_t signals;
  sigemptyset(&signals);
  for (int sig : {SIGTERM, SIGINT, SIGUSR1, SIGUSR2}) sigaddset(&signals, sig);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  std::filesystem::path socket = sim::serviceSocketPath();
  sim::StorageService service;
  sim::ServiceFaults faults;
  std::vector<std::pair<char, sim::StorageRecorderSettings>> drives;
  int button = 0;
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
    } else if (arg == "--support-class" && need(1) && !drives.empty()) {
      if (!parseByte(argv[++i], drives.back().second.usbSupportClass)) return usage();
    } else if (arg == "--button" && need(1)) {
      if (!parseCount(argv[++i], button) || button > 18) return usage();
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

  if (!service.start(socket)) {
    std::fprintf(stderr, "storage_service: cannot listen on %s\n", socket.c_str());
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  for (;;) {
    int sig = 0;
    if (sigwait(&signals, &sig) != 0) continue;
    if (sig == SIGUSR1) {
      service.pressButton(static_cast<unsigned>(button));
      std::printf("pressed %d\n", button);
    } else if (sig == SIGUSR2) {
      service.releaseButtons();
      std::printf("released\n");
    } else {
      break;
    }
    std::fflush(stdout);
  }
  service.stop();
  return 0;
}
