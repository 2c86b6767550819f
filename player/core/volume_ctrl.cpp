// The volume control over the mixer.
#include "player/core/volume_ctrl.h"

#include <algorithm>

namespace quenbar::player {

CVolumeCtrl::CVolumeCtrl(std::unique_ptr<audio::Mixer> mixer) : mixer_(std::move(mixer)) {
  if (!mixer_) mixer_ = std::make_unique<audio::NullMixer>();
}

int CVolumeCtrl::OpenMixer() {
  if (mixer_->isNull()) {
    if (auto card = audio::openAlsaMixer()) mixer_ = std::move(card);
  }
  m_bMixerOk = mixer_->isNull() ? 0 : 1;
  // On a card that also routes the wave output into its recording mix, opening the mixer switches
  // the wave output's line on.
  if (m_bMixerOk && mixer_->hasRecordingMute() && mixer_->hasMute()) mixer_->setMute(false);
  return m_bMixerOk;
}

void CVolumeCtrl::FreeMixerControls() {
  mixer_ = std::make_unique<audio::NullMixer>();
  m_bMixerOk = 0;
}

int CVolumeCtrl::setLevel(int level) {
  level = std::clamp(level, 1, kVolumeLevels);
  const std::uint16_t value = volumeForLevel(level);
  m_dwVolume = value | std::uint32_t{value} << 16;
  mixer_->setVolume(value);
  return level;
}

int CVolumeCtrl::SetVolume(int sliderMin, int position, int& levelOut) {
  levelOut = setLevel(GetSliderLevel(sliderMin, kVolumeLevels, position));
  return levelOut;
}

bool CVolumeCtrl::setMute(bool muted) {
  return mixer_->setMute(muted);
}

} // namespace quenbar::player
