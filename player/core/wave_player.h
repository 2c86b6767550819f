// Plays one WAV file through a wave output: open, play from a position in ms, pause, stop,
// position in ms, a notice at the end. The player's playback control stands on it.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/audio/riff.h"
#include "platform/audio/wave_output.h"

namespace quenbar::player {

using WaveOutputFactory = std::function<std::unique_ptr<audio::WaveOutput>(std::uint32_t rate, std::uint16_t channels)>;

class WavePlayer {
public:
  // feeder: a thread of its own keeps the output fed; without one the owner calls pump().
  explicit WavePlayer(WaveOutputFactory factory = audio::openWaveOutput, bool feeder = true);
  ~WavePlayer();
  WavePlayer(const WavePlayer&) = delete;
  WavePlayer& operator=(const WavePlayer&) = delete;

  // Mono IMA ADPCM, and 8- or 16-bit PCM in mono or stereo; false (and closed) otherwise.
  bool open(const std::filesystem::path& path);
  void close();
  bool isOpen() const;
  // Starts playing at ms (clamped to the end).
  bool playFrom(std::uint64_t ms);
  bool pause();
  bool resume();
  bool playing() const;
  std::uint64_t positionMs();
  std::uint64_t lengthMs() const;
  // Called (on the feeder's thread) once everything was heard; it must only post.
  void setEndNotify(std::function<void()> notify);

  // Feeds the output as far as it takes now; false once the end was heard or nothing plays.
  bool pump();
  // The output in use, for tests that inspect the null device (nullptr when closed).
  audio::WaveOutput* output();

private:
  enum class Encoding { kImaAdpcm, kPcm8, kPcm16 };

  bool pumpLocked();
  bool decodeNextBlock();
  void run(std::stop_token stop);
  std::uint64_t frameAt(std::uint64_t ms) const;
  std::uint64_t msAt(std::uint64_t frame) const;

  WaveOutputFactory factory_;
  mutable std::mutex mutex_;
  audio::RiffFile file_;
  std::unique_ptr<audio::WaveOutput> output_;
  Encoding encoding_ = Encoding::kImaAdpcm;
  std::uint16_t channels_ = 1;
  std::uint32_t frameBytes_ = 0;      // PCM: bytes of one frame
  std::uint32_t blockAlign_ = 0;      // bytes decoded at a time
  std::uint32_t samplesPerBlock_ = 0; // frames of one such block
  // Frames a second, as a fraction: the rate for ADPCM; for PCM the file's bytes per second over
  // its frame size, so that positions agree with the length those bytes give.
  std::uint64_t paceNum_ = 0;
  std::uint64_t paceDen_ = 1;
  std::uint64_t dataOffset_ = 0;
  std::uint64_t dataSize_ = 0;
  std::uint64_t lengthMs_ = 0;
  std::uint64_t startFrame_ = 0; // frame of the file where the output's count began
  std::uint64_t nextBlock_ = 0;  // next block to decode
  std::vector<std::uint8_t> blockBytes_;
  std::vector<std::int16_t> pending_;
  std::size_t pendingAt_ = 0;
  bool playing_ = false;
  bool paused_ = false;
  bool decodedAll_ = false;
  bool ended_ = false;
  std::function<void()> endNotify_;
  std::jthread feeder_;
};

} // namespace quenbar::player
