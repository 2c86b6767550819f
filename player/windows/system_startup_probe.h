// The system's answers to the player's start-up questions. The audio layer and the codec that the
// start asks can be replaced, for a system without them.
#pragma once

#include "player/core/adpcm_wave_reader.h"
#include "player/core/startup_rules.h"
#include "player/core/wave_player.h"

namespace quenbar::player {

class CDictationApp;

class SystemStartupProbe : public IStartupProbe {
public:
  explicit SystemStartupProbe(CDictationApp& app, WaveOutputFactory openOutput = audio::openWaveOutput,
                              AdpcmCodec codec = systemAdpcmCodec());

  // The OS version is the platform layer's profile, always at hand.
  bool readOsVersion() override { return true; }
  bool needsLargeDiskCall() override;
  // The free-space call is the platform layer's own and always there.
  bool loadSystemLibrary() override { return true; }
  bool hasLargeDiskCall() override { return true; }
  bool loadConverter() override;
  // The audio layer opens an output: the sound card, or the null device where there is none.
  bool hasWaveOutput() override;
  bool hasAdpcmCodec() override { return CheckAdpcmCodec(codec_); }
  bool ReadInstallInfo() override;
  // The automation support: the folder where the player registers its class.
  bool initAutomation() override;

private:
  CDictationApp& app_;
  WaveOutputFactory openOutput_;
  AdpcmCodec codec_;
};

} // namespace quenbar::player
