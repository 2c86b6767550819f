// The naming rules of the new-folder and rename-file dialog: the characters a name may not hold
// and what an entered name is checked against.
#pragma once

#include <array>
#include <filesystem>
#include <string>
#include <string_view>

namespace quenbar::player {

// True when `text` holds a character a name may not hold: \ / : , ; * ? " < > | (and "." for a
// file name).
bool hasForbiddenChars(std::string_view text, bool fileMode);
// `text` without those characters.
std::string stripForbiddenChars(std::string_view text, bool fileMode);

// The string id of the refusal of a name (0: accepted).
// Folder mode: empty 61571, one of the reserved names (exactly) 61787, an existing entry of the
// folder 61784; "." and ".." are refused like an existing entry.
// File mode: an existing "<name>.wav" in the folder 11079 (an empty or unchanged name is accepted
// and keeps the old name).
// The main frame's name check of a folder renamed in place: 61571 for an empty text, 61570 for a
// text holding \ / : , * ? " < > | (the first of them in that order is named), else 0.
struct NameCheck {
  unsigned stringId = 0;
  char offending = 0;
};
NameCheck validateNameText(std::string_view text);

// Whether `text` is exactly one of the five display names of the fixed folders (case kept).
bool isReservedFolderName(std::string_view text, const std::array<std::string, 5>& reserved);

unsigned checkFolderName(std::string_view text, const std::filesystem::path& folder,
                         const std::array<std::string, 5>& reserved);
unsigned checkFileName(std::string_view text, std::string_view currentName, const std::filesystem::path& folder);

} // namespace quenbar::player
