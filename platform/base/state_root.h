// Where the suite keeps its state: one root named by QUENBAR_ROOT, else the user's XDG folders.
// Lasting state (the registry hives) lives under lastingDir(); locks, sockets and volatile
// state under runtimeDir(), which vanishes with the user's session.
#pragma once

#include <filesystem>
#include <string>

namespace quenbar::base {

// $QUENBAR_ROOT/data, else $XDG_DATA_HOME/quenbar (or ~/.local/share/quenbar). Created 0700.
std::filesystem::path lastingDir();

// $QUENBAR_ROOT/run, else $XDG_RUNTIME_DIR/quenbar, else /tmp/quenbar-<uid>. Created 0700 and
// refused (empty path) when it exists but belongs to another user or is open to others.
std::filesystem::path runtimeDir();

// A sub-folder of one of the above, created 0700 with its parents; empty path on failure.
std::filesystem::path ensurePrivateDir(const std::filesystem::path& dir);

// Folder of the running executable and the suite's own library folder beside it (bin/../lib).
std::filesystem::path executableDir();
std::filesystem::path suiteLibDir();

} // namespace quenbar::base
