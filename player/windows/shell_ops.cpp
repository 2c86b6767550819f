// The shell operations under the player's progress window, and file lists on QMimeData in the
// desktop's formats.
#include "player/windows/shell_ops.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include "platform/text/message_box.h"
#include "player/core/file_list_formats.h"
#include "player/core/shell_file_ops.h"
#include "player/res/player_string_ids.h"
#include "player/res/player_strings.h"
#include "player/windows/dictation_app.h"
#include "player/windows/file_ope_dlg.h"
#include "player/windows/frame_playback.h"
#include "player/windows/main_frame.h"

namespace quenbar::player {

namespace {

bool isProblem(ShellItemState state) {
  return state == ShellItemState::kExists || state == ShellItemState::kMissing || state == ShellItemState::kNotAFile;
}

int progressTitle(ShellOpKind kind) {
  switch (kind) {
  case ShellOpKind::kCopy: return IDS_PROGRESS_COPYING;
  case ShellOpKind::kMove: return IDS_PROGRESS_MOVING;
  case ShellOpKind::kDelete: return IDS_PROGRESS_DELETING;
  }
  return IDS_PROGRESS_COPYING;
}

bool runShellOperation(ShellOpKind kind, const std::string& from, const std::string& to, QWidget* owner) {
  const std::vector<std::string> sources = splitFileList(from);
  if (sources.empty() || (kind != ShellOpKind::kDelete && to.empty())) return false;
  // An index mark set while playing goes into its file before the file is copied or moved.
  if (CDictationApp* app = theApp(); app && app->mainFrame() && app->mainFrame()->playback())
    app->mainFrame()->playback()->writePendingIndex();
  ShellOpPlan plan = planShellOperation(kind, sources, to);
  bool problems = false;
  for (const ShellOpItem& item : plan.items) problems = problems || isProblem(item.state);
  if (!confirmShellOperation(plan)) {
    // Only a move of files into the folder they already lie in has nothing left to do and succeeds.
    return !problems && plan.readyCount() == 0 && !plan.items.empty() && kind == ShellOpKind::kMove;
  }

  CFileOpeDlg dialog(owner);
  if (!dialog.LoadTemplate()) return false;
  dialog.m_strCaption = playerStrings().load(progressTitle(kind));
  ShellOpOutcome outcome;
  // DoModal joins the worker before it returns, so `plan` and `outcome` outlive every use.
  dialog.m_pfnWorker = [&plan, &outcome](IProgressSink& sink, const std::atomic<bool>& cancel) {
    outcome = runShellPlan(plan, sink, cancel);
    return outcome.error != 0 || outcome.cancelled ? kOpeStopped : kOpeDone;
  };
  int result = dialog.DoModal();
  if (outcome.error != 0) {
    text::showMessageBox(shellFailureText(kind, outcome), shellOpCaption(kind), text::kMbOk | text::kMbIconError);
  }
  return result == kOpeDone && !problems;
}

std::string bytes(const QByteArray& data) {
  return std::string(data.constData(), static_cast<std::size_t>(data.size()));
}

QByteArray qbytes(const std::string& text) {
  return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace

bool ShellCopyFiles(const std::string& from, const std::string& to, QWidget* owner) {
  return runShellOperation(ShellOpKind::kCopy, from, to, owner);
}

bool ShellMoveFiles(const std::string& from, const std::string& to, QWidget* owner) {
  return runShellOperation(ShellOpKind::kMove, from, to, owner);
}

bool ShellDeleteFiles(const std::string& from, QWidget* owner) {
  return runShellOperation(ShellOpKind::kDelete, from, {}, owner);
}

void WriteFileListData(const std::vector<std::string>& list, int dropEffect, bool useSource, QMimeData* source) {
  if (list.empty() || (useSource && source == nullptr)) return;
  std::vector<std::string> files, recorderFolders;
  for (const std::string& path : list) {
    if (path.empty()) continue;
    (isCarriedFilePath(path) ? files : recorderFolders).push_back(path);
  }
  if (files.empty() && recorderFolders.empty()) return;
  QMimeData* data = useSource ? source : new QMimeData;
  if (!files.empty()) {
    data->setData(kUriListMime, qbytes(encodeUriList(files)));
    if (dropEffect != kDropEffectNone) {
      data->setData(kGnomeCopiedFilesMime, qbytes(encodeGnomeCopiedFiles(dropEffect, files)));
    }
  }
  if (!recorderFolders.empty()) data->setData(kRecorderFolderMime, qbytes(encodeRecorderFolders(recorderFolders)));
  if (!useSource) QGuiApplication::clipboard()->setMimeData(data); // the clipboard owns it now
}

int ReadFileListData(std::vector<std::string>& list, bool useSource, const QMimeData* source) {
  list.clear();
  const QMimeData* data = useSource ? source : QGuiApplication::clipboard()->mimeData();
  if (data == nullptr) return 0;
  int effect = kDropEffectNone;
  if (data->hasFormat(kUriListMime)) list = decodeUriList(bytes(data->data(kUriListMime)));
  if (data->hasFormat(kGnomeCopiedFilesMime)) {
    GnomeCopiedFiles copied = decodeGnomeCopiedFiles(bytes(data->data(kGnomeCopiedFilesMime)));
    effect = copied.dropEffect;
    if (list.empty()) list = std::move(copied.paths);
  }
  if (data->hasFormat(kRecorderFolderMime)) {
    for (std::string& folder : decodeRecorderFolders(bytes(data->data(kRecorderFolderMime)))) {
      list.push_back(std::move(folder));
    }
  }
  if (list.empty()) return 0;
  return effect != kDropEffectNone ? effect : kDropEffectCopy;
}

bool IsFileListOnClipboard() {
  // Formats only: the command updates ask this on every idle pass, and fetching a foreign owner's
  // data each time would make them wait on that program.
  const QMimeData* data = QGuiApplication::clipboard()->mimeData();
  return data != nullptr && (data->hasFormat(kUriListMime) || data->hasFormat(kGnomeCopiedFilesMime));
}

} // namespace quenbar::player
