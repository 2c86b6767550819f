// A recording process for the tests that kill one mid-recording: records the WAV-family recorder
// in high quality into PATH with the player's recording worker, says "recording" on stdout once
// BLOCKS blocks are written, and goes on until it is killed (it gives up after a minute). With
// --start, it is a player's next start instead: its first poll, exit code 0 when it found the
// WAV-family recorder.
//
// usage: direct_recording_child PATH BLOCKS | direct_recording_child --start
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <thread>

#include "player/core/direct_recording.h"
#include "player/core/transfer_test_support.h"

namespace {

using namespace quenbar::player;

class Sink : public IRecordingSink {
public:
  void postLevel(double, bool) override {}
  void postTick(std::uint32_t) override {}
  void postError(int, int) override {}
  void postDeviceRescan() override {}
};

} // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string_view(argv[1]) == "--start") {
    CDssDeviceCtrl ctrl;
    ctrl.ResetDeviceStates(0);
    ctrl.PollDevices();
    return ctrl.WavState().connected ? 0 : 3;
  }
  if (argc != 3) return 2;
  const auto blocks = static_cast<std::uint32_t>(std::atoi(argv[2]));
  testing::BoundConverter converter;
  CDssDeviceCtrl ctrl;
  ctrl.ResetDeviceStates(0);
  ctrl.PollDevices();
  if (!converter.fn() || !ctrl.WavState().connected) return 3;
  RecordingEnvironment env;
  env.device = &ctrl;
  env.resampling = converter.fn();
  Sink sink;
  CRecordWorker worker(env, sink);
  if (worker.start(RECORDER_KIND_WAV, kRecQualityHq, argv[1]).source != kErrorSourceNone) return 4;
  const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  bool said = false;
  while (std::chrono::steady_clock::now() < until && !worker.ended()) {
    if (!said && worker.blocksWritten() >= blocks) {
      std::puts("recording");
      std::fflush(stdout);
      said = true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  worker.Stop();
  return 5;
}
