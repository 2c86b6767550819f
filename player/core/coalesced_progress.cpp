// The progress hand-over from a worker to the window thread.
#include "player/core/coalesced_progress.h"

#include <utility>

namespace quenbar::player {

bool CoalescedProgress::changed() {
  // A hand-over is already pending, and the later take picks up this newer value too.
  if (waiting_) return false;
  waiting_ = true;
  return true;
}

bool CoalescedProgress::setFileText(const std::string& text) {
  std::lock_guard lock(mutex_);
  changes_.fileText = text;
  return changed();
}

bool CoalescedProgress::setFolderText(const std::string& text) {
  std::lock_guard lock(mutex_);
  changes_.folderText = text;
  return changed();
}

bool CoalescedProgress::setRemainText(const std::string& text) {
  std::lock_guard lock(mutex_);
  changes_.remainText = text;
  return changed();
}

bool CoalescedProgress::setPercent(int percent) {
  std::lock_guard lock(mutex_);
  changes_.percent = percent;
  return changed();
}

ProgressChanges CoalescedProgress::take() {
  std::lock_guard lock(mutex_);
  // Clearing the flag before taking means the next change asks for a new hand-over.
  waiting_ = false;
  // Leaves every field unset, so the next take reports only values set after this one.
  return std::exchange(changes_, {});
}

} // namespace quenbar::player
