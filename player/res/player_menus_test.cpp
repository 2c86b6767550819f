// The menu, accelerator and tool-bar tables agree with each other: every key shown in a menu runs
// that item, every accelerator and button names a menu command, and the popups stand in order.
#include "player/res/player_menus.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "player/res/command_ids.h"

namespace quenbar::player::res {
namespace {

// "Alt+Ctrl+F12" and "Ctrl+Alt+F12" name the same keys; "Del"/"Delete", "Ins"/"Insert" too.
std::string normalKeys(std::string keys) {
  // For example, "Ctrl+Alt+F12" splits into Ctrl, Alt and F12, and "Alt+Ctrl+F12" splits into Alt,
  // Ctrl and F12. Because the loop runs while start <= size, a text without '+' still yields one
  // part.
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= keys.size()) {
    std::size_t plus = keys.find('+', start);
    if (plus == std::string::npos) plus = keys.size();
    std::string part = keys.substr(start, plus - start);
    if (part == "Delete") part = "Del";
    if (part == "Insert") part = "Ins";
    parts.push_back(part);
    start = plus + 1;
  }
  // Only the modifiers are sorted and the key itself stays last, so both examples become
  // "Alt+Ctrl+F12". end() - 1 is valid because the loop always pushes at least one part.
  std::sort(parts.begin(), parts.end() - 1);
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : "+") + p;
  return out;
}

// Collects the ids of the main menu only, leaving out separators.
std::set<unsigned> menuIds() {
  std::set<unsigned> ids;
  for (const auto& popup : mainMenu()) {
    for (const auto& item : popup.items) {
      if (item.id != 0) ids.insert(item.id);
    }
  }
  return ids;
}

// Items without a tab show no keys and are skipped.
TEST(PlayerMenus, ShownKeysRunTheirItem) {
  int shown = 0;
  for (const auto& popup : mainMenu()) {
    for (const auto& item : popup.items) {
      if (item.id == 0) continue;
      std::string text = item.text;
      auto tab = text.find('\t');
      if (tab == std::string::npos) continue;
      ++shown;
      std::string keys = normalKeys(text.substr(tab + 1));
      // This shown key is checked against the key filter's constant, because kAccelerators
      // deliberately lacks it.
      if (item.id == cmd::kTransferAll) {
        EXPECT_EQ(keys, normalKeys(std::string(kTransferAllKeys)));
        continue;
      }
      bool found = false;
      for (const auto& a : mainAccelerators()) found |= a.id == item.id && normalKeys(a.keys) == keys;
      EXPECT_TRUE(found) << item.id << " shows " << keys;
    }
  }
  // Shown keys count 7 in File, 9 in Edit, 1 in View, 5 in Transfer and 1 in Help, 23 in all. The
  // bound fails if parsing the tab silently skipped every item.
  EXPECT_GT(shown, 20);
}

TEST(PlayerMenus, AcceleratorsAndButtonsNameMenuCommandsAndKeysAreUnique) {
  auto ids = menuIds();
  std::set<std::string> keys;
  for (const auto& a : mainAccelerators()) {
    EXPECT_TRUE(ids.count(a.id)) << a.id;
    // Keys are compared in normalised form, so binding both "Del" and "Delete" fails as a
    // duplicate.
    EXPECT_TRUE(keys.insert(normalKeys(a.keys)).second) << a.keys << " bound twice";
  }
  // This makes sure the accelerator table never binds the key the frame's filter handles itself.
  EXPECT_FALSE(keys.count(normalKeys(std::string(kTransferAllKeys))));
  std::vector<unsigned> expected = {cmd::kTransferAll,     cmd::kTransferA,   cmd::kTransferB,
                                    cmd::kTransferC,       cmd::kTransferS,   0,
                                    cmd::kIndexInsert,     cmd::kIndexDelete, 0,
                                    cmd::kDirectRecording, cmd::kCuePlay};
  // The span is copied into a vector so that EXPECT_EQ can compare it element by element with the
  // expected order.
  std::vector<unsigned> bar(mainToolBar().begin(), mainToolBar().end());
  EXPECT_EQ(bar, expected);
  for (unsigned id : bar) {
    if (id) {
      EXPECT_TRUE(ids.count(id)) << id;
    }
  }
}

TEST(PlayerMenus, PopupsInOrderAndContextMenus) {
  ASSERT_EQ(mainMenu().size(), 5u);
  EXPECT_STREQ(mainMenu()[kViewMenuIndex].title, "表示(&V)");
  EXPECT_EQ(mainMenu()[kViewMenuIndex].items[0].id, cmd::kViewToolBar);
  // Index 4 is the Help popup, and About must stay its last item.
  EXPECT_EQ(mainMenu()[4].items.back().id, cmd::kAppAbout);
  // "日付/時刻" keeps its slash: only a popup's first item carried the popup's title.
  EXPECT_STREQ(menuText(cmd::kSendDateTime), "日付/時刻の送信...(&T)");
  ASSERT_EQ(contextMenu(1035).size(), 2u);
  EXPECT_EQ(contextMenu(1035)[1].id, cmd::kTreeTransferAll);
  EXPECT_EQ(contextMenu(1185)[0].id, cmd::kTreeTransferWavC);
  // An id with no case in the switch gives an empty span.
  EXPECT_TRUE(contextMenu(1).empty());
}

} // namespace
} // namespace quenbar::player::res
