// The player's profile calls: integers and texts under HKEY_CURRENT_USER\Software\Quenbar\Vossdel
// by section (a subkey path such as "Download\ListViewSetting") and entry. Reads fall back to the
// default; writes create the section and report whether they succeeded.
#pragma once

#include <string>
#include <string_view>

namespace quenbar::player::profile {

inline constexpr const char* kPlayerKey = "Software\\Quenbar\\Vossdel";

// The stored DWORD read as an int; `fallback` when the section, the entry or a DWORD is missing.
int getInt(std::string_view section, std::string_view entry, int fallback);
// The stored text; `fallback` when there is none (an SZ of the wrong type counts as none).
std::string getString(std::string_view section, std::string_view entry, std::string_view fallback);

bool writeInt(std::string_view section, std::string_view entry, int value);
bool writeString(std::string_view section, std::string_view entry, std::string_view text);

} // namespace quenbar::player::profile
