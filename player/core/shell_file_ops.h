// The player's own copy, move and delete of files, in place of the system shell: a plan checks
// every source and target first, the user's confirmations are asked on it, and the run moves each
// file whole, so a failure part way leaves every file in one place or the other. Nothing is ever
// replaced: a move or copy onto an existing name is refused.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "player/core/file_ope_worker.h"

namespace quenbar::player {

enum class ShellOpKind { kCopy, kMove, kDelete };

enum class ShellItemState {
  kReady,
  kSameFile, // a move into the folder it lies in: nothing to do
  kExists,   // the target name is taken (for a copy into its own folder too)
  kMissing,  // the source is gone
  kNotAFile, // a folder or other non-file source: the shell operations take files only
  kSkipped,  // the user chose to leave it
};

struct ShellOpItem {
  std::string source;
  std::string target; // empty for a delete
  ShellItemState state = ShellItemState::kReady;
};

struct ShellOpPlan {
  ShellOpKind kind = ShellOpKind::kCopy;
  std::string folder; // the destination (empty for a delete)
  std::vector<ShellOpItem> items;
  std::size_t readyCount() const;
};

// Checks every source (without following a symbolic link: a link is moved or deleted as the link,
// and is no file to copy) and names its target in `folder`.
ShellOpPlan planShellOperation(ShellOpKind kind, const std::vector<std::string>& sources, const std::string& folder);

// The shell's questions before a run, through the message-box runner (window thread): a delete
// is confirmed, each taken target name is told with the choice to leave that file and go on, a
// missing destination folder or a source that is no file is reported. False when the user
// cancelled or nothing is left to do; the items the user left are marked kSkipped.
bool confirmShellOperation(ShellOpPlan& plan);

// The file primitives of a run, replaceable by tests to make a step fail. Each returns 0 or an
// errno value.
struct ShellFileOps {
  std::function<int(const std::string& from, const std::string& to)> renameNoReplace;
  // Creates `to` exclusively and copies the bytes; removes what it wrote when it fails.
  std::function<int(const std::string& from, const std::string& to, const std::atomic<bool>& cancel)> copyNoReplace;
  std::function<int(const std::string& path)> removeFile;
};
// The real primitives.
const ShellFileOps& realShellFileOps();

struct ShellOpOutcome {
  std::size_t done = 0; // items completed
  bool cancelled = false;
  int error = 0;          // errno of the failure that stopped the run; 0 when none
  std::string failedPath; // the source of that failure
  std::string failedTarget;
};

// Runs the ready items in order on the calling thread (the progress worker): shows each file and
// the progress on `sink`, stops at the first failure or at a cancel between files. A move across
// file systems copies, then removes the source; when the source cannot be removed the copy is
// removed again. Does not call EndWithResult.
ShellOpOutcome runShellPlan(const ShellOpPlan& plan, IProgressSink& sink, const std::atomic<bool>& cancel,
                            const ShellFileOps& ops = realShellFileOps());

// The caption of the shell's questions and messages for an operation.
const char* shellOpCaption(ShellOpKind kind);

// The message the shell shows for a run that stopped on a failure ("" when none).
std::string shellFailureText(ShellOpKind kind, const ShellOpOutcome& outcome);

} // namespace quenbar::player
