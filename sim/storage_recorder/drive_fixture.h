// Drives for tests: folders mapped to drive letters through platform/os, each optionally holding
// a simulated storage recorder and the recorder's folders, so that drive detection runs end to end.
//
// Threading: set up from the test's thread; the lookups are thread-safe.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "sim/storage_recorder/storage_recorder.h"

namespace quenbar::sim {

inline constexpr char kRecorderFolder[] = "DSS_FLDA";

struct FixtureDrive {
  std::filesystem::path folder;
  std::shared_ptr<StorageRecorder> recorder; // null for an ordinary drive
};

class DriveFixture {
public:
  // Drive folders are made inside `base` (which must exist).
  explicit DriveFixture(std::filesystem::path base);
  ~DriveFixture(); // removes the letters it mapped
  DriveFixture(const DriveFixture&) = delete;
  DriveFixture& operator=(const DriveFixture&) = delete;

  // A removable drive at `letter`. With `recorderFolder` its root holds "DSS_FLDA" (as a
  // recorder's volume does). Returns the drive's folder.
  std::filesystem::path addDrive(char letter, std::shared_ptr<StorageRecorder> recorder = nullptr,
                                 bool recorderFolder = true);
  // The volume goes away: its letter is unmapped, its folder removed, its recorder unplugged.
  void vanish(char letter);

  // The drive at `letter` while it is there (upper or lower case).
  std::optional<FixtureDrive> drive(char letter) const;
  std::map<char, FixtureDrive> drives() const;

private:
  const std::filesystem::path base_;
  mutable std::mutex mutex_;
  std::map<char, FixtureDrive> drives_;
};

} // namespace quenbar::sim
