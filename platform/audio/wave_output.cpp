// The null wave output and the choice between it and the sound card.
#include "platform/audio/wave_output.h"

#include <algorithm>

namespace quenbar::audio {

MonotonicClock systemClock() {
  return [] {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch());
  };
}

NullWaveOutput::NullWaveOutput(std::uint32_t rate, std::uint16_t channels, MonotonicClock clock,
                               std::size_t bufferFrames)
    : clock_(std::move(clock)), bufferFrames_(bufferFrames ? bufferFrames : std::max<std::size_t>(rate / 5, 1)) {
  rate_ = rate;
  channels_ = channels ? channels : 1;
  paceNum_ = rate;
  anchorTime_ = clock_();
}

// Moves the listener on to now. An empty buffer holds the listener: the time spent starved is not
// counted, as a sound card plays nothing while it waits.
void NullWaveOutput::advance(std::chrono::nanoseconds now) {
  if (paused_ || now <= anchorTime_) {
    anchorTime_ = std::max(anchorTime_, now);
    return;
  }
  const auto elapsed = static_cast<std::uint64_t>((now - anchorTime_).count());
  // 128-bit product: hours of nanoseconds times the rate do not fit 64 bits.
  const auto frames =
      static_cast<std::uint64_t>(static_cast<unsigned __int128>(elapsed) * paceNum_ / (paceDen_ * 1'000'000'000u));
  if (played_ + frames >= written_) {
    played_ = written_;
    anchorTime_ = now;
    return;
  }
  if (frames == 0) return;
  played_ += frames;
  // Keep the fraction of a frame for the next step.
  anchorTime_ += std::chrono::nanoseconds(
      static_cast<std::int64_t>(static_cast<unsigned __int128>(frames) * paceDen_ * 1'000'000'000u / paceNum_));
}

std::size_t NullWaveOutput::writable() {
  std::lock_guard lock(mutex_);
  advance(clock_());
  return bufferFrames_ - static_cast<std::size_t>(written_ - played_);
}

std::size_t NullWaveOutput::write(std::span<const std::int16_t> samples) {
  std::lock_guard lock(mutex_);
  advance(clock_());
  const std::size_t room = bufferFrames_ - static_cast<std::size_t>(written_ - played_);
  const std::size_t frames = std::min(room, samples.size() / channels_);
  if (capture_) captured_.insert(captured_.end(), samples.begin(), samples.begin() + frames * channels_);
  written_ += frames;
  return frames;
}

std::uint64_t NullWaveOutput::framesPlayed() {
  std::lock_guard lock(mutex_);
  advance(clock_());
  return played_;
}

std::uint64_t NullWaveOutput::framesQueued() {
  std::lock_guard lock(mutex_);
  advance(clock_());
  return written_ - played_;
}

void NullWaveOutput::reset() {
  std::lock_guard lock(mutex_);
  written_ = played_ = 0;
  anchorTime_ = clock_();
}

void NullWaveOutput::setPaused(bool paused) {
  std::lock_guard lock(mutex_);
  advance(clock_());
  paused_ = paused;
}

void NullWaveOutput::setNominalPace(std::uint32_t bytesPerSecond, std::uint32_t bytesPerFrame) {
  if (bytesPerSecond == 0 || bytesPerFrame == 0) return;
  std::lock_guard lock(mutex_);
  advance(clock_());
  paceNum_ = bytesPerSecond;
  paceDen_ = bytesPerFrame;
}

void NullWaveOutput::setCapture(bool on) {
  std::lock_guard lock(mutex_);
  capture_ = on;
}

std::vector<std::int16_t> NullWaveOutput::captured() const {
  std::lock_guard lock(mutex_);
  return captured_;
}

std::unique_ptr<WaveOutput> openWaveOutput(std::uint32_t rate, std::uint16_t channels) {
  if (auto alsa = openAlsaWaveOutput("default", rate, channels)) return alsa;
  return std::make_unique<NullWaveOutput>(rate, channels, systemClock());
}

} // namespace quenbar::audio
