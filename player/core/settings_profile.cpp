// Profile reads and writes on the user hive.
#include "player/core/settings_profile.h"

#include "platform/keys/key.h"

namespace profile {

namespace {

using namespace quenbar::keys;

// The section is joined to the player key with a backslash, so "Download\ListViewSetting" gives
// "Software\Quenbar\Vossdel\Download\ListViewSetting"; an empty section means the player key
// itself.
std::string sectionPath(std::string_view section) {
  std::string path = kPlayerKey;
  if (!section.empty()) {
    path += '\\';
    path += section;
  }
  return path;
}

} // namespace

int getInt(std::string_view section, std::string_view entry, int fallback) {
  Key key;
  std::uint32_t value = 0;
  // The key is opened for reading only, so a read never creates a section.
  if (openKey(Hive::CurrentUser, sectionPath(section), Access::Read, key) != kErrorSuccess) return fallback;
  if (key.readDword(entry, value) != kErrorSuccess) return fallback;
  return static_cast<int>(value);
}

std::string getString(std::string_view section, std::string_view entry, std::string_view fallback) {
  Key key;
  std::string text;
  if (openKey(Hive::CurrentUser, sectionPath(section), Access::Read, key) != kErrorSuccess)
    return std::string(fallback);
  if (key.readString(entry, text) != kErrorSuccess) return std::string(fallback);
  return text;
}

bool writeInt(std::string_view section, std::string_view entry, int value) {
  Key key;
  // Writes create the section when it is missing. A negative int is stored as its unsigned bit
  // pattern, so -3 reads back as -3 through getInt.
  if (createKey(Hive::CurrentUser, sectionPath(section), Access::Write, key) != kErrorSuccess) return false;
  return key.setDword(entry, static_cast<std::uint32_t>(value)) == kErrorSuccess;
}

bool writeString(std::string_view section, std::string_view entry, std::string_view text) {
  Key key;
  if (createKey(Hive::CurrentUser, sectionPath(section), Access::Write, key) != kErrorSuccess) return false;
  return key.setString(entry, text) == kErrorSuccess;
}

} // namespace profile
