// The player's menu 128, accelerator table 128, tool bar 128 and the recorder tree's context menus.
#include "player/res/player_menus.h"

#include "player/res/command_ids.h"

namespace quenbar::player::res {
namespace {

using namespace cmd;

// Separators are {0, nullptr}. The text after a tab shows the keys, and each such key must also
// appear in kAccelerators. The test checks this after normalising the modifier order, so
// "Alt+Ctrl+F12" here matches "Ctrl+Alt+F12" there.
const MenuItem kFileMenu[] = {
    {kPlay, "再生(&P)\tAlt+Ctrl+F12"},
    {kStop, "停止(&S)\tAlt+Ctrl+F11"},
    {kFastForward, "早送り(&F)\tAlt+Ctrl+F10"},
    {kRewind, "早戻し(&R)\tAlt+Ctrl+F9"},
    {kIndexSkip, "ｲﾝﾃﾞｯｸｽｽｷｯﾌﾟ\tAlt+Ctrl+J"},
    {kCuePlay, "頭出し再生(&I)\tCtrl+I"},
    {0, nullptr},
    {kDirectRecording, "PCにﾀﾞｲﾚｸﾄ録音(&R)\tCtrl+R"},
    {0, nullptr},
    {kAppExit, "Vossdelを終了する(&X)"},
};

// The menu shows one key per command, but kAccelerators adds further keys that are not shown:
// Ctrl+Ins for copy, Shift+Ins for paste, and Del and Shift+Del for delete. The folder rename and
// delete items have no keys.
const MenuItem kEditMenu[] = {
    {kEditCopy, "ﾌｧｲﾙのｺﾋﾟｰ(&C)\tCtrl+C"},
    {kEditPaste, "ﾌｧｲﾙの貼り付け(&V)\tCtrl+V"},
    {kRenameFile, "ﾌｧｲﾙの名前を変更(&F)\tCtrl+F"},
    {kSelectAll, "全てのﾌｧｲﾙ選択(&A)\tCtrl+A"},
    {0, nullptr},
    {kIndexInsert, "ｲﾝﾃﾞｯｸｽ挿入\tCtrl+J"},
    {kIndexDelete, "ｲﾝﾃﾞｯｸｽ削除\tCtrl+Shift+J"},
    {0, nullptr},
    {kEditDelete, "ﾌｧｲﾙの削除(&D)\tCtrl+D"},
    {kMoveToFolder, "ﾌｫﾙﾀﾞｰへ移動...(&M)\tCtrl+M"},
    {0, nullptr},
    {kNewFolder, "新規ﾌｫﾙﾀﾞｰの作成(&N)\tCtrl+N"},
    {kRenameFolder, "ﾌｫﾙﾀﾞｰの名前を変更(&R)"},
    {kDeleteFolder, "ﾌｫﾙﾀﾞｰの削除(&E)"},
};

// Inserting the sort submenu at kSortMenuPosition (4) places it after the separator at index 3 and
// before kRefresh.
const MenuItem kViewMenu[] = {
    {kViewToolBar, "ﾂｰﾙ ﾊﾞｰ(&T)"},
    {kViewStatusBar, "ｽﾃｰﾀｽ ﾊﾞｰ(&S)"},
    {kViewPlayBar, "再生ｺﾝﾄﾛｰﾗ(&P)"},
    {0, nullptr},
    // the sort submenu is inserted here (kSortMenuPosition)
    {kRefresh, "最新の情報に更新(&R)\tF5"},
};

// kTransferAll shows Ctrl+Shift+M, but that key is not in kAccelerators; the frame's key filter
// handles it through kTransferAllKeys.
const MenuItem kTransferMenu[] = {
    {kTransferA, "&A ﾌｫﾙﾀﾞｰ を転送\tCtrl+Shift+A"},
    {kTransferB, "&B ﾌｫﾙﾀﾞｰ を転送\tCtrl+Shift+B"},
    {kTransferC, "&C ﾌｫﾙﾀﾞｰ を転送\tCtrl+Shift+C"},
    {kTransferS, "ｽｹｼﾞｭｰﾙ ﾌｫﾙﾀﾞｰ を転送(&S)\tCtrl+Shift+S"},
    {kTransferAll, "全てのﾌｫﾙﾀﾞｰを転送(&M)\tCtrl+Shift+M"},
    {0, nullptr},
    {kSendDateTime, "日付/時刻の送信...(&T)"},
    {kTransferOptions, "転送のｵﾌﾟｼｮﾝ...(&O)"},
};

const MenuItem kHelpMenu[] = {
    {kHelp, "ﾍﾙﾌﾟを開く(&C)\tF1"},
    {kAppAbout, "ﾊﾞｰｼﾞｮﾝ情報(&A)"},
};

// Each array becomes a span of its full length. kViewMenuIndex (2) must keep pointing at the View
// popup, so reordering these entries means changing that constant too.
const MenuPopup kMainMenu[] = {
    {"ﾌｧｲﾙ(&F)", kFileMenu},     {"編集(&E)", kEditMenu}, {"表示(&V)", kViewMenu},
    {"転送(&R)", kTransferMenu}, {"ﾍﾙﾌﾟ(&H)", kHelpMenu},
};

// A command may appear several times with different keys, but each key combination must appear
// only once.
const Accelerator kAccelerators[] = {
    {kPlay, "Ctrl+Alt+F12"},
    {kStop, "Ctrl+Alt+F11"},
    {kFastForward, "Ctrl+Alt+F10"},
    {kRewind, "Ctrl+Alt+F9"},
    {kIndexSkip, "Ctrl+Alt+J"},
    {kCuePlay, "Ctrl+I"},
    {kDirectRecording, "Ctrl+R"},
    {kEditCopy, "Ctrl+C"},
    {kEditCopy, "Ctrl+Ins"},
    {kEditPaste, "Ctrl+V"},
    {kEditPaste, "Shift+Ins"},
    {kRenameFile, "Ctrl+F"},
    {kSelectAll, "Ctrl+A"},
    {kIndexInsert, "Ctrl+J"},
    {kIndexDelete, "Ctrl+Shift+J"},
    {kEditDelete, "Ctrl+D"},
    {kEditDelete, "Del"},
    {kEditDelete, "Shift+Del"},
    {kMoveToFolder, "Ctrl+M"},
    {kNewFolder, "Ctrl+N"},
    {kRefresh, "F5"},
    {kTransferA, "Ctrl+Shift+A"},
    {kTransferB, "Ctrl+Shift+B"},
    {kTransferC, "Ctrl+Shift+C"},
    {kTransferS, "Ctrl+Shift+S"},
    {kHelp, "F1"},
};

// Button order from left to right, where 0 is a separator.
const unsigned kToolBar[] = {kTransferAll, kTransferA,   kTransferB, kTransferC,       kTransferS, 0,
                             kIndexInsert, kIndexDelete, 0,          kDirectRecording, kCuePlay};

// These are reached only through contextMenu, by the resource id in each name.
const MenuItem kMenu1034[] = {
    {kRenameFile, "ﾌｧｲﾙの名前を変更..."}, {kMoveToFolder, "ﾌｫﾙﾀﾞｰへ移動..."}, {kEditDelete, "削除"}};
const MenuItem kMenu1035[] = {{kTreeOpen, "開く"}, {kTreeTransferAll, "全て転送"}};
const MenuItem kMenu1166[] = {{kTreeTransferFolderA, "A ﾌｫﾙﾀﾞｰ の転送"}};
const MenuItem kMenu1167[] = {{kTreeTransferFolderB, "B ﾌｫﾙﾀﾞｰ の転送"}};
const MenuItem kMenu1168[] = {{kTreeTransferDssS, "ｽｹｼﾞｭｰﾙ ﾌｫﾙﾀﾞｰの転送"}};
const MenuItem kMenu1184[] = {
    {kTreeNewFolder, "ﾌｫﾙﾀﾞｰ作成"}, {kTreeRenameFolder, "ﾌｫﾙﾀﾞｰ名変更"}, {kTreeDeleteFolder, "ﾌｫﾙﾀﾞｰ削除"}};
const MenuItem kMenu1185[] = {{kTreeTransferWavC, "C ﾌｫﾙﾀﾞｰの転送"}};
const MenuItem kMenu1186[] = {{kTreeTransferWavS, "ｽｹｼﾞｭｰﾙ ﾌｫﾙﾀﾞｰの転送"}};

} // namespace

std::span<const MenuPopup> mainMenu() {
  return kMainMenu;
}
std::span<const Accelerator> mainAccelerators() {
  return kAccelerators;
}
std::span<const unsigned> mainToolBar() {
  return kToolBar;
}

// For any other id the span is empty, so a caller iterating it builds a menu with no items.
std::span<const MenuItem> contextMenu(unsigned menuId) {
  switch (menuId) {
  case 1034: return kMenu1034;
  case 1035: return kMenu1035;
  case 1166: return kMenu1166;
  case 1167: return kMenu1167;
  case 1168: return kMenu1168;
  case 1184: return kMenu1184;
  case 1185: return kMenu1185;
  case 1186: return kMenu1186;
  default: return {};
  }
}

// Only the main menu's popups are searched, in order, and the first match wins. Context menus are
// not searched. Passing 0 matches the first separator, whose text is nullptr.
const char* menuText(unsigned id) {
  for (const auto& popup : kMainMenu) {
    for (const auto& item : popup.items) {
      if (item.id == id) return item.text;
    }
  }
  return nullptr;
}

} // namespace quenbar::player::res
