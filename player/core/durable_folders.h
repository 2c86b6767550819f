// Folders the player makes for recordings. A new folder's name lives in its parent's entries,
// which a power cut may lose until the parent is synced, so every folder made here is synced
// into its parent before the call returns, and files moved into place sync their folder.
#pragma once

#include <filesystem>
#include <system_error>

namespace quenbar::player {

// Writes a folder's entries (names made, moved or removed in it) to the disk. False when the
// folder could not be opened or synced.
bool syncFolder(const std::filesystem::path& dir);

// Makes one folder in an existing parent and syncs the parent: true when this call made it (as
// std::filesystem::create_directory; ec is set on a failure).
bool makeFolder(const std::filesystem::path& dir, std::error_code& ec);

// Makes dir and each missing folder above it, each synced into its parent as it is made. True
// when dir is a directory afterwards (ec is set otherwise).
bool makeFolders(const std::filesystem::path& dir, std::error_code& ec);

// For tests: called with every folder syncFolder syncs, on the syncing thread; nullptr for none.
using FolderSyncObserver = void (*)(const std::filesystem::path& dir);
void setFolderSyncObserver(FolderSyncObserver observer);

} // namespace quenbar::player
