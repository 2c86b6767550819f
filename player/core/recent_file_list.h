// The player's list of recently opened files: four paths kept in the player's settings under
// "Recent File List" as "File1" to "File4", the latest first.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace quenbar::player {

inline constexpr const char* kRecentFileSection = "Recent File List";

class RecentFileList {
public:
  explicit RecentFileList(std::size_t size = 4) : size_(size) {}

  // Reads the stored entries; empty ones are left out.
  void Load();
  // Puts path first; a path already listed moves up, and the oldest drops off a full list.
  void add(const std::string& path);
  // Writes the entries as they stand; false when a write failed.
  bool save() const;

  const std::vector<std::string>& entries() const { return entries_; }

private:
  std::size_t size_;
  std::vector<std::string> entries_;
};

} // namespace quenbar::player
