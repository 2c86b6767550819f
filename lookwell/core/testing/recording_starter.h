// For the detector's tests: a program starter that records what would have started.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "lookwell/core/device_manager.h"

namespace quenbar::lookwell::testing {

struct Started {
  std::string program;
  std::vector<std::string> args;
  bool operator==(const Started&) const = default;
};

class RecordingStarter final : public ProgramStarter {
public:
  bool start(const std::filesystem::path& program, const std::vector<std::string>& args, os::Process*, int*) override {
    std::lock_guard lock(mutex_);
    started_.push_back({program.string(), args});
    return !fail;
  }
  // Every start fails (after it is recorded).
  std::atomic<bool> fail{false};
  std::vector<Started> started() const {
    std::lock_guard lock(mutex_);
    return started_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    started_.clear();
  }

private:
  mutable std::mutex mutex_;
  std::vector<Started> started_;
};

} // namespace quenbar::lookwell::testing
