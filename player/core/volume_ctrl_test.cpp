// The volume slider onto the mixer: 16 levels to 0..65535, the top of the slider loudest, the level
// kept in the settings, and the null mixer holding the value where there is no card.
#include <gtest/gtest.h>

#include "player/core/settings.h"
#include "player/core/volume_ctrl.h"

namespace {

using namespace quenbar::player;

TEST(VolumeCtrl, SliderToMixerValue) {
  struct Case {
    int position; // slider range 1..16, top (1) loudest
    int level;
    std::uint16_t value;
  } cases[] = {{1, 16, 65535}, {16, 1, 0}, {10, 7, 6 * 4369}, {0, 16, 65535}, {40, 1, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.position);
    CVolumeCtrl v;
    int stored = 0;
    EXPECT_EQ(v.SetVolume(1, c.position, stored), c.level);
    EXPECT_EQ(stored, c.level);
    EXPECT_EQ(v.mixer().volume(), c.value);
    EXPECT_EQ(v.m_dwVolume, c.value | std::uint32_t{c.value} << 16) << "both channels, no spill";
    EXPECT_EQ(levelForVolume(c.value), c.level) << "the mixer's value maps back onto the slider";
    EXPECT_EQ(sliderPositionForLevel(1, kVolumeLevels, c.level), std::clamp(c.position, 1, 16));
  }
}

TEST(VolumeCtrl, NullMixerKeepsValueAndMuteAndLevelIsSaved) {
  CVolumeCtrl v;
  if (v.OpenMixer() == 0) {
    EXPECT_TRUE(v.mixer().isNull());
    EXPECT_TRUE(v.setMute(true));
    EXPECT_TRUE(v.mixer().muted());
    EXPECT_TRUE(v.setMute(false));
    EXPECT_FALSE(v.mixer().muted());
  }
  // The bar keeps the slider's position in the settings when it closes and starts from it.
  PlayerSettings settings;
  v.SetVolume(1, 5, settings.m_nVolumeLevel);
  EXPECT_EQ(settings.m_nVolumeLevel, 12);
  settings.m_nVolume = 5;
  settings.SaveRecordingSettings("Download\\AnotherSetting");
  PlayerSettings again;
  again.LoadRecordingSettings("Download\\AnotherSetting");
  CVolumeCtrl restored;
  int level = 0;
  restored.SetVolume(1, again.m_nVolume, level);
  EXPECT_EQ(level, 12);
  EXPECT_EQ(restored.mixer().volume(), 11 * 4369);
}

// A card's mixer with the mutes it is given, starting muted.
class CardMixer : public quenbar::audio::NullMixer {
public:
  CardMixer(bool mute, bool recordingMute) : mute_(mute), recordingMute_(recordingMute) { NullMixer::setMute(true); }
  bool setMute(bool muted) override { return mute_ && NullMixer::setMute(muted); }
  bool hasMute() override { return mute_; }
  bool hasRecordingMute() override { return recordingMute_; }
  bool isNull() const override { return false; }

private:
  bool mute_, recordingMute_;
};

TEST(VolumeCtrl, OpeningTheMixerUnmutesTheLineWhereTheCardAlsoRecordsIt) {
  struct Case {
    bool mute, recordingMute, mutedAfter;
  } cases[] = {{true, true, false}, {true, false, true}, {false, true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.mute) + std::to_string(c.recordingMute));
    auto mixer = std::make_unique<CardMixer>(c.mute, c.recordingMute);
    CardMixer* card = mixer.get();
    CVolumeCtrl v(std::move(mixer));
    EXPECT_EQ(v.OpenMixer(), 1);
    EXPECT_EQ(card->muted(), c.mutedAfter);
  }
}

} // namespace
