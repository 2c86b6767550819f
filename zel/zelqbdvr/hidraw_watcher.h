// Turns hidraw nodes appearing in /dev into HID interface arrivals on deviceEvents(), so that a
// recorder switched to HID mode is found when the system gives it its node, and nodes going away
// into removals, so that an unplugged one leaves its slot.
#pragma once

#include <filesystem>
#include <thread>

namespace quenbar::zel {

class HidrawWatcher {
public:
  // Watches `folder` (tests give their own) on a thread of its own; without inotify it does nothing.
  explicit HidrawWatcher(std::filesystem::path folder = "/dev");
  ~HidrawWatcher();
  HidrawWatcher(const HidrawWatcher&) = delete;
  HidrawWatcher& operator=(const HidrawWatcher&) = delete;

private:
  void run(std::stop_token stop);

  std::filesystem::path folder_;
  int inotify_ = -1;
  int wake_ = -1;
  std::jthread thread_;
};

} // namespace quenbar::zel
