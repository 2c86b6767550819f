// Fuzz target: the player's command line, the tail after the program as the player joins it. The
// input is the tail's bytes. The file name never holds a separator, and folder and name together
// are the path the tail gave.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "player/core/startup_rules.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string tail(reinterpret_cast<const char*>(data), size);
  const auto line = quenbar::player::parseCommandLine(tail);
  if (line.optionO && line.optionP) std::abort();
  if (line.curFile.find('/') != std::string::npos) std::abort();
  if (!line.curFolder.empty()) {
    const std::string path = line.curFolder == "/" ? "/" + line.curFile : line.curFolder + "/" + line.curFile;
    if (std::string_view(tail).find(path) == std::string_view::npos) std::abort();
  }
  return 0;
}
