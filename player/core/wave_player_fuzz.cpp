// Fuzz target: a WAV file on the PC played by the wave player. The input is the whole file; it is
// opened, played from the start to the end and again from its middle, into an output that takes
// every frame at once and counts them as heard. The position never passes the length.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>

#include "platform/base/own_state_root.h"
#include "player/core/wave_player.h"

namespace {

namespace fs = std::filesystem;

class CountingOutput : public quenbar::audio::WaveOutput {
public:
  CountingOutput(std::uint32_t rate, std::uint16_t channels) {
    rate_ = rate;
    channels_ = channels;
  }
  std::size_t writable() override { return SIZE_MAX; }
  std::size_t write(std::span<const std::int16_t> samples) override {
    const std::size_t frames = samples.size() / channels_;
    played_ += frames;
    return frames;
  }
  std::uint64_t framesPlayed() override { return played_; }
  std::uint64_t framesQueued() override { return 0; }
  void reset() override { played_ = 0; }
  void setPaused(bool) override {}
  bool isNull() const override { return true; }

private:
  std::uint64_t played_ = 0;
};

const fs::path& scratchFile() {
  static std::optional<quenbar::base::OwnStateRoot> own;
  static const fs::path file = [] {
    if (!std::getenv("QUENBAR_ROOT")) own.emplace("quenbar-fuzz");
    return fs::path(std::getenv("QUENBAR_ROOT")) / "played.wav";
  }();
  return file;
}

void check(bool holds) {
  if (!holds) std::abort();
}

void playToEnd(quenbar::player::WavePlayer& player, std::uint64_t fromMs) {
  if (!player.playFrom(fromMs)) return;
  while (player.pump()) {}
  check(player.positionMs() <= player.lengthMs());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fs::path& file = scratchFile();
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  quenbar::player::WavePlayer player(
      [](std::uint32_t rate, std::uint16_t channels) { return std::make_unique<CountingOutput>(rate, channels); },
      false);
  if (!player.open(file)) return 0;
  playToEnd(player, 0);
  playToEnd(player, player.lengthMs() / 2);
  player.close();
  return 0;
}
