// The whole contents of a file as bytes, for tests and small settings files; empty when the file
// cannot be read.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#pragma GCC visibility push(default)
namespace quenbar::base {

inline std::string fileContents(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

} // namespace quenbar::base
#pragma GCC visibility pop
