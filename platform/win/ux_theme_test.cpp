// The visual-style wrapper: when it binds, and how it answers bound, unbound and with styles off.
#include "platform/win/ux_theme.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace quenbar::win;

// Records every call it receives; each open returns 100 plus the number of opens so far, so the
// first handle is 101.
class FakeStyle : public IVisualStyle {
public:
  bool active = true;
  std::vector<std::u16string> opened;
  std::vector<ThemeHandle> closed;
  int windowThemes = 0;
  bool isThemeActive() override { return active; }
  ThemeHandle openThemeData(const void*, std::u16string_view classList) override {
    opened.emplace_back(classList);
    return 100 + opened.size();
  }
  int closeThemeData(ThemeHandle theme) override {
    closed.push_back(theme);
    return 0;
  }
  // The comma expression counts the call and then returns 0.
  int setWindowTheme(const void*, std::u16string_view, std::u16string_view) override { return ++windowThemes, 0; }
};

TEST(UxTheme, BindsFromNt51WithTheManifestOnly) {
  struct Case {
    bool nt;
    unsigned major, minor;
    bool manifest, binds;
  } cases[] = {
      {true, 5, 0, true, false},  // 2000
      {true, 5, 1, false, false}, // XP without the manifest
      {true, 5, 1, true, true},   {true, 5, 2, true, true},
      {true, 6, 0, true, true},   {false, 5, 1, true, false}, // 9x numbering is not NT
  };
  // The failure message names the version and the manifest flag of the case that failed.
  for (const auto& c : cases)
    EXPECT_EQ(ThemesBind(c.nt, c.major, c.minor, c.manifest), c.binds)
        << c.major << "." << c.minor << " " << c.manifest;
  // Only the folder of the program counts; its file name is replaced.
  EXPECT_EQ(ManifestPath("/opt/quenbar/bin/vsl"), std::filesystem::path("/opt/quenbar/bin/VSL.manifest"));
}

TEST(UxTheme, TheClassicLookIsNotThemed) {
  EXPECT_FALSE(StyleIsThemed("Windows"));
  EXPECT_FALSE(StyleIsThemed("windows"));
  EXPECT_FALSE(StyleIsThemed(""));
  EXPECT_TRUE(StyleIsThemed("Fusion"));
  // Containing "windows" is not enough; only the exact name, in any case, is classic.
  EXPECT_TRUE(StyleIsThemed("windowsvista"));
}

TEST(UxTheme, ABoundWrapperPassesCallsOnlyWhileStylesAreActive) {
  FakeStyle style;
  CUxThemeWrapper theme(&style, true);
  const int window = 0;
  EXPECT_EQ(theme.IsThemeActive(), 1);
  EXPECT_EQ(theme.OpenButtonTheme(&window), 101u);
  EXPECT_EQ(style.opened, (std::vector<std::u16string>{u"BUTTON"}));
  EXPECT_EQ(theme.OpenTheme(nullptr, u"TOOLBAR"), 0u); // no window
  // The 0 handle is refused before the style sees it, so closed ends up holding only 101.
  EXPECT_EQ(theme.CloseTheme(0), -1);
  EXPECT_EQ(theme.CloseTheme(101), 0);
  EXPECT_EQ(theme.SetWindowTheme(&window, u"", u""), 0);

  // The wrapper asks the style on every call, so turning styles off takes effect at once.
  style.active = false;
  EXPECT_EQ(theme.IsThemeActive(), 0);
  EXPECT_EQ(theme.OpenTheme(&window, u"TOOLBAR"), 0u);
  EXPECT_EQ(theme.CloseTheme(101), -1);
  EXPECT_EQ(theme.SetWindowTheme(&window, u"", u""), -1);
  // These counts show that no call made after styles went off reached the fake.
  EXPECT_EQ(style.opened.size(), 1u);
  EXPECT_EQ(style.closed, (std::vector<ThemeHandle>{101}));
  EXPECT_EQ(style.windowThemes, 1);
}

TEST(UxTheme, AnUnboundWrapperAnswersAsIfStylesWereOff) {
  FakeStyle style;
  // With bind false, the given style is ignored entirely.
  CUxThemeWrapper theme(&style, false);
  const int window = 0;
  EXPECT_FALSE(theme.IsBound());
  EXPECT_EQ(theme.IsThemeActive(), 0);
  EXPECT_EQ(theme.OpenButtonTheme(&window), 0u);
  EXPECT_EQ(theme.CloseTheme(5), -1);
  EXPECT_TRUE(style.opened.empty());
  // The test program has no manifest beside it, so the process's own wrapper stays unbound.
  EXPECT_FALSE(CUxThemeWrapper::HasManifest());
  EXPECT_FALSE(CUxThemeWrapper(&style).IsBound());
}

} // namespace
