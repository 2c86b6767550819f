// The progress dialog: its worker reports through a sink that posts to the dialog, a cancel asks
// the worker to stop and waits for it, and the dialog never returns while its worker runs.
#include "player/windows/file_ope_dlg.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "player/res/player_string_ids.h"
#include "player/windows/animate_ctrl.h"
#include "player/windows/dialog_runner.h"
#include "player/windows/window_text.h"

namespace quenbar::player {

// Runs on the worker thread. Texts and position only overwrite the latest state, and a call to
// show it is queued to the dialog's thread only when none is waiting, so a worker reporting every
// block never piles up calls behind the window; the rest is queued as it comes. Calls that arrive
// after the dialog is gone are dropped by Qt with their context object.
class CFileOpeDlg::Sink : public IProgressSink {
public:
  explicit Sink(CFileOpeDlg* dialog) : dialog_(dialog) {}
  void SetFileText(const std::string& text) override {
    if (dialog_->progress_.setFileText(text)) postShow();
  }
  void SetFolderText(const std::string& text) override {
    if (dialog_->progress_.setFolderText(text)) postShow();
  }
  void SetRemainText(const std::string& text) override {
    if (dialog_->progress_.setRemainText(text)) postShow();
  }
  void ShowProgress(int percent) override {
    if (dialog_->progress_.setPercent(percent)) postShow();
  }
  void EnableCancel(bool enabled) override {
    post([enabled](CFileOpeDlg& d) {
      if (d.m_pCancel) d.m_pCancel->setEnabled(enabled);
    });
  }
  void EndWithResult(int result) override {
    post([result](CFileOpeDlg& d) { d.endWithResult(result); });
  }

private:
  void postShow() {
    post([](CFileOpeDlg& d) { d.showProgressChanges(false); });
  }
  template <class F> void post(F f) {
    CFileOpeDlg* d = dialog_;
    QMetaObject::invokeMethod(
        d, [d, f] { f(*d); }, Qt::QueuedConnection);
  }
  CFileOpeDlg* dialog_;
};

void CFileOpeDlg::showProgressChanges(bool now) {
  const auto at = std::chrono::steady_clock::now();
  if (!now && at < nextShow_) {
    // Shown a moment ago: the changes wait (and gather) until the next showing is due.
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(nextShow_ - at);
    QTimer::singleShot(wait, this, [this] { showProgressChanges(false); });
    return;
  }
  nextShow_ = at + kProgressInterval;
  const ProgressChanges changes = progress_.take();
  if (changes.folderText) {
    m_strFolderText = *changes.folderText;
    if (m_pFolderStatic) m_pFolderStatic->setText(qs(m_strFolderText));
  }
  if (changes.fileText) {
    m_strFileText = *changes.fileText;
    if (m_pFileStatic) m_pFileStatic->setText(qs(m_strFileText));
  }
  if (changes.percent && m_pProgress) m_pProgress->setValue(*changes.percent);
  if (changes.remainText) {
    m_strRemainText = *changes.remainText;
    if (m_pRemainStatic) m_pRemainStatic->setText(qs(m_strRemainText));
  }
}

CFileOpeDlg::CFileOpeDlg(QWidget* parent) : QDialog(parent), sink_(std::make_unique<Sink>(this)) {
  setObjectName("1020");
  setProperty(kSelfClosingProperty, true);
}

CFileOpeDlg::~CFileOpeDlg() {
  // Normally joined by DoModal already; the worker's destructor cancels and joins otherwise.
}

bool CFileOpeDlg::LoadTemplate() {
  if (m_bTemplateLoaded) return true;
  m_pAnimate = new CAnimateCtrl(this);
  m_pAnimate->setObjectName("106");
  m_pFolderStatic = new QLabel(this);
  m_pFolderStatic->setObjectName("102");
  m_pFileStatic = new QLabel(this);
  m_pFileStatic->setObjectName("103");
  m_pProgress = new QProgressBar(this);
  m_pProgress->setObjectName("104");
  m_pProgress->setRange(0, 100);
  m_pProgress->setValue(0);
  m_pProgress->setTextVisible(false);
  m_pRemainStatic = new QLabel(this);
  m_pRemainStatic->setObjectName("105");
  m_pCancel = new QPushButton(qs("ｷｬﾝｾﾙ"), this);
  m_pCancel->setObjectName("2");
  m_pCancel->setDefault(true);
  connect(m_pCancel, &QPushButton::clicked, this, &CFileOpeDlg::reject);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(m_pAnimate, 0, Qt::AlignHCenter);
  layout->addWidget(m_pFolderStatic);
  layout->addWidget(m_pFileStatic);
  layout->addWidget(m_pProgress);
  auto* bottom = new QHBoxLayout;
  bottom->addWidget(m_pRemainStatic, 1);
  bottom->addWidget(m_pCancel);
  layout->addLayout(bottom);
  setMinimumWidth(dluSize(260, 0).width());
  m_bTemplateLoaded = true;
  return true;
}

int CFileOpeDlg::DoModal() {
  if (!m_bTemplateLoaded) return kOpeStopped;
  if (!m_pfnWorker) m_pfnWorker = [](IProgressSink&, const std::atomic<bool>&) { return kOpeDone; };
  setWindowTitle(qs(m_strCaption));
  m_pFileStatic->setText(qs(m_strFileText));
  m_pFolderStatic->setText(qs(m_strFolderText));
  m_pRemainStatic->setText(qs(m_strRemainText));
  m_pProgress->setVisible(m_bShowProgress != 0);
  // Without a clip the dialog is laid out without the animation's band.
  m_pAnimate->setVisible(m_pAnimate->Open(m_nAviId));
  m_nResult = -1;
  m_bCancelPressed = 0;
  m_nStartError = 0;
  endedByWorker_ = false;
  runDialog(*this);
  // The worker is joined here on every path: after its own end, after a cancel (it has ended by
  // then too), or when the runner never showed the dialog (then the job never started and the
  // result is "stopped"). A cancel while the worker ran makes the operation stopped.
  const int result = worker_.finish(m_bCancelPressed != 0);
  if (m_nResult == -1) m_nResult = m_bCancelPressed ? kOpeStopped : result;
  return m_nResult;
}

void CFileOpeDlg::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  m_pAnimate->Play();
  if (started_) return;
  started_ = true;
  if (!worker_.start(m_pfnWorker, *sink_, &m_nStartError) && m_nStartError != 0) {
    // No worker: the dialog ends at once, the operation stopped; the caller says why.
    QMetaObject::invokeMethod(
        this, [this] { endWithResult(kOpeStopped); }, Qt::QueuedConnection);
  }
}

