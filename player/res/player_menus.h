// The player's menus, accelerators and tool bar as tables: the main menu with its popups, the
// keys of each command, the tool bar's button order and the recorder tree's context menus.
#pragma once

#include <span>
#include <string_view>

namespace quenbar::player::res {

// id 0 is a separator. The text keeps the mnemonic (&) and, after a tab, the keys it shows.
struct MenuItem {
  unsigned id;
  const char* text;
};

struct MenuPopup {
  const char* title;
  std::span<const MenuItem> items;
};

// The keys that run a command, in Qt's portable key-sequence text ("Ctrl+Alt+F12").
struct Accelerator {
  unsigned id;
  const char* keys;
};

// The main menu's popups in their order (File, Edit, View, Transfer, Help).
std::span<const MenuPopup> mainMenu();
// The main accelerator table; a command may have several keys.
std::span<const Accelerator> mainAccelerators();
// Keys the frame's own key filter handles (not in the accelerator table).
inline constexpr std::string_view kTransferAllKeys = "Ctrl+Shift+M";
// Tool bar buttons in order; 0 is a separator.
std::span<const unsigned> mainToolBar();
inline constexpr int kToolBarButtonSize = 22;
// The popup at this index of the main menu is the View menu; the sort submenu goes in at kSortMenuPosition.
inline constexpr int kViewMenuIndex = 2;
inline constexpr int kSortMenuPosition = 4;

// A context menu by resource id (1035, 1166, 1167, 1168, 1185, 1186); empty when unknown.
std::span<const MenuItem> contextMenu(unsigned menuId);

// The menu text of a command (without the popup's title), or nullptr.
const char* menuText(unsigned id);

} // namespace quenbar::player::res
