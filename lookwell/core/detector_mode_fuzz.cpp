// Fuzz target: the detector's command line. The input is its arguments after the program, each
// ended by a NUL byte (the last one by the input's end). The mode is one of the three.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "lookwell/core/detector_mode.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> args;
  std::string arg;
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      args.push_back(std::move(arg));
      arg.clear();
    } else {
      arg.push_back(static_cast<char>(data[i]));
    }
  }
  if (size > 0) args.push_back(std::move(arg));
  const int mode = quenbar::lookwell::DetectorModeOf(args);
  if (mode < 0 || mode > 2) std::abort();
  return 0;
}
