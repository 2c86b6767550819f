// The player's command ids: what its menus, accelerators, tool bar and context menus send.
#pragma once

namespace quenbar::player::cmd {

// File
inline constexpr unsigned kPlay = 32799;
inline constexpr unsigned kStop = 32800;
inline constexpr unsigned kFastForward = 32801;
inline constexpr unsigned kRewind = 32802;
inline constexpr unsigned kIndexSkip = 32946;
inline constexpr unsigned kCuePlay = 32803;
inline constexpr unsigned kDirectRecording = 32816;
inline constexpr unsigned kAppExit = 57665;
// Edit
inline constexpr unsigned kEditCopy = 57634;
inline constexpr unsigned kEditPaste = 57637;
inline constexpr unsigned kRenameFile = 32932;
inline constexpr unsigned kSelectAll = 57642;
inline constexpr unsigned kIndexInsert = 32942;
inline constexpr unsigned kIndexDelete = 32944;
inline constexpr unsigned kEditDelete = 57632;
// The Edit menu's folder commands have ids of their own, apart from the PC tree context menu's
// kTreeNewFolder, kTreeDeleteFolder and kTreeRenameFolder.
inline constexpr unsigned kMoveToFolder = 32779;
inline constexpr unsigned kNewFolder = 32921;
inline constexpr unsigned kRenameFolder = 32774;
inline constexpr unsigned kDeleteFolder = 32922;
// View
inline constexpr unsigned kViewToolBar = 59392;
inline constexpr unsigned kViewStatusBar = 59393;
inline constexpr unsigned kViewPlayBar = 32781;
inline constexpr unsigned kRefresh = 32786;
// The sort command for column n is 36000 + n. The other ids here lie below 33000 or above 57000,
// so any sort id from a small column index stays clear of them.
inline constexpr unsigned kSortFirst = 36000; // + the list column
// Transfer
inline constexpr unsigned kTransferA = 32789;
inline constexpr unsigned kTransferB = 32790;
inline constexpr unsigned kTransferC = 32791;
inline constexpr unsigned kTransferS = 32951;
inline constexpr unsigned kTransferAll = 32845;
inline constexpr unsigned kSendDateTime = 32798;
inline constexpr unsigned kTransferOptions = 32808;
// Help
inline constexpr unsigned kHelp = 57667;
inline constexpr unsigned kAppAbout = 57664;
// The recorder tree's context menus
inline constexpr unsigned kTreeOpen = 57601;
inline constexpr unsigned kTreeTransferAll = 32873;
inline constexpr unsigned kTreeTransferFolderA = 32907;
inline constexpr unsigned kTreeTransferFolderB = 32908;
inline constexpr unsigned kTreeTransferDssS = 32909;
inline constexpr unsigned kTreeTransferWavC = 32949;
inline constexpr unsigned kTreeTransferWavS = 32950;
// The PC folder tree's context menu
inline constexpr unsigned kTreeNewFolder = 32929;
inline constexpr unsigned kTreeDeleteFolder = 32930;
inline constexpr unsigned kTreeRenameFolder = 32931;

} // namespace quenbar::player::cmd
