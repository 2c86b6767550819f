// Test drives as folders mapped to letters.
#include "sim/storage_recorder/drive_fixture.h"

#include "platform/os/drives.h"

namespace quenbar::sim {
namespace fs = std::filesystem;

namespace {
// Upper-cases ASCII letters only and passes anything else through, so drives are keyed by
// upper-case letter.
char upper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}
} // namespace

DriveFixture::DriveFixture(fs::path base) : base_(std::move(base)) {}

// Unmaps every letter still held; letters that vanished were unmapped already.
DriveFixture::~DriveFixture() {
  std::lock_guard lock(mutex_);
  for (const auto& [letter, d] : drives_) os::setDriveOverride(letter, {});
}

// Each letter gets its own folder drive_<letter> under base_. Adding a letter again replaces its
// entry and reuses the folder.
fs::path DriveFixture::addDrive(char letter, std::shared_ptr<StorageRecorder> recorder, bool recorderFolder) {
  letter = upper(letter);
  fs::path folder = base_ / (std::string("drive_") + letter);
  fs::create_directories(folder);
  if (recorderFolder) fs::create_directories(folder / kRecorderFolder);
  {
    std::lock_guard lock(mutex_);
    drives_[letter] = {folder, std::move(recorder)};
  }
  os::setDriveOverride(letter, folder);
  return folder;
}

void DriveFixture::vanish(char letter) {
  letter = upper(letter);
  // The entry is copied out and erased under the lock, so unmapping, removal and unplugging all
  // run without it.
  FixtureDrive d;
  {
    std::lock_guard lock(mutex_);
    auto it = drives_.find(letter);
    if (it == drives_.end()) return;
    d = it->second;
    drives_.erase(it);
  }
  os::setDriveOverride(letter, {});
  std::error_code ec;
  // Errors while removing the folder are ignored; by then the letter is already unmapped.
  fs::remove_all(d.folder, ec);
  if (d.recorder) d.recorder->unplug();
}

std::optional<FixtureDrive> DriveFixture::drive(char letter) const {
  std::lock_guard lock(mutex_);
  // The letter is upper-cased before lookup, so 'e' and 'E' find the same drive.
  auto it = drives_.find(upper(letter));
  if (it == drives_.end()) return std::nullopt;
  return it->second;
}

std::map<char, FixtureDrive> DriveFixture::drives() const {
  std::lock_guard lock(mutex_);
  return drives_;
}

} // namespace quenbar::sim
