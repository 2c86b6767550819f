// The player's copy, move and delete of files: plan, confirmations and a run that keeps every file
// whole in one place or the other, never replacing a file.
#include "player/core/shell_file_ops.h"
#include "player/core/system_error_text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>

#include "platform/text/format.h"
#include "platform/text/message_box.h"
#include "player/res/player_string_ids.h"
#include "player/res/player_strings.h"

namespace quenbar::player {

namespace fs = std::filesystem;

namespace {

// The shell's own texts (they are the system's, not the player's table).
constexpr const char* kConfirmDeleteCaption = "ファイルの削除の確認";
constexpr const char* kConfirmDeleteOne = "'%s' を削除しますか？";
constexpr const char* kConfirmDeleteMany = "これらの %s 個の項目を削除しますか？";
constexpr const char* kCopyCaption = "ファイルのコピー";
constexpr const char* kMoveCaption = "ファイルの移動";
constexpr const char* kDeleteCaption = "ファイルの削除";
constexpr const char* kNameTaken = "このフォルダには既に '%s' という名前のファイルがあります。";
constexpr const char* kNotFound = "'%s' が見つかりません。";
constexpr const char* kNotAFile = "'%s' はファイルではありません。";
constexpr const char* kSkipAndGoOn = "\nこのファイルをとばして続けますか？";
constexpr const char* kCannotCopy = "'%s' をコピーできません: %s";
constexpr const char* kCannotMove = "'%s' を移動できません: %s";
constexpr const char* kCannotDelete = "'%s' を削除できません: %s";

// The last component of the path, name and extension. A path that ends in a separator gives an
// empty name.
std::string fileName(const std::string& path) {
  return fs::path(path).filename().string();
}

// True only when both paths exist and name the same directory. Any error from equivalent, such as
// a folder that does not exist, counts as a different folder.
bool sameDirectory(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  bool same = fs::equivalent(a, b, ec);
  return !ec && same;
}

} // namespace

// The return after the switch covers a value outside the three kinds.
const char* shellOpCaption(ShellOpKind kind) {
  switch (kind) {
  case ShellOpKind::kCopy: return kCopyCaption;
  case ShellOpKind::kMove: return kMoveCaption;
  case ShellOpKind::kDelete: return kDeleteCaption;
  }
  return kCopyCaption;
}

namespace {

// Returns 0 or an errno value. The no-replace rename fails with EEXIST when `to` already exists.
// Only EINVAL or ENOSYS (the flag is not supported) lead to the link fallback. Any other error,
// EXDEV included, goes back to the caller.
int renameNoReplaceReal(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  int error = errno;
  if (error != EINVAL && error != ENOSYS) return error;
  // A file system without the no-replace rename: a hard link is made only where the name is free.
  if (::link(from.c_str(), to.c_str()) != 0) return errno;
  // The link worked, so the file now has both names. If the source name cannot be removed, the new
  // name is removed again, leaving the file only at `from`. The unlink's errno is saved before
  // that cleanup can change it.
  if (::unlink(from.c_str()) != 0) {
    error = errno;
    ::unlink(to.c_str());
    return error;
  }
  return 0;
}

int copyNoReplaceReal(const std::string& from, const std::string& to, const std::atomic<bool>& cancel) {
  // O_NOFOLLOW makes opening a symbolic link fail, so a link is never copied through to what it
  // points to.
  int in = ::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (in < 0) return errno;
  struct stat st {};
  // Only a regular file is copied. When fstat succeeded but the file is not regular, errno can
  // still be 0, so EINVAL is reported instead.
  if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
    int error = errno ? errno : EINVAL;
    ::close(in);
    return error;
  }
  // O_EXCL makes the create fail with EEXIST if the name is taken now, even when the plan found it
  // free. The new file keeps only the source's permission bits.
  int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 0777);
  if (out < 0) {
    int error = errno;
    ::close(in);
    return error;
  }
  // Cancel is read before every read of up to 64 KiB, so a cancelled copy stops within one buffer.
  // ECANCELED then removes the partial file below.
  int error = 0;
  char buffer[64 * 1024];
  while (error == 0) {
    if (cancel.load()) {
      error = ECANCELED;
      break;
    }
    ssize_t n = ::read(in, buffer, sizeof buffer);
    if (n < 0) {
      // An interrupted read is retried and is not counted as an error.
      if (errno == EINTR) continue;
      error = errno;
      break;
    }
    if (n == 0) break;
    // A write may take fewer bytes than asked. `off` advances until the whole chunk is written,
    // retrying on EINTR and stopping on any other error.
    for (ssize_t off = 0; off < n && error == 0;) {
      ssize_t w = ::write(out, buffer + off, static_cast<std::size_t>(n - off));
      if (w < 0) {
        if (errno != EINTR) error = errno;
        continue;
      }
      off += w;
    }
  }
  // The times are set and the data flushed before the copy counts as done. The result of futimens
  // itself is not checked.
  if (error == 0) {
    // The copy keeps the file's date, as the shell's does.
    struct timespec times[2] = {st.st_atim, st.st_mtim};
    ::futimens(out, times);
    if (::fsync(out) != 0) error = errno;
  }
  // A close failure counts only when nothing failed earlier, so the first error is the one
  // returned.
  if (::close(out) != 0 && error == 0) error = errno;
  ::close(in);
  // This call created `to` exclusively, so removing it on failure takes away nothing that was
  // there before.
  if (error != 0) ::unlink(to.c_str());
  return error;
}

