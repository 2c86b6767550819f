// Folders the programs treat as the system's special folders.
#pragma once

#include <filesystem>

namespace quenbar::os {

// The user's documents folder: XDG_DOCUMENTS_DIR, else the one named in
// $XDG_CONFIG_HOME/user-dirs.dirs (or ~/.config/user-dirs.dirs), else ~/Documents.
std::filesystem::path personalFolder();

// $TMPDIR when it names an existing folder, else /tmp.
std::filesystem::path tempFolder();

// The suite's build or install tree (the folder above the executable's bin folder).
std::filesystem::path installPrefix();

} // namespace quenbar::os
