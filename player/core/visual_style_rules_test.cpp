// The theme handles' renewal when the visual style changes.
#include "player/core/visual_style_rules.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace quenbar;
using namespace quenbar::player;

// A fake style layer that hands out handles 1, 2, 3… in the order themes are opened and records
// every handle it is asked to close, so the tests can see which handles were replaced.
class CountingStyle : public win::IVisualStyle {
public:
  bool active = true;
  win::ThemeHandle next = 1;
  std::vector<win::ThemeHandle> closed;
  bool isThemeActive() override { return active; }
  win::ThemeHandle openThemeData(const void*, std::u16string_view) override { return next++; }
  int closeThemeData(win::ThemeHandle theme) override {
    closed.push_back(theme);
    return 0;
  }
  int setWindowTheme(const void*, std::u16string_view, std::u16string_view) override { return 0; }
};

// Reopening from 0 gets 1, and reopening 1 gets 2. Afterwards `closed` holds only 1, so closing
// handle 0 never reached the fake.
TEST(VisualStyleRules, TheToolbarThemeIsReopenedAndDroppedWhenStylesGoOff) {
  CountingStyle style;
  win::CUxThemeWrapper theme(&style, true);
  const int toolbar = 0;
  win::ThemeHandle h = reopenTheme(theme, 0, &toolbar, u"TOOLBAR");
  EXPECT_EQ(h, 1u);
  h = reopenTheme(theme, h, &toolbar, u"TOOLBAR");
  EXPECT_EQ(h, 2u);
  EXPECT_EQ(style.closed, (std::vector<win::ThemeHandle>{1}));
  style.active = false;
  EXPECT_EQ(reopenTheme(theme, h, &toolbar, u"TOOLBAR"), 0u);
}

// The null fifth button gets 0 without using up a number, so the four real buttons get 1 to 4 and,
// on the second pass, 5 to 8.
TEST(VisualStyleRules, PlayBarButtonsAreReopenedOnlyWhileStylesAreActive) {
  CountingStyle style;
  win::CUxThemeWrapper theme(&style, true);
  const int buttons[4] = {};
  // The fifth button is not there: it gets no theme.
  const std::array<const void*, 5> windows = {&buttons[0], &buttons[1], &buttons[2], &buttons[3], nullptr};
  std::array<win::ThemeHandle, 5> handles{};
  EXPECT_TRUE(reopenButtonThemes(theme, handles, windows));
  EXPECT_EQ(handles, (std::array<win::ThemeHandle, 5>{1, 2, 3, 4, 0}));
  EXPECT_TRUE(reopenButtonThemes(theme, handles, windows));
  // The second pass closed 1 to 4; the fifth button's 0 was not passed on.
  EXPECT_EQ(style.closed, (std::vector<win::ThemeHandle>{1, 2, 3, 4}));
  style.active = false;
  EXPECT_FALSE(reopenButtonThemes(theme, handles, windows));
  // With styles off nothing was closed or opened: the handles are still 5 to 8, and `closed` still
  // has four entries.
  EXPECT_EQ(handles, (std::array<win::ThemeHandle, 5>{5, 6, 7, 8, 0}));
  EXPECT_EQ(style.closed.size(), 4u);
  // A wrapper built with false does not report styles as active, even while the fake says they
  // are, so nothing is reopened.
  win::CUxThemeWrapper unbound(&style, false);
  style.active = true;
  EXPECT_FALSE(reopenButtonThemes(unbound, handles, windows));
}

} // namespace
