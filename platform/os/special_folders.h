// Folders the programs treat as the system's special folders.
#pragma once

#include <filesystem>

#pragma GCC visibility push(default)
namespace quenbar::os {

// The user's documents folder: XDG_DOCUMENTS_DIR, else the one named in
// $XDG_CONFIG_HOME/user-dirs.dirs (or ~/.config/user-dirs.dirs), else ~/Documents.
std::filesystem::path personalFolder();

// $TMPDIR when it names an existing folder, else /tmp.
std::filesystem::path tempFolder();

// The suite's build or install tree (the folder above the executable's bin folder).
std::filesystem::path installPrefix();

// What the installation keys name for the tree `prefix`: the program folder, where the detector's
// rows find "VSL.exe" (the tree itself, or the private library folder of the installed tree), and the
// folder of the help pages (help/, or share/quenbar/help).
std::filesystem::path programFolder(const std::filesystem::path& prefix);
std::filesystem::path helpFolder(const std::filesystem::path& prefix);
// The same for the running program's own tree.
std::filesystem::path helpFolder();

} // namespace quenbar::os
#pragma GCC visibility pop
