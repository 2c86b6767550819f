// Wave output: 16-bit PCM handed to the sound card through ALSA, or to a null device that
// consumes it at the stream's pace on a clock (no sound card, tests) and can keep what it got.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace quenbar::audio {

class WaveOutput {
public:
  virtual ~WaveOutput() = default;

  // Frames the output takes now without waiting.
  virtual std::size_t writable() = 0;
  // Hands interleaved samples (whole frames) to the output; returns the frames taken. Takes no
  // more than writable() frames, so it does not wait.
  virtual std::size_t write(std::span<const std::int16_t> samples) = 0;
  // Frames heard since the output was opened or last reset.
  virtual std::uint64_t framesPlayed() = 0;
  // Frames handed over and not yet heard.
  virtual std::uint64_t framesQueued() = 0;
  // Drops everything queued; the count of frames played starts again at 0.
  virtual void reset() = 0;
  // Holds or resumes the stream where it is.
  virtual void setPaused(bool paused) = 0;
  // Nothing more follows: play what is queued even when it does not fill the buffer.
  virtual void finish() {}
  // The stream's own pace, as a file states it in bytes per second and bytes per frame. A sound
  // card plays at its rate whatever a file says; the null device consumes at this pace.
  virtual void setNominalPace(std::uint32_t bytesPerSecond, std::uint32_t bytesPerFrame) {
    (void)bytesPerSecond;
    (void)bytesPerFrame;
  }

  virtual bool isNull() const = 0;
  std::uint32_t rate() const { return rate_; }
  std::uint16_t channels() const { return channels_; }

protected:
  std::uint32_t rate_ = 0;
  std::uint16_t channels_ = 1;
};

// The time source of the null device, as nanoseconds from any fixed origin.
using MonotonicClock = std::function<std::chrono::nanoseconds()>;
MonotonicClock systemClock();

class NullWaveOutput : public WaveOutput {
public:
  // bufferFrames: how far the writer may run ahead of the listener (a sound card's buffer).
  NullWaveOutput(std::uint32_t rate, std::uint16_t channels, MonotonicClock clock, std::size_t bufferFrames = 0);

  std::size_t writable() override;
  std::size_t write(std::span<const std::int16_t> samples) override;
  std::uint64_t framesPlayed() override;
  std::uint64_t framesQueued() override;
  void reset() override;
  void setPaused(bool paused) override;
  void setNominalPace(std::uint32_t bytesPerSecond, std::uint32_t bytesPerFrame) override;
  bool isNull() const override { return true; }

  // Keeps a copy of every sample handed over from now on.
  void setCapture(bool on);
  std::vector<std::int16_t> captured() const;

private:
  void advance(std::chrono::nanoseconds now);

  MonotonicClock clock_;
  std::size_t bufferFrames_;
  mutable std::mutex mutex_;
  std::uint64_t written_ = 0;
  std::uint64_t played_ = 0; // at anchorTime_
  // Frames consumed a second: paceNum_ / paceDen_ (the rate unless a nominal pace was set).
  std::uint64_t paceNum_ = 0;
  std::uint64_t paceDen_ = 1;
  std::chrono::nanoseconds anchorTime_{0};
  bool paused_ = false;
  bool capture_ = false;
  std::vector<std::int16_t> captured_;
};

// An ALSA playback stream on a device ("default" for the user's sound card); nullptr when it
// does not open (no card), with the reason in error.
std::unique_ptr<WaveOutput> openAlsaWaveOutput(const std::string& device, std::uint32_t rate, std::uint16_t channels,
                                               std::string* error = nullptr);

// The sound card's "default" device, or the null device on the system clock where there is none.
std::unique_ptr<WaveOutput> openWaveOutput(std::uint32_t rate, std::uint16_t channels);

} // namespace quenbar::audio
