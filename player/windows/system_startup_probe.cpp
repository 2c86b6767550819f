// The start-up questions asked of the system.
#include "player/windows/system_startup_probe.h"

#include "platform/os/automation_server.h"
#include "platform/os/version.h"
#include "player/windows/dictation_app.h"

namespace quenbar::player {

SystemStartupProbe::SystemStartupProbe(CDictationApp& app, WaveOutputFactory openOutput, AdpcmCodec codec)
    : app_(app), openOutput_(std::move(openOutput)), codec_(std::move(codec)) {}

// On the Windows platform id, only the low 16 bits of the build are compared, so a build of
// 0x1000457 (low part 1111) answers true. On WindowsNT, a major version of 4 or more answers true,
// and any other platform answers false.
bool SystemStartupProbe::needsLargeDiskCall() {
  const os::VersionProfile& p = os::versionProfile();
  if (p.platformId == os::PlatformId::Windows) return (p.build & 0xFFFF) > 1000;
  return p.platformId == os::PlatformId::WindowsNT && p.major >= 4;
}

bool SystemStartupProbe::loadConverter() {
  return app_.bindConverter();
}

// An empty factory answers false without being called. Otherwise the answer is whether the factory
// returned a non-null output for 11025 Hz with one channel.
bool SystemStartupProbe::hasWaveOutput() {
  // Opened in the standard quality's format and closed again at once.
  return openOutput_ && openOutput_(11025, 1) != nullptr;
}

bool SystemStartupProbe::ReadInstallInfo() {
  return app_.m_Settings.ReadInstallInfo();
}

// True only when the platform layer reports a non-empty automation folder.
bool SystemStartupProbe::initAutomation() {
  return !os::automationDir().empty();
}

} // namespace quenbar::player
