// The playback volume: the play bar's 16-step slider onto the mixer's volume, and its mute.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/audio/mixer.h"

namespace quenbar::player {

inline constexpr int kVolumeLevels = 16;
inline constexpr std::uint32_t kVolumeStep = 4369; // 65535 / 15

// The slider's top position is the loudest level.
constexpr int GetSliderLevel(int sliderMin, int maximum, int position) {
  return sliderMin + maximum - position;
}
constexpr int sliderPositionForLevel(int sliderMin, int maximum, int level) {
  return sliderMin + maximum - level;
}
// Level 1..16 to 0..65535; levels outside are clamped, so that they never spill into the other
// channel's half of a packed value.
constexpr std::uint16_t volumeForLevel(int level) {
  const int l = level < 1 ? 1 : (level > kVolumeLevels ? kVolumeLevels : level);
  return static_cast<std::uint16_t>((l - 1) * kVolumeStep);
}
constexpr int levelForVolume(std::uint32_t value) {
  return static_cast<int>(value / kVolumeStep) + 1;
}

class CVolumeCtrl {
public:
  explicit CVolumeCtrl(std::unique_ptr<audio::Mixer> mixer = nullptr);

  // 1 when the card's mixer is at hand; 0 means the null mixer keeps the value.
  int OpenMixer();
  void FreeMixerControls();
  // Sets the volume from the slider's position and stores the level in levelOut (the settings'
  // volume level). Returns the level.
  int SetVolume(int sliderMin, int position, int& levelOut);
  int setLevel(int level);
  bool setMute(bool muted);
  audio::Mixer& mixer() { return *mixer_; }

  std::uint32_t m_dwVolume = 0; // left in the low 16 bits, right in the high 16 bits
  int m_bMixerOk = 0;

private:
  std::unique_ptr<audio::Mixer> mixer_;
};

} // namespace quenbar::player
