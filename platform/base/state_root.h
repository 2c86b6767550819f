// Where the suite keeps its state: one root named by QUENBAR_ROOT, else the user's XDG folders.
// Lasting state (the registry hives) lives under lastingDir(); locks, sockets and volatile
// state under runtimeDir(), which vanishes with the user's session.
#pragma once

#include <filesystem>
#include <string>

#pragma GCC visibility push(default)
namespace quenbar::base {

// $QUENBAR_ROOT/data, else $XDG_DATA_HOME/quenbar (or ~/.local/share/quenbar). Created 0700.
std::filesystem::path lastingDir();

// $QUENBAR_ROOT/run, else $XDG_RUNTIME_DIR/quenbar, else /tmp/quenbar-<uid>. Created 0700 and
// refused (empty path) when it exists but belongs to another user or is open to others.
std::filesystem::path runtimeDir();

// A sub-folder of one of the above, created 0700 with its parents; empty path on failure.
std::filesystem::path ensurePrivateDir(const std::filesystem::path& dir);

// Folder of the running executable.
std::filesystem::path executableDir();

// The suite's tree is the folder above the executable's bin folder. The build tree keeps its shared
// libraries and driver modules in lib/; the installed tree keeps them in a private lib/quenbar/ (the
// folder its programs' RPATH names, never one on the system's search path) and its data in
// share/quenbar/. A tree is the installed one when it has that private folder.
inline constexpr const char* kPrivateLibFolder = "lib/quenbar";
inline constexpr const char* kDataFolder = "share/quenbar";
bool isInstalledTree(const std::filesystem::path& prefix);

// The suite's own library folder: bin/../lib, or bin/../lib/quenbar in the installed tree.
std::filesystem::path suiteLibDir();
// The folder of the suite's data files: the tree itself, or bin/../share/quenbar in the installed
// tree.
std::filesystem::path suiteDataDir();

} // namespace quenbar::base
#pragma GCC visibility pop
