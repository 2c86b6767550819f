// The start-up checks in their order, the single-instance decision and the command line.
#include "player/core/startup_rules.h"

#include "platform/base/ascii.h"
#include "player/res/player_string_ids.h"

namespace quenbar::player {

namespace {

constexpr unsigned kCaptionError = IDS_ERROR_CAPTION;
constexpr unsigned kCaptionApp = IDS_STARTUP_CAPTION;

// Compares the first three characters case-insensitively, so "-o " matches "-O ". The third
// character is the blank, so an option with nothing after it does not match.
bool startsWithOption(std::string_view tail, std::string_view option) {
  return tail.size() >= 3 && base::equalNoCase(tail.substr(0, 3), option);
}

} // namespace

StartupVerdict checkPrerequisites(IStartupProbe& probe) {
  StartupVerdict v;
  // Returns a copy of `v` with proceed false. A text of 0 adds no message, for checks that end
  // silently or have already shown their own.
  auto end = [&v](unsigned text, unsigned caption) {
    if (text) v.messages.push_back({text, caption});
    v.proceed = false;
    return v;
  };
  // The only failing check that lets the start go on.
  if (!probe.readOsVersion()) v.messages.push_back({IDS_OS_INFO_UNREADABLE, kCaptionError});
  if (probe.needsLargeDiskCall()) {
    if (!probe.loadSystemLibrary()) return end(IDS_SYSTEM_LIBRARY_MISSING, kCaptionError);
    if (!probe.hasLargeDiskCall()) return end(IDS_SYSTEM_FREE_SPACE_MISSING, kCaptionError);
  }
  if (!probe.loadConverter()) return end(0, 0);
  if (!probe.hasWaveOutput()) return end(61599, kCaptionApp);
  if (!probe.hasAdpcmCodec()) return end(11083, kCaptionError);
  if (!probe.ReadInstallInfo()) return end(0, 0);
  if (!probe.initAutomation()) return end(0, 0);
  return v;
}

InstanceDecision decideInstance(bool mutexExists, bool windowFound) {
  if (!mutexExists) return InstanceDecision::kFirst;
  return windowFound ? InstanceDecision::kSecondFoundWindow : InstanceDecision::kSecondNoWindow;
}

CommandLine parseCommandLine(std::string_view tail) {
  CommandLine c;
  if (tail.empty()) return c;
  if (startsWithOption(tail, "-O "))
    c.optionO = true;
  else if (startsWithOption(tail, "-P "))
    c.optionP = true;
  std::string_view path = tail;
  // The prefix is dropped only when an option matched. Otherwise the whole tail is the path.
  if (c.optionO || c.optionP) path.remove_prefix(3);
  while (!path.empty() && path.front() == ' ') path.remove_prefix(1);
  while (!path.empty() && path.back() == ' ') path.remove_suffix(1);
  // Quotes are removed only when they are at both ends.
  if (path.size() >= 2 && path.front() == '"' && path.back() == '"') path = path.substr(1, path.size() - 2);
  // `-O "/music/a.wav"` gives folder "/music" and file "a.wav". "/a.wav" gives an empty folder,
  // which becomes "/".
  const auto slash = path.rfind('/');
  if (slash == std::string_view::npos) {
    c.curFile = std::string(path);
    return c;
  }
  c.curFolder.assign(path.data(), slash);
  c.curFile.assign(path.data() + slash + 1, path.size() - slash - 1);
  if (c.curFolder.empty()) c.curFolder = "/";
  return c;
}

} // namespace quenbar::player