// unlink removes a symbolic link itself, not the file it points to.
int removeFileReal(const std::string& path) {
  return ::unlink(path.c_str()) == 0 ? 0 : errno;
}

// Moves one file; on any failure the file is whole at `from` (or gone from there by no doing of
// ours, when it vanished).
int moveOne(const ShellOpItem& item, const std::atomic<bool>& cancel, const ShellFileOps& ops) {
  // Within one file system the rename is the whole move. Every result except EXDEV, success
  // included, is final.
  int error = ops.renameNoReplace(item.source, item.target);
  if (error != EXDEV) return error;
  // Across file systems the source is removed only after the copy is complete and flushed.
  error = ops.copyNoReplace(item.source, item.target, cancel);
  if (error != 0) return error;
  error = ops.removeFile(item.source);
  // ENOENT means the source vanished after it was copied, so the copy is the only one left and is
  // kept. Any other failure removes the copy, so the file stays whole only at the source.
  if (error != 0 && error != ENOENT) {
    ops.removeFile(item.target);
    return error;
  }
  return 0;
}

} // namespace

// Each item adds 1 when it is kReady and 0 otherwise.
std::size_t ShellOpPlan::readyCount() const {
  std::size_t n = 0;
  for (const ShellOpItem& item : items) n += item.state == ShellItemState::kReady;
  return n;
}

ShellOpPlan planShellOperation(ShellOpKind kind, const std::vector<std::string>& sources, const std::string& folder) {
  ShellOpPlan plan;
  plan.kind = kind;
  // A delete has no destination, so the folder is cleared whatever the caller passed.
  plan.folder = kind == ShellOpKind::kDelete ? std::string() : folder;
  std::set<std::string> seenSources;
  std::set<std::string> takenTargets;
  for (const std::string& source : sources) {
    // An empty source gets no item at all.
    if (source.empty()) continue;
    // Duplicates are compared in lexically normal form, so "src/./a.wav" and "src/a.wav" are one
    // source. The later one gets no item.
    std::string normal = fs::path(source).lexically_normal().string();
    if (!seenSources.insert(normal).second) continue; // the same file twice is done once
    ShellOpItem item;
    item.source = source;
    struct stat st {};
    // lstat does not follow links. A link is kReady for a move or delete and kNotAFile for a copy.
    // A source lstat cannot read is kMissing.
    if (::lstat(source.c_str(), &st) != 0) {
      item.state = ShellItemState::kMissing;
    } else if (S_ISREG(st.st_mode) || (kind != ShellOpKind::kCopy && S_ISLNK(st.st_mode))) {
      item.state = ShellItemState::kReady;
    } else {
      item.state = ShellItemState::kNotAFile;
    }
    if (kind != ShellOpKind::kDelete) {
      // Every item of a copy or move gets a target, ready or not, so the kExists message can name
      // it.
      item.target = (fs::path(folder) / fileName(source)).string();
      if (item.state == ShellItemState::kReady) {
        struct stat tst {};
        // A move into the source's own folder has nothing to do. A copy there meets its own name
        // and becomes kExists below.
        bool inOwnFolder = sameDirectory(fs::path(source).parent_path(), folder);
        if (inOwnFolder && kind == ShellOpKind::kMove) {
          item.state = ShellItemState::kSameFile;
        } else if (::lstat(item.target.c_str(), &tst) == 0 || takenTargets.count(item.target) != 0) {
          item.state = ShellItemState::kExists;
        } else {
          // Only ready items claim a target name.
          takenTargets.insert(item.target);
        }
      }
    }
    plan.items.push_back(std::move(item));
  }
  return plan;
}

