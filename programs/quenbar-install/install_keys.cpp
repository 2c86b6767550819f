// The installation rows and their writer.
#include "programs/quenbar-install/install_keys.h"

#include <cstdio>
#include <string_view>
#include <utility>

#include "platform/os/special_folders.h"
#include "quenbar/version.h"

namespace quenbar::install {

namespace {

using keys::ValueType;

constexpr const char* kDirectoriesKey = "SOFTWARE\\Quenbar\\Vossdel\\Directories";
constexpr const char* kInstallKey = "SOFTWARE\\Quenbar\\Vossdel\\Install";

// Language 0x11: the Japanese installation (bit 0x10 set, low nibble not 0).
const InstallRow kRows[] = {
    {kDirectoriesKey, "Path", ValueType::Sz, "${program}", 0},
    {kDirectoriesKey, "HelpPath", ValueType::Sz, "${help}", 0},
    {"SOFTWARE\\Quenbar\\Vossdel\\Install\\Languages", "Language", ValueType::Dword, nullptr, 0x11},
    {kInstallKey, "Version", ValueType::Sz, kSuiteVersion, 0},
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
  const std::pair<std::string_view, std::string> tokens[] = {
      {"${program}", os::programFolder(prefix).string()},
      {"${help}", os::helpFolder(prefix).string()},
  };
  for (const auto& [token, value] : tokens) {
    std::string::size_type at = 0;
    while ((at = text.find(token, at)) != std::string::npos) {
      text.replace(at, token.size(), value);
      at += value.size();
    }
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

bool ensureInstallKeys() {
  const std::filesystem::path prefix = os::installPrefix();
  bool versionOnly = false;
  {
    keys::Key key;
    std::string path;
    if (keys::openKey(keys::Hive::LocalMachine, kDirectoriesKey, keys::Access::Read, key) == keys::kErrorSuccess &&
        key.readString("Path", path) == keys::kErrorSuccess) {
      // Keys of another tree stay; this tree's keys take its version after an update, so that the
      // player's About box names the suite that runs.
      if (path != expandRowText(kRows[0], prefix)) return true;
      keys::Key install;
      std::string version;
      if (keys::openKey(keys::Hive::LocalMachine, kInstallKey, keys::Access::Read, install) == keys::kErrorSuccess &&
          install.readString("Version", version) == keys::kErrorSuccess && version == kSuiteVersion)
        return true;
      versionOnly = true;
    }
  }
  const bool wasWritable = keys::machineWritable();
  keys::setMachineWritable(true);
  std::string where;
  keys::Status s;
  if (versionOnly) {
    keys::Key install;
    s = keys::createKey(keys::Hive::LocalMachine, kInstallKey, keys::Access::Write, install);
    if (s == keys::kErrorSuccess) s = install.setString("Version", kSuiteVersion);
    where = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Quenbar\\Vossdel\\Install \"Version\"";
  } else {
    s = writeInstallKeys(prefix, &where);
  }
  keys::setMachineWritable(wasWritable);
  if (s != keys::kErrorSuccess) {
    std::fprintf(stderr, "writing the installation keys failed at %s (error %u)\n", where.c_str(), s);
    return false;
  }
  return true;
}

} // namespace quenbar::install
