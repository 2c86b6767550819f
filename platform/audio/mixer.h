// The playback volume and mute of the sound card's mixer (the ALSA simple mixer), or a null mixer
// that only keeps what it was given where there is no card.
#pragma once

#include <cstdint>
#include <memory>

namespace quenbar::audio {

class Mixer {
public:
  virtual ~Mixer() = default;
  // Volume 0 (silent) to 65535 (loudest) on every channel.
  virtual bool setVolume(std::uint16_t value) = 0;
  virtual std::uint16_t volume() = 0;
  virtual bool setMute(bool muted) = 0;
  virtual bool muted() = 0;
  // The mute of the wave output's route into the recording mix (false where there is none).
  virtual bool recordingMuted() = 0;
  // The wave output's line has a mute; its route into the recording mix has one too.
  virtual bool hasMute() = 0;
  virtual bool hasRecordingMute() = 0;
  virtual bool isNull() const = 0;
};

class NullMixer : public Mixer {
public:
  bool setVolume(std::uint16_t value) override {
    volume_ = value;
    return true;
  }
  std::uint16_t volume() override { return volume_; }
  bool setMute(bool muted) override {
    muted_ = muted;
    return true;
  }
  bool muted() override { return muted_; }
  bool recordingMuted() override { return recordingMuted_; }
  // The null mixer's recording route has no control of its own: tests switch it here.
  void setRecordingMute(bool muted) { recordingMuted_ = muted; }
  bool hasMute() override { return true; }
  bool hasRecordingMute() override { return false; }
  bool isNull() const override { return true; }

private:
  std::uint16_t volume_ = 0;
  bool muted_ = false;
  bool recordingMuted_ = false;
};

// The "PCM" element of the default card's mixer, else "Master"; nullptr when neither exists.
std::unique_ptr<Mixer> openAlsaMixer();
// The card's mixer, or the null mixer.
std::unique_ptr<Mixer> openMixer();

} // namespace quenbar::audio
