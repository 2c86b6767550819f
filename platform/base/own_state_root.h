// A fresh state root for one run of a test or benchmark program: a new folder under the temporary
// folder, named by QUENBAR_ROOT for this process and its children, removed at the end (kept when
// QUENBAR_KEEP_ROOT is set, to look at after a failure).
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#pragma GCC visibility push(default)
namespace quenbar::base {

class OwnStateRoot {
public:
  explicit OwnStateRoot(std::string_view prefix = "quenbar-bench") {
    std::string tmpl = (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    if (::mkdtemp(tmpl.data())) {
      path_ = tmpl;
      ::setenv("QUENBAR_ROOT", tmpl.c_str(), 1);
    }
  }
  ~OwnStateRoot() {
    std::error_code ec;
    if (!path_.empty() && !std::getenv("QUENBAR_KEEP_ROOT")) std::filesystem::remove_all(path_, ec);
  }
  OwnStateRoot(const OwnStateRoot&) = delete;
  OwnStateRoot& operator=(const OwnStateRoot&) = delete;

  bool made() const { return !path_.empty(); }

private:
  std::filesystem::path path_;
};

} // namespace quenbar::base
#pragma GCC visibility pop
