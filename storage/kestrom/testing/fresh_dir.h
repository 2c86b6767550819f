// An empty folder of the test's own under the temporary folder, for the road tests' sockets and
// drive fixtures.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <string>

namespace quenbar::kestrom::testing {

inline std::filesystem::path freshDir(const std::string& name) {
  std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("kestrom-" + name + "-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

} // namespace quenbar::kestrom::testing
