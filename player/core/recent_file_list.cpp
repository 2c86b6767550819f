// The recent-file list on the player's profile.
#include "player/core/recent_file_list.h"

#include <algorithm>

#include "player/core/settings_profile.h"

namespace quenbar::player {
namespace {

std::string entryName(std::size_t i) {
  return "File" + std::to_string(i + 1);
}

} // namespace

void RecentFileList::Load() {
  entries_.clear();
  for (std::size_t i = 0; i < size_; ++i) {
    std::string path = profile::getString(kRecentFileSection, entryName(i), "");
    if (!path.empty() && std::find(entries_.begin(), entries_.end(), path) == entries_.end())
      entries_.push_back(std::move(path));
  }
}

void RecentFileList::add(const std::string& path) {
  if (path.empty() || size_ == 0) return;
  entries_.erase(std::remove(entries_.begin(), entries_.end(), path), entries_.end());
  entries_.insert(entries_.begin(), path);
  if (entries_.size() > size_) entries_.resize(size_);
}

bool RecentFileList::save() const {
  bool ok = true;
  // The slots past the entries are emptied, so that nothing stale comes back.
  for (std::size_t i = 0; i < size_; ++i)
    ok &= profile::writeString(kRecentFileSection, entryName(i), i < entries_.size() ? entries_[i] : "");
  return ok;
}

} // namespace quenbar::player
