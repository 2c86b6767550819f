// The ALSA backend of the wave output.
#include <alsa/asoundlib.h>

#include <algorithm>
#include <cerrno>

#include "platform/audio/wave_output.h"

namespace quenbar::audio {
namespace {

// ALSA prints its errors on stderr; a missing card is an expected case here.
void quietErrors(const char*, int, const char*, int, const char*, ...) {}

class AlsaWaveOutput : public WaveOutput {
public:
  AlsaWaveOutput(snd_pcm_t* pcm, std::uint32_t rate, std::uint16_t channels) : pcm_(pcm) {
    rate_ = rate;
    channels_ = channels;
  }
  ~AlsaWaveOutput() override {
    snd_pcm_drop(pcm_);
    snd_pcm_close(pcm_);
  }

  std::size_t writable() override {
    snd_pcm_sframes_t n = snd_pcm_avail_update(pcm_);
    if (n < 0) {
      recover(static_cast<int>(n));
      n = snd_pcm_avail_update(pcm_);
    }
    return n < 0 ? 0 : static_cast<std::size_t>(n);
  }

  std::size_t write(std::span<const std::int16_t> samples) override {
    const std::size_t frames = std::min(writable(), samples.size() / channels_);
    if (frames == 0) return 0;
    snd_pcm_sframes_t n = snd_pcm_writei(pcm_, samples.data(), frames);
    if (n == -EAGAIN) return 0;
    if (n < 0) {
      recover(static_cast<int>(n));
      return 0;
    }
    written_ += static_cast<std::uint64_t>(n);
    return static_cast<std::size_t>(n);
  }

  std::uint64_t framesPlayed() override { return written_ - framesQueued(); }

  std::uint64_t framesQueued() override {
    snd_pcm_sframes_t delay = 0;
    if (snd_pcm_delay(pcm_, &delay) < 0 || delay < 0) return 0;
    return std::min<std::uint64_t>(static_cast<std::uint64_t>(delay), written_);
  }

  void reset() override {
    snd_pcm_drop(pcm_);
    snd_pcm_prepare(pcm_);
    written_ = 0;
  }

  void setPaused(bool paused) override {
    // Not every card can pause; dropping what is queued is the fallback, and the caller starts
    // again from its position.
    if (snd_pcm_pause(pcm_, paused ? 1 : 0) < 0 && paused) reset();
  }

  // The stream starts by itself only once its buffer is full; a short recording never fills it.
  void finish() override {
    if (snd_pcm_state(pcm_) == SND_PCM_STATE_PREPARED && written_ > 0) snd_pcm_start(pcm_);
  }

  bool isNull() const override { return false; }

private:
  void recover(int err) { snd_pcm_recover(pcm_, err, 1); }

  snd_pcm_t* pcm_;
  std::uint64_t written_ = 0;
};

} // namespace

std::unique_ptr<WaveOutput> openAlsaWaveOutput(const std::string& device, std::uint32_t rate, std::uint16_t channels,
                                               std::string* error) {
  snd_lib_error_set_handler(quietErrors);
  snd_pcm_t* pcm = nullptr;
  int err = snd_pcm_open(&pcm, device.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
  if (err >= 0) {
    // 200 ms of latency: enough for a feeder that wakes every 20 ms.
    err = snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, channels, rate, 1, 200000);
    if (err < 0) snd_pcm_close(pcm);
  }
  if (err < 0) {
    if (error) *error = snd_strerror(err);
    return nullptr;
  }
  return std::make_unique<AlsaWaveOutput>(pcm, rate, channels);
}

} // namespace quenbar::audio
