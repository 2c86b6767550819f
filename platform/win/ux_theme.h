// The visual-style calls the player makes: whether styles are active, and theme handles for a
// window's class list that give the colours its themed parts are drawn with. Bound only where the
// system has styles for the program (NT 5.1 or later, with the program's manifest beside it);
// unbound, every call answers as if styles were off.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#pragma GCC visibility push(default)
namespace quenbar::win {

using ThemeHandle = std::uintptr_t; // 0: none

// What draws the styles: the Qt style in use in the programs, a fake in tests. A window is the
// program's own widget (opaque here); null is none.
class IVisualStyle {
public:
  virtual ~IVisualStyle() = default;
  virtual bool isThemeActive() = 0;
  virtual ThemeHandle openThemeData(const void* window, std::u16string_view classList) = 0;
  virtual int closeThemeData(ThemeHandle theme) = 0; // 0 when closed
  virtual int setWindowTheme(const void* window, std::u16string_view subApp, std::u16string_view subIdList) = 0;
};

// Whether a style of this name draws themed parts: the classic "Windows" look does not.
bool StyleIsThemed(std::string_view styleName);

// Whether the theme calls are bound: NT 5.1 or later (major above 5, or 5 with a minor above 0)
// and the manifest beside the program.
bool ThemesBind(bool nt, unsigned major, unsigned minor, bool hasManifest);

// "VSL.manifest" in the folder of the program at `programPath`.
std::filesystem::path ManifestPath(const std::filesystem::path& programPath);

class CUxThemeWrapper {
public:
  // Bound to `style` when `bind` (and `style` is given); else unbound.
  CUxThemeWrapper(IVisualStyle* style, bool bind) : m_pStyle(bind ? style : nullptr) {}
  // Bound as the process's system version and HasManifest() allow.
  explicit CUxThemeWrapper(IVisualStyle* style);

  // Whether "VSL.manifest" lies in the folder of the program's own executable (or, installed, in
  // the tree's program folder).
  static bool HasManifest();

  bool IsBound() const { return m_pStyle != nullptr; }
  // 1 when styles are active, else 0 (also unbound).
  int IsThemeActive() const;
  // 0 when the window is none or styles are not active.
  ThemeHandle OpenTheme(const void* window, std::u16string_view classList);
  ThemeHandle OpenButtonTheme(const void* window) { return OpenTheme(window, u"BUTTON"); }
  // The system's result, or -1 when the handle is 0 or styles are not active.
  int CloseTheme(ThemeHandle theme);
  // Only when styles are active; -1 otherwise.
  int SetWindowTheme(const void* window, std::u16string_view subApp, std::u16string_view subIdList);

private:
  IVisualStyle* m_pStyle;
};

} // namespace quenbar::win
#pragma GCC visibility pop
