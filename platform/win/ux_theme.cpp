// The visual-style wrapper and its binding rules.
#include "platform/win/ux_theme.h"

#include <algorithm>
#include <cctype>
#include <system_error>

#include "platform/base/state_root.h"
#include "platform/os/special_folders.h"
#include "platform/os/version.h"

namespace quenbar::win {

// The comparison ignores case, so "WINDOWS" is classic, "windowsvista" is themed, and an empty
// name is not themed.
bool StyleIsThemed(std::string_view styleName) {
  std::string lower(styleName);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  return !lower.empty() && lower != "windows";
}

bool ThemesBind(bool nt, unsigned major, unsigned minor, bool hasManifest) {
  // Examples: 5.0 gives false, while 5.1, 5.2 and 6.0 give true, but only with the manifest.
  return nt && (major > 5 || (major == 5 && minor > 0)) && hasManifest;
}

std::filesystem::path ManifestPath(const std::filesystem::path& programPath) {
  return programPath.parent_path() / "VSL.manifest";
}

bool CUxThemeWrapper::HasManifest() {
  std::error_code ec;
  // /proc/self/exe links to the running executable; if it cannot be read, the wrapper stays
  // unbound.
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return false;
  if (std::filesystem::is_regular_file(ManifestPath(self), ec)) return true;
  // The installed tree keeps it in the program folder, beside the player's "VSL.exe", not among the
  // system's programs.
  const auto tree = self.parent_path().parent_path();
  return base::isInstalledTree(tree) && std::filesystem::is_regular_file(os::programFolder(tree) / "VSL.manifest", ec);
}

namespace {
bool processBinds() {
  const auto& v = os::versionProfile();
  // The version and the manifest are looked up again on each construction; nothing is cached.
  return ThemesBind(v.platformId == os::PlatformId::WindowsNT, v.major, v.minor, CUxThemeWrapper::HasManifest());
}
} // namespace

CUxThemeWrapper::CUxThemeWrapper(IVisualStyle* style) : CUxThemeWrapper(style, processBinds()) {}

int CUxThemeWrapper::IsThemeActive() const {
  // When unbound, m_pStyle is null and the style is never asked.
  return m_pStyle && m_pStyle->isThemeActive() ? 1 : 0;
}

ThemeHandle CUxThemeWrapper::OpenTheme(const void* window, std::u16string_view classList) {
  // A null window or inactive styles give 0 before the style is called.
  if (!window || !IsThemeActive()) return 0;
  return m_pStyle->openThemeData(window, classList);
}

int CUxThemeWrapper::CloseTheme(ThemeHandle theme) {
  if (theme == 0 || !IsThemeActive()) return -1;
  return m_pStyle->closeThemeData(theme);
}

int CUxThemeWrapper::SetWindowTheme(const void* window, std::u16string_view subApp, std::u16string_view subIdList) {
  if (!IsThemeActive()) return -1;
  return m_pStyle->setWindowTheme(window, subApp, subIdList);
}

} // namespace quenbar::win
