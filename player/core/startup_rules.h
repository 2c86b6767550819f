// The start-up decisions of the player that need no window: the prerequisite checks in their
// order with the message each failure shows, the single-instance decision, and the command line.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quenbar::player {

// The name of the player's single-instance mutex.
inline constexpr const char* kInstanceMutexName = "QUENBAR-VOSSDEL";

// The questions the checks ask, answered by the system (or by a test).
class IStartupProbe {
public:
  virtual ~IStartupProbe() = default;
  virtual bool readOsVersion() = 0;      // false: message 11030, the start goes on
  virtual bool needsLargeDiskCall() = 0; // the system should have the large-disk free-space call
  virtual bool loadSystemLibrary() = 0;  // false: message 10501, end
  virtual bool hasLargeDiskCall() = 0;   // false: message 10504, end
  virtual bool loadConverter() = 0;      // Ratefold and its Resampling; false: end silently
  virtual bool hasWaveOutput() = 0;      // false: message 61599, end
  virtual bool hasAdpcmCodec() = 0;      // false: message 11083, end
  virtual bool ReadInstallInfo() = 0;    // false: it showed its own message; end
  virtual bool initAutomation() = 0;     // false: end silently
};

struct StartupMessage {
  unsigned textId;
  unsigned captionId; // 10002 "エラー" or 61541 "Vossdel"
};

struct StartupVerdict {
  bool proceed = true;
  std::vector<StartupMessage> messages; // error boxes to show, in order, before going on or ending
};

// Runs the checks in the player's order, stopping at the first that ends the start.
StartupVerdict checkPrerequisites(IStartupProbe& probe);

// A second instance: the name exists. It posts UM_RESTORE_WINDOW to the first one's window, found
// by the application title upper-cased, and ends.
enum class InstanceDecision { kFirst, kSecondFoundWindow, kSecondNoWindow };
InstanceDecision decideInstance(bool mutexExists, bool windowFound);

// The "-O" and "-P" options: the option, a blank and a quoted file path.
struct CommandLine {
  bool optionO = false;
  bool optionP = false;
  std::string curFolder; // the path's folder, without its trailing separator
  std::string curFile;   // the file name with its extension
};
CommandLine parseCommandLine(std::string_view tail);

} // namespace quenbar::player