void CFileOpeDlg::hideEvent(QHideEvent* event) {
  m_pAnimate->Stop();
  QDialog::hideEvent(event);
}

void CFileOpeDlg::reject() {
  // Only once, and not while the worker keeps Cancel disabled.
  if (!isVisible() || !isEnabled() || m_bCancelPressed) return;
  if (!endedByWorker_ && m_pCancel && !m_pCancel->isEnabled()) return;
  // A worker that has ended already closes the dialog with its own result.
  if (endedByWorker_ || !started_) {
    if (!endedByWorker_) m_bCancelPressed = 1;
    QDialog::reject();
    return;
  }
  if (worker_.ended()) return; // its end is on its way
  // The worker may sit in a recorder call until that times out: the dialog stays up, drawn and
  // answering, and closes when the worker has stopped.
  m_bCancelPressed = 1;
  worker_.requestCancel();
  if (m_pCancel) m_pCancel->setEnabled(false);
  setCursor(Qt::BusyCursor);
}

void CFileOpeDlg::endWithResult(int result) {
  showProgressChanges(true); // the worker's last word on its progress is shown as it ends
  endedByWorker_ = true;
  if (!m_bCancelPressed && m_nResult == -1) m_nResult = result;
  if (m_pCancel) m_pCancel->setEnabled(true);
  if (isVisible()) QDialog::reject();
}

CDownloadDlg::CDownloadDlg(TransferRequest request, TransferEnvironment env, QWidget* parent)
    : CFileOpeDlg(parent), m_Engine(request, std::move(env)) {
  m_nAviId = request.deviceKind == RECORDER_KIND_DSS ? 102 : 200;
}

bool CDownloadDlg::Initialize() {
  if (!LoadTemplate()) return false;
  m_strCaption = playerStrings().load(IDS_TRANSFER_CAPTION);
  m_pfnWorker = m_Engine.job();
  m_bShowProgress = 1;
  return true;
}

CDeleteDlg::CDeleteDlg(int deviceKind, int request, DeleteEnvironment env, QWidget* parent)
    : CFileOpeDlg(parent), m_Engine(deviceKind, request, std::move(env)) {
  m_nAviId = deviceKind == RECORDER_KIND_DSS ? 103 : 201;
}

bool CDeleteDlg::Initialize() {
  if (!LoadTemplate()) return false;
  m_strCaption = playerStrings().load(IDS_DELETE_CAPTION);
  m_pfnWorker = m_Engine.job();
  m_bShowProgress = 0;
  return true;
}

} // namespace quenbar::player
