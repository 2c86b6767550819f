// The modal progress dialog under which a long recorder operation runs on a worker thread, and
// the transfer and delete dialogs built on it. The worker only posts to the dialog; the dialog
// joins its worker before DoModal returns.
#pragma once

#include <QDialog>
#include <chrono>
#include <memory>
#include <string>

#include "player/core/coalesced_progress.h"
#include "player/core/delete_engine.h"
#include "player/core/file_ope_worker.h"
#include "player/core/transfer_engine.h"

class QLabel;
class QHideEvent;
class QProgressBar;
class QPushButton;

namespace quenbar::player {

class CAnimateCtrl;

// Controls by id: 106 animation, 102 folder line, 103 file line, 105 remaining line, 104 progress
// bar (0..100), 2 Cancel.
class CFileOpeDlg : public QDialog {
public:
  explicit CFileOpeDlg(QWidget* parent = nullptr);
  ~CFileOpeDlg() override;

  // Builds the dialog's controls (the template); false when it cannot (then DoModal returns 2).
  bool LoadTemplate();
  // 1 when the worker finished its work, 2 when it was stopped (by an error or the user) or when
  // no template is attached. The worker has ended when it returns.
  int DoModal();

  std::string m_strCaption;
  std::string m_strFileText, m_strFolderText, m_strRemainText;
  int m_nAviId = 0; // the animation's clip (0: none, the dialog shows no animation)
  int m_bShowProgress = 1;
  int m_bCancelPressed = 0;
  int m_nResult = -1;
  FileOpeJob m_pfnWorker; // empty: the default worker, which ends at once with 1
  // The errno when the worker could not be started (the operation is then stopped), else 0.
  int startError() const { return m_nStartError; }

protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  // Escape, Cancel and the close box: a running worker is asked to stop and the dialog stays up,
  // still answering, until it has.
  void reject() override;

private:
  class Sink;
  // The dialog's lines and bar are brought up to date at most this often while the worker runs.
  static constexpr std::chrono::milliseconds kProgressInterval{40};
  // Shows what the worker reported since the last showing; unless now, not before nextShow_.
  void showProgressChanges(bool now);
  void endWithResult(int result);

  bool m_bTemplateLoaded = false;
  bool started_ = false;
  bool endedByWorker_ = false;
  int m_nStartError = 0;
  CAnimateCtrl* m_pAnimate = nullptr;
  QLabel* m_pFolderStatic = nullptr;
  QLabel* m_pFileStatic = nullptr;
  QLabel* m_pRemainStatic = nullptr;
  QProgressBar* m_pProgress = nullptr;
  QPushButton* m_pCancel = nullptr;
  CoalescedProgress progress_;
  std::chrono::steady_clock::time_point nextShow_{};
  std::unique_ptr<Sink> sink_;
  CFileOpeWorker worker_;
};

// The transfer of recordings to the PC (caption 61585).
class CDownloadDlg : public CFileOpeDlg {
public:
  CDownloadDlg(TransferRequest request, TransferEnvironment env, QWidget* parent = nullptr);
  // Attaches the template, caption and worker; false when the template cannot be built.
  bool Initialize();
  CTransferEngine m_Engine;
};

// The deletion of whole recorder folders (caption 61586, no progress bar, Cancel disabled).
class CDeleteDlg : public CFileOpeDlg {
public:
  CDeleteDlg(int deviceKind, int request, DeleteEnvironment env, QWidget* parent = nullptr);
  bool Initialize();
  CDeleteEngine m_Engine;
};

} // namespace quenbar::player
