// The naming rules of the folder and file name dialog.
#include "player/core/folder_name_rules.h"
#include "player/res/player_string_ids.h"

#include <algorithm>
#include <sys/stat.h>

namespace quenbar::player {

namespace {

// Both the filter and the check below use this set; validateNameText keeps a list of its own that
// has no semicolon.
constexpr std::string_view kForbidden = "\\/:,;*?\"<>|";

// In file mode a dot is refused too, so "v1.2" keeps its dot as a folder name but becomes "v12" as
// a file name.
bool forbidden(char c, bool fileMode) {
  return kForbidden.find(c) != std::string_view::npos || (fileMode && c == '.');
}

// lstat does not follow a link, so a dangling symbolic link of that name still counts as taken.
bool entryExists(const std::filesystem::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

} // namespace

bool hasForbiddenChars(std::string_view text, bool fileMode) {
  return std::any_of(text.begin(), text.end(), [&](char c) { return forbidden(c, fileMode); });
}

std::string stripForbiddenChars(std::string_view text, bool fileMode) {
  std::string out;
  for (char c : text)
    if (!forbidden(c, fileMode)) out += c;
  return out;
}

NameCheck validateNameText(std::string_view text) {
  if (text.empty()) return {IDS_NAME_EMPTY, 0};
  // The order of this list picks the character that is reported, not its place in the text:
  // "x?y/z" reports '/' because '/' comes before '?' here.
  for (char c : std::string_view("\\/:,*?\"<>|")) {
    if (text.find(c) != std::string_view::npos) return {IDS_NAME_FORBIDDEN_CHAR, c};
  }
  return {};
}

bool isReservedFolderName(std::string_view text, const std::array<std::string, 5>& reserved) {
  return std::find(reserved.begin(), reserved.end(), text) != reserved.end();
}

unsigned checkFolderName(std::string_view text, const std::filesystem::path& folder,
                         const std::array<std::string, 5>& reserved) {
  // The order of the checks decides which refusal is shown: empty first, then a reserved name,
  // then anything that cannot be a new folder.
  if (text.empty()) return IDS_NAME_EMPTY;
  if (isReservedFolderName(text, reserved)) return IDS_RESERVED_FOLDER_NAME;
  // "." and ".." name the folder itself and its parent: never a new folder.
  if (text == "." || text == ".." || hasForbiddenChars(text, false)) return IDS_FOLDER_NAME_EXISTS;
  // Any entry counts, file or folder, so "rec.wav" is refused as a folder name when a file of that
  // name exists.
  if (entryExists(folder / std::string(text))) return IDS_FOLDER_NAME_EXISTS;
  return 0;
}

unsigned checkFileName(std::string_view text, std::string_view currentName, const std::filesystem::path& folder) {
  // An empty or unchanged text keeps the old name, so nothing is looked up.
  if (text.empty() || text == currentName) return 0;
  // Only the ".wav" form of the typed name is looked up.
  if (entryExists(folder / (std::string(text) + ".wav"))) return IDS_FILE_NAME_EXISTS;
  return 0;
}

} // namespace quenbar::player
