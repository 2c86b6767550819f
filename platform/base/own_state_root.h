// A fresh state root for a program that is not a test (a benchmark): a new folder under the
// temporary folder, named by QUENBAR_ROOT for this process and its children, removed at the end.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace quenbar::base {

class OwnStateRoot {
public:
  OwnStateRoot() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "quenbar-bench-XXXXXX").string();
    if (::mkdtemp(tmpl.data())) {
      path_ = tmpl;
      ::setenv("QUENBAR_ROOT", tmpl.c_str(), 1);
    }
  }
  ~OwnStateRoot() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  OwnStateRoot(const OwnStateRoot&) = delete;
  OwnStateRoot& operator=(const OwnStateRoot&) = delete;

  bool made() const { return !path_.empty(); }

private:
  std::filesystem::path path_;
};

} // namespace quenbar::base
