// What a progress dialog shows, handed from its worker to the window thread without a backlog:
// the worker's calls only overwrite the latest texts and position, and at most one hand-over is
// waiting for the window thread at a time, however fast the worker reports.
#pragma once

#include <mutex>
#include <optional>
#include <string>

namespace quenbar::player {

// What changed since the window thread last took it.
struct ProgressChanges {
  std::optional<std::string> fileText;
  std::optional<std::string> folderText;
  std::optional<std::string> remainText;
  std::optional<int> percent;
};

class CoalescedProgress {
public:
  // The worker's side. Each returns true when the caller must hand over (post a call that takes
  // the changes): nothing was waiting to be taken before.
  bool setFileText(const std::string& text);
  bool setFolderText(const std::string& text);
  bool setRemainText(const std::string& text);
  bool setPercent(int percent);

  // The window thread's side: the latest of each value changed since the last take. A later
  // change asks for a hand-over again.
  ProgressChanges take();

private:
  bool changed(); // with mutex_ held

  std::mutex mutex_;
  ProgressChanges changes_;
  bool waiting_ = false;
};

} // namespace quenbar::player