bool confirmShellOperation(ShellOpPlan& plan) {
  const char* caption = shellOpCaption(plan.kind);
  if (plan.kind != ShellOpKind::kDelete) {
    std::error_code ec;
    // The destination is checked first. If it is not a directory, one error box is shown and
    // nothing else is asked.
    if (!fs::is_directory(plan.folder, ec)) {
      text::showMessageBox(text::substitute(kNotFound, plan.folder), caption, text::kMbOk | text::kMbIconError);
      return false;
    }
  }
  for (ShellOpItem& item : plan.items) {
    std::string what;
    switch (item.state) {
    case ShellItemState::kExists: what = text::substitute(kNameTaken, fileName(item.target)); break;
    case ShellItemState::kMissing: what = text::substitute(kNotFound, item.source); break;
    case ShellItemState::kNotAFile: what = text::substitute(kNotAFile, item.source); break;
    // Ready, same-file and already skipped items raise no question.
    default: continue;
    }
    int answer = text::showMessageBox(what + kSkipAndGoOn, caption, text::kMbOkCancel | text::kMbIconWarning);
    // OK leaves only this item. Any other answer ends the whole confirmation, leaving later items
    // unasked.
    if (answer != text::kIdOk) return false;
    item.state = ShellItemState::kSkipped;
  }
  std::size_t ready = plan.readyCount();
  // With nothing ready, false is returned before any delete question is shown.
  if (ready == 0) return false;
  if (plan.kind == ShellOpKind::kDelete) {
    std::string question;
    if (ready == 1) {
      // Exactly one item is ready here, so the loop picks up that item's name.
      for (const ShellOpItem& item : plan.items) {
        if (item.state == ShellItemState::kReady) question = text::substitute(kConfirmDeleteOne, fileName(item.source));
      }
    } else {
      question = text::substitute(kConfirmDeleteMany, std::to_string(ready));
    }
    int answer = text::showMessageBox(question, kConfirmDeleteCaption,
                                      text::kMbYesNo | text::kMbIconWarning | text::kMbDefButton1);
    if (answer != text::kIdYes) return false;
  }
  return true;
}

const ShellFileOps& realShellFileOps() {
  // Built on first use and shared by every run that takes the default.
  static const ShellFileOps ops{renameNoReplaceReal, copyNoReplaceReal, removeFileReal};
  return ops;
}

ShellOpOutcome runShellPlan(const ShellOpPlan& plan, IProgressSink& sink, const std::atomic<bool>& cancel,
                            const ShellFileOps& ops) {
  ShellOpOutcome outcome;
  // The percentage below is computed only after a ready item has completed, so `total` is at least
  // 1 there.
  const std::size_t total = plan.readyCount();
  if (plan.kind == ShellOpKind::kDelete) {
    if (!plan.items.empty()) {
      // A delete names the folder of the first item, whatever that item's state.
      sink.SetFolderText(text::substitute(playerStrings().load(IDS_DELETE_FROM_FOLDER),
                                          fs::path(plan.items.front().source).parent_path().string()));
    }
  } else {
    sink.SetFolderText(text::substitute(playerStrings().load(IDS_TRANSFER_TO_FOLDER), plan.folder));
  }
  sink.ShowProgress(0);
  for (const ShellOpItem& item : plan.items) {
    if (item.state != ShellItemState::kReady) continue;
    // Cancel is checked before each file. A rename does not look at it; only a copy checks it
    // during its byte loop.
    if (cancel.load()) {
      outcome.cancelled = true;
      break;
    }
    sink.SetFileText(fileName(item.source));
    int error = 0;
    switch (plan.kind) {
    case ShellOpKind::kCopy: error = ops.copyNoReplace(item.source, item.target, cancel); break;
    case ShellOpKind::kMove: error = moveOne(item, cancel, ops); break;
    case ShellOpKind::kDelete: error = ops.removeFile(item.source); break;
    }
    // ECANCELED from a copy marks the run cancelled, not failed, so `error` stays 0.
    if (error == ECANCELED) {
      outcome.cancelled = true;
      break;
    }
    // The first failure stops the run. Later ready items are not touched.
    if (error != 0) {
      outcome.error = error;
      outcome.failedPath = item.source;
      outcome.failedTarget = item.target;
      break;
    }
    ++outcome.done;
    // Three ready items give 33, 66, then 100.
    sink.ShowProgress(static_cast<int>(outcome.done * 100 / total));
  }
  return outcome;
}

std::string shellFailureText(ShellOpKind kind, const ShellOpOutcome& outcome) {
  if (outcome.error == 0) return {};
  // Any kind other than copy or move takes the delete form.
  const char* form = kind == ShellOpKind::kCopy   ? kCannotCopy
                     : kind == ShellOpKind::kMove ? kCannotMove
                                                  : kCannotDelete;
  return text::substitute(form, {fileName(outcome.failedPath), systemErrorText(outcome.error)});
}

} // namespace quenbar::player
