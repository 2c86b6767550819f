// The ALSA simple-mixer backend of the mixer.
#include <alsa/asoundlib.h>

#include "platform/audio/mixer.h"

namespace quenbar::audio {
namespace {

class AlsaMixer : public Mixer {
public:
  // Reads the element's playback range once. setVolume and volume scale between that range and
  // 0..65535.
  AlsaMixer(snd_mixer_t* mixer, snd_mixer_elem_t* elem) : mixer_(mixer), elem_(elem) {
    snd_mixer_selem_get_playback_volume_range(elem_, &min_, &max_);
  }
  // Owns the mixer handle and closes it. elem_ belongs to that handle.
  ~AlsaMixer() override { snd_mixer_close(mixer_); }

  bool setVolume(std::uint16_t value) override {
    // Rounds to nearest. With a range of 0..100, a value of 32768 gives (3276800+32767)/65535 =
    // 50, and 65535 gives 100.
    const long v = min_ + static_cast<long>((static_cast<long long>(max_ - min_) * value + 32767) / 65535);
    return snd_mixer_selem_set_playback_volume_all(elem_, v) >= 0;
  }

  std::uint16_t volume() override {
    long v = 0;
    // Handles pending events first, so a change made by another client is seen.
    snd_mixer_handle_events(mixer_);
    // An empty range or a failed read gives 0. Only the front-left channel is read.
    if (max_ <= min_ || snd_mixer_selem_get_playback_volume(elem_, SND_MIXER_SCHN_FRONT_LEFT, &v) < 0) return 0;
    // Rounds to nearest. With a range of 0..100, a volume of 50 gives (3276750+50)/100 = 32768, so
    // setVolume's value comes back.
    return static_cast<std::uint16_t>((static_cast<long long>(v - min_) * 65535 + (max_ - min_) / 2) / (max_ - min_));
  }

  bool setMute(bool muted) override {
    if (!snd_mixer_selem_has_playback_switch(elem_)) return false;
    // The switch is on when sound plays, so muting writes 0 to all channels.
    return snd_mixer_selem_set_playback_switch_all(elem_, muted ? 0 : 1) >= 0;
  }

  bool muted() override {
    int on = 1;
    snd_mixer_handle_events(mixer_);
    // An element without a playback switch never counts as muted.
    if (!snd_mixer_selem_has_playback_switch(elem_)) return false;
    snd_mixer_selem_get_playback_switch(elem_, SND_MIXER_SCHN_FRONT_LEFT, &on);
    return on == 0;
  }

  bool recordingMuted() override {
    int on = 1;
    snd_mixer_handle_events(mixer_);
    if (!snd_mixer_selem_has_capture_switch(elem_)) return false;
    snd_mixer_selem_get_capture_switch(elem_, SND_MIXER_SCHN_FRONT_LEFT, &on);
    return on == 0;
  }

  bool hasMute() override { return snd_mixer_selem_has_playback_switch(elem_) != 0; }
  // The element's capture switch: what the card plays may be routed into what it records.
  bool hasRecordingMute() override { return snd_mixer_selem_has_capture_switch(elem_) != 0; }

  bool isNull() const override { return false; }

private:
  snd_mixer_t* mixer_;
  snd_mixer_elem_t* elem_;
  long min_ = 0;
  long max_ = 0;
};

// Installed as ALSA's error handler, so the library prints nothing.
void quietErrors(const char*, int, const char*, int, const char*, ...) {}

snd_mixer_elem_t* findElement(snd_mixer_t* mixer, const char* name) {
  snd_mixer_selem_id_t* id = nullptr;
  // The id lives on the stack and is freed when this function returns.
  snd_mixer_selem_id_alloca(&id);
  snd_mixer_selem_id_set_index(id, 0);
  snd_mixer_selem_id_set_name(id, name);
  snd_mixer_elem_t* elem = snd_mixer_find_selem(mixer, id);
  // Only the element named this, at index 0, that has a playback volume qualifies.
  return elem && snd_mixer_selem_has_playback_volume(elem) ? elem : nullptr;
}

} // namespace

std::unique_ptr<Mixer> openAlsaMixer() {
  // Installed before the mixer is opened, so the failures below print nothing.
  snd_lib_error_set_handler(quietErrors);
  snd_mixer_t* mixer = nullptr;
  if (snd_mixer_open(&mixer, 0) < 0) return nullptr;
  if (snd_mixer_attach(mixer, "default") < 0 || snd_mixer_selem_register(mixer, nullptr, nullptr) < 0 ||
      snd_mixer_load(mixer) < 0) {
    // Every failure path closes the mixer. On success, AlsaMixer takes ownership of it.
    snd_mixer_close(mixer);
    return nullptr;
  }
  // PCM is tried before Master.
  snd_mixer_elem_t* elem = findElement(mixer, "PCM");
  if (!elem) elem = findElement(mixer, "Master");
  if (!elem) {
    snd_mixer_close(mixer);
    return nullptr;
  }
  return std::make_unique<AlsaMixer>(mixer, elem);
}

std::unique_ptr<Mixer> openMixer() {
  // With no usable ALSA element the caller still gets a mixer, a NullMixer.
  if (auto alsa = openAlsaMixer()) return alsa;
  return std::make_unique<NullMixer>();
}

} // namespace quenbar::audio
