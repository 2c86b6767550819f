// The installation rows and their writer.
#include "programs/quenbar-install/install_keys.h"

namespace quenbar::install {

namespace {

using keys::ValueType;

constexpr const char* kPrefixToken = "${prefix}";

// The player's program folder is the install tree itself; its help lives in a folder of it.
// Language 0x11: the Japanese installation (bit 0x10 set, low nibble not 0).
const InstallRow kRows[] = {
    {"SOFTWARE\\Quenbar\\Vossdel\\Directories", "Path", ValueType::Sz, "${prefix}", 0},
    {"SOFTWARE\\Quenbar\\Vossdel\\Directories", "HelpPath", ValueType::Sz, "${prefix}/help", 0},
    {"SOFTWARE\\Quenbar\\Vossdel\\Install\\Languages", "Language", ValueType::Dword, nullptr, 0x11},
    {"SOFTWARE\\Quenbar\\Vossdel\\Install", "Version", ValueType::Sz, "2.0.1", 0},
    // The browser version the player reads to choose its tooltips: the desktop shows real tooltips,
    // so it answers as the browser of the system profile does (not a "4" version).
    {"SOFTWARE\\Microsoft\\Internet Explorer", "Version", ValueType::Sz, "6.0.2900.5512", 0},
};

} // namespace

std::span<const InstallRow> installRows() {
  return kRows;
}

std::string expandRowText(const InstallRow& row, const std::filesystem::path& prefix) {
  std::string text = row.text ? row.text : "";
  std::string value = prefix.string();
  std::string::size_type at = 0;
  while ((at = text.find(kPrefixToken, at)) != std::string::npos) {
    text.replace(at, std::char_traits<char>::length(kPrefixToken), value);
    at += value.size();
  }
  return text;
}

keys::Status writeInstallKeys(const std::filesystem::path& prefix, std::string* error) {
  for (const InstallRow& row : kRows) {
    keys::Key key;
    keys::Status s = keys::createKey(keys::Hive::LocalMachine, row.key, keys::Access::Write, key);
    if (s == keys::kErrorSuccess) {
      s = row.type == ValueType::Dword ? key.setDword(row.value, row.number)
                                       : key.setString(row.value, expandRowText(row, prefix));
    }
    if (s != keys::kErrorSuccess) {
      if (error) *error = std::string("HKEY_LOCAL_MACHINE\\") + row.key + " \"" + row.value + "\"";
      return s;
    }
  }
  return keys::kErrorSuccess;
}

} // namespace quenbar::install
