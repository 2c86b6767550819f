// The machine-wide installation keys the suite's programs read, as a table of rows, and the
// step that writes them for one install tree.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "platform/keys/key.h"

namespace quenbar::install {

// One value under HKEY_LOCAL_MACHINE. In `text`, "${program}" stands for the tree's program folder and
// "${help}" for its help folder (os::programFolder, os::helpFolder).
struct InstallRow {
  const char* key;
  const char* value;
  keys::ValueType type;
  const char* text;     // Sz rows
  std::uint32_t number; // Dword rows
};

std::span<const InstallRow> installRows();

// The text of a row for the tree `prefix`.
std::string expandRowText(const InstallRow& row, const std::filesystem::path& prefix);

// Creates each row's key and writes its value; existing values are overwritten, so running it
// again is safe. The caller must have made the machine hive writable. On failure returns the
// status and names the row in `error`.
keys::Status writeInstallKeys(const std::filesystem::path& prefix, std::string* error);

// The first start of a program: the keys of the user's machine hive (a per-user hive here, which a
// package's install script run as root cannot reach) are written for the running program's tree
// when the program folder's value is missing; keys already there, for this tree or another, stay.
// Opens the machine hive for writing only for that. True when the keys were there or are written.
bool ensureInstallKeys();

} // namespace quenbar::install
