// The windows' side of the shell file operations and of file lists on the clipboard and in drag
// and drop: the progress window and the confirmations around the core's plan and run, and the
// desktop's formats on QMimeData, so files copied in a file manager paste into the player and back.
#pragma once

#include <string>
#include <vector>

class QMimeData;
class QWidget;

namespace quenbar::player {

// `from` is a joined list (JoinFileList), `to` a folder. False, without any window, when either is
// empty; otherwise true when every file was done (false after a refusal, a cancel or a failure,
// which the operation has told the user).
bool ShellCopyFiles(const std::string& from, const std::string& to, QWidget* owner);
bool ShellMoveFiles(const std::string& from, const std::string& to, QWidget* owner);
// Final, not to a trash; asks the user first.
bool ShellDeleteFiles(const std::string& from, QWidget* owner);

// Puts the list (text/uri-list, and x-special/gnome-copied-files with "copy" or "cut" when the
// effect is not 0) into `source` when useSource, else into new data placed on the clipboard.
// Paths that are no absolute file path (a recorder folder's pseudo path) travel in the private
// recorder-folder type. Nothing when the list is empty.
void WriteFileListData(const std::vector<std::string>& list, int dropEffect, bool useSource = false,
                       QMimeData* source = nullptr);
// Empties `list` and fills it from `source` (useSource) or from the clipboard: the paths of the
// uri-list (or of the gnome list when there is no uri-list), then the recorder-folder pseudo
// paths. The drop effect of the gnome list when given (copy or move), else 1 when a path was
// taken, else 0.
int ReadFileListData(std::vector<std::string>& list, bool useSource = false, const QMimeData* source = nullptr);

// The clipboard offers a file list (uri-list or gnome copied files); its entries are read only on paste.
bool IsFileListOnClipboard();

} // namespace quenbar::player
