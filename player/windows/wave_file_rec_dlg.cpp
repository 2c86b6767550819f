// The direct-recording dialog and its free-space warning.
#include "player/windows/wave_file_rec_dlg.h"

#include <sys/stat.h>

#include <cerrno>

#include <QApplication>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include "platform/text/message_box.h"
#include "player/core/recorder_calls.h"
#include "player/core/transfer_rules.h"
#include "player/windows/static_ex.h"

namespace quenbar::player {
namespace fs = std::filesystem;

namespace {

QString qs(const std::string& s) {
  return QString::fromStdString(s);
}

constexpr const char* kCaption = "録音ウィンドウ";

void stopBox(const char* text) {
  text::showMessageBox(text, kCaption, text::kMbOk | text::kMbIconError);
}

bool endsWithWav(const std::string& name) {
  if (name.size() < 4) return false;
  std::string tail = name.substr(name.size() - 4);
  for (auto& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return tail == ".wav";
}

} // namespace

// ---- space warning ---------------------------------------------------------------------------

CHDSpaceDialog::CHDSpaceDialog(const QString& text, QWidget* parent) : QDialog(parent) {
  setObjectName("1183");
  setWindowTitle("ﾀﾞｲﾚｸﾄ録音");
  auto* layout = new QVBoxLayout(this);
  auto* label = new QLabel(text, this);
  label->setObjectName("1178");
  layout->addWidget(label);
  auto* ok = new QPushButton("OK", this);
  ok->setObjectName("1");
  layout->addWidget(ok);
  connect(ok, &QPushButton::clicked, this, [this] { EndWarning(0); });
  m_closeTimer.setSingleShot(true);
  connect(&m_closeTimer, &QTimer::timeout, this, [this] { EndWarning(0); });
  m_closeTimer.start(2000);
}

void CHDSpaceDialog::EndWarning(int result) {
  m_closeTimer.stop();
  done(result);
  if (closed) closed();
}

// ---- level meter -----------------------------------------------------------------------------

CRecordLevelMeter::CRecordLevelMeter(QWidget* parent) : QWidget(parent) {
  setObjectName("1176");
  setMinimumSize(3 * 100 + 6, 16);
}

void CRecordLevelMeter::SetValue(int value) {
  m_nValue = std::clamp(value, 0, 100);
  update();
}

void CRecordLevelMeter::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Qt::black);
  const QRect inner = rect().adjusted(3, 4, -3, -4);
  for (int i = 1; i <= m_nValue; ++i) {
    const QColor colour = i <= 35 ? QColor(255, 255, 0) : i <= 90 ? QColor(0, 255, 0) : QColor(255, 0, 0);
    const QRect segment(inner.left() + (i - 1) * 3, inner.top(), 2, inner.height() + 1);
    p.fillRect(segment, colour);
  }
}

// ---- recording dialog ------------------------------------------------------------------------

CWaveFileRecDialog::CWaveFileRecDialog(RecordingDialogEnvironment env, QWidget* parent)
    : QDialog(parent), m_env(std::move(env)) {
  setObjectName("1182");
  setWindowTitle(kCaption);
  auto* layout = new QVBoxLayout(this);
  auto* nameRow = new QHBoxLayout;
  nameRow->addWidget(new QLabel("ファイル名：", this));
  m_pName = new QLineEdit(this);
  m_pName->setObjectName("1077");
  nameRow->addWidget(m_pName);
  m_pClose = new QPushButton("閉じる", this);
  m_pClose->setObjectName("1177");
  nameRow->addWidget(m_pClose);
  layout->addLayout(nameRow);

  auto* group = new QGroupBox("音質選択", this);
  auto* groupLayout = new QHBoxLayout(group);
  auto* buttons = new QButtonGroup(this);
  const char* names[3] = {"HQ", "SP", "LP"};
  for (int i = 0; i < 3; ++i) {
    m_pQuality[i] = new QRadioButton(names[i], group);
    m_pQuality[i]->setObjectName(QString::number(1163 + i));
    buttons->addButton(m_pQuality[i], i);
    groupLayout->addWidget(m_pQuality[i]);
  }
  layout->addWidget(group);

  auto* timeRow = new QHBoxLayout;
  timeRow->addWidget(new QLabel("録音時間", this));
  // The recording time: blue on white.
  auto* time = new CStaticEx(this);
  time->m_nColorScheme = 1;
  time->setText("00H00M00S");
  m_pTime = time;
  m_pTime->setObjectName("1168");
  timeRow->addWidget(m_pTime);
  layout->addLayout(timeRow);

  auto* controls = new QHBoxLayout;
  m_pRec = new QPushButton("録音", this);
  m_pRec->setObjectName("1170");
  m_pPause = new QPushButton("一時停止", this);
  m_pPause->setObjectName("1172");
  m_pStop = new QPushButton("停止", this);
  m_pStop->setObjectName("1174");
  for (auto* b : {m_pRec, m_pPause, m_pStop}) controls->addWidget(b);
  layout->addLayout(controls);
  layout->addWidget(new QLabel("録音レベル", this));
  m_pMeter = new CRecordLevelMeter(this);
  layout->addWidget(m_pMeter);

  connect(m_pRec, &QPushButton::clicked, this, [this] { OnRec(); });
  connect(m_pStop, &QPushButton::clicked, this, [this] { OnStop(); });
  connect(m_pPause, &QPushButton::clicked, this, [this] {
    if (m_pWorker) m_pWorker->SetPaused(!m_pWorker->Paused());
  });
  connect(m_pClose, &QPushButton::clicked, this, [this] {
    OnStop();
    done(QDialog::Accepted);
  });
  connect(m_pName, &QLineEdit::textEdited, this, [this](const QString& t) { OnNameChanged(t); });

  // The proposal: the first free KQ_R name of the folder.
  std::error_code ec;
  fs::create_directories(m_env.folder, ec);
  m_pName->setText(qs(NextFreeRecordingName()));
  OnRecRedraw();
}

CWaveFileRecDialog::~CWaveFileRecDialog() {
  if (m_pWorker) m_pWorker->Stop();
}

std::string CWaveFileRecDialog::NextFreeRecordingName() const {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(m_env.folder, ec)) names.push_back(e.path().filename().string());
  const fs::path folder = m_env.folder;
  return player::NextFreeRecordingName(RecordingStartNumber(names), [&](const std::string& name) {
    struct stat st {};
    return ::lstat((folder / name).c_str(), &st) == 0;
  });
}

std::optional<std::uint64_t> CWaveFileRecDialog::Free(const fs::path& path) const {
  return m_env.freeSpace ? m_env.freeSpace(path) : FreeSpace(path);
}

int CWaveFileRecDialog::ConnectedKind() const {
  if (!m_env.device) return 0;
  if (m_env.device->WavState().connected) return RECORDER_KIND_WAV;
  if (m_env.device->DssState().connected) return RECORDER_KIND_DSS;
  return 0;
}

bool CWaveFileRecDialog::Connected() const {
  return ConnectedKind() != 0;
}

void CWaveFileRecDialog::OnRecRedraw() {
  auto free = Free(m_env.folder);
  m_bRecBlocked = m_pWorker != nullptr || !Connected() || !free || *free / 1048576 < kRecordReserveMb;
  m_pRec->setEnabled(!m_bRecBlocked);
  m_pQuality[std::clamp(m_nQuality, 0, 2)]->setChecked(true);
}

void CWaveFileRecDialog::OnNameChanged(const QString& text) {
  std::string name = text.toStdString();
  if (StripNameCharacters(name)) {
    stopBox("入力できない文字が含まれています。");
    m_pName->setText(qs(name));
  }
}

void CWaveFileRecDialog::SetControlsEnabled(bool enabled) {
  m_pName->setEnabled(enabled);
  for (auto* r : m_pQuality) r->setEnabled(enabled);
  m_pClose->setEnabled(enabled);
}

void CWaveFileRecDialog::OnRec() {
  if (m_pWorker || m_bRecBlocked) return;
  const int kind = ConnectedKind();
  if (!kind) return;
  std::string name = m_pName->text().toStdString();
  if (name.empty() || name == "." || name == "..") {
    stopBox("ﾌｧｲﾙの名前を入力してください。");
    m_pName->setFocus();
    return;
  }
  if (!endsWithWav(name)) name += ".wav";
  const fs::path path = fs::path(m_env.folder) / name;
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) {
    stopBox("同じ名前のﾌｧｲﾙが存在します。");
    m_pName->setFocus();
    return;
  }
  for (int i = 0; i < 3; ++i)
    if (m_pQuality[i]->isChecked()) m_nQuality = i;
  auto mode = RecordingModeFor(m_nQuality, kind);
  if (!mode) return;
  m_mode = *mode;
  m_nWarned = 0;
  m_strWavPath = path;
  auto space = CheckRecordingSpace(Free(path.parent_path()), m_mode.bytesPerSec, m_nWarned, false);
  m_nWarned = space.warned;
  if (!space.mayGoOn) {
    if (space.warning >= 0) OnSpaceWarning(space.warning, 0);
    return;
  }
  RecordingEnvironment env;
  env.device = m_env.device;
  env.resampling = m_env.resampling;
  env.mainWindow = m_env.mainWindow;
  env.freeSpace = m_env.freeSpace;
  m_pWorker = std::make_unique<CRecordWorker>(env, static_cast<IRecordingSink&>(*this));
  auto started = m_pWorker->Start(kind, m_nQuality, path);
  if (started.source != kErrorSourceNone || started.fileError) {
    m_pWorker.reset();
    if (started.source == kErrorSourceNone && started.fileError == EEXIST) {
      // Made between the check above and the exclusive create.
      stopBox("同じ名前のﾌｧｲﾙが存在します。");
      m_pName->setFocus();
    } else if (m_env.reportError) {
      // A file that cannot be made is reported as the disk, the only file error the reporter knows.
      m_env.reportError(started.source != kErrorSourceNone ? started.source : kErrorSourceDisk,
                        started.source != kErrorSourceNone ? started.code : 1);
    }
    return;
  }
  m_strFileName = name;
  m_elapsed = {};
  SetControlsEnabled(false);
  m_pTime->setText(qs(m_elapsed.Text(true)));
  m_pStop->setFocus();
  OnRecRedraw();
}

void CWaveFileRecDialog::OnStop() {
  if (!m_pWorker) return;
  QApplication::setOverrideCursor(Qt::WaitCursor);
  m_pWorker->Stop();
  m_pWorker.reset();
  QApplication::restoreOverrideCursor();
  SetControlsEnabled(true);
  m_elapsed = {};
  m_pTime->setText(qs(m_elapsed.Text(false)));
  m_pMeter->SetValue(0);
  m_pName->setText(qs(NextFreeRecordingName()));
  OnRecRedraw();
}

void CWaveFileRecDialog::OnTick(std::uint32_t accumulatedMs) {
  if (!m_pWorker) return;
  if (m_elapsed.Tick(accumulatedMs)) {
    auto free = Free(m_env.folder);
    OnSpaceWarning(kWarningFreeMb, free ? *free / 1048576 : 0);
  }
  m_pTime->setText(qs(m_elapsed.Text(true)));
  SpaceCheck(true);
}

void CWaveFileRecDialog::SpaceCheck(bool post) {
  auto d = CheckRecordingSpace(Free(m_strWavPath.parent_path()), m_mode.bytesPerSec, m_nWarned, post);
  m_nWarned = d.warned;
  if (d.warning >= 0) OnSpaceWarning(d.warning, 0);
  if (!d.mayGoOn && d.warning == kWarningDiskFull) OnStop();
}

void CWaveFileRecDialog::OnSpaceWarning(int wParam, std::uint64_t freeMb) {
  if (m_pSpaceDlg) return;
  m_pSpaceDlg = new CHDSpaceDialog(qs(SpaceWarningText(wParam, freeMb, m_mode.bytesPerSec)), this);
  m_pSpaceDlg->closed = [this] {
    // UM_REC_SPACE_WARNING_CLOSED: destroyed once its own handling has returned.
    QMetaObject::invokeMethod(
        this,
        [this] {
          if (m_pSpaceDlg) m_pSpaceDlg->deleteLater();
          m_pSpaceDlg = nullptr;
        },
        Qt::QueuedConnection);
  };
  m_pSpaceDlg->show();
}

void CWaveFileRecDialog::reject() {
  if (!m_pWorker) QDialog::reject();
}

void CWaveFileRecDialog::closeEvent(QCloseEvent* event) {
  if (m_pWorker)
    event->ignore();
  else
    QDialog::closeEvent(event);
}

// The worker's posts: queued to the dialog's thread; the worker is joined before the dialog goes.
void CWaveFileRecDialog::PostLevel(double levelDb, bool empty) {
  const int value = empty ? 0 : MeterValue(levelDb);
  QMetaObject::invokeMethod(
      this, [this, value] { m_pMeter->SetValue(value); }, Qt::QueuedConnection);
}

void CWaveFileRecDialog::PostTick(std::uint32_t accumulatedMs) {
  QMetaObject::invokeMethod(
      this, [this, accumulatedMs] { OnTick(accumulatedMs); }, Qt::QueuedConnection);
}

void CWaveFileRecDialog::PostError(int source, int code) {
  QMetaObject::invokeMethod(
      this,
      [this, source, code] {
        OnStop();
        if (m_env.reportError) m_env.reportError(source, code);
      },
      Qt::QueuedConnection);
}

void CWaveFileRecDialog::PostDeviceRescan() {
  QMetaObject::invokeMethod(
      this,
      [this] {
        if (m_env.requestRescan) m_env.requestRescan();
      },
      Qt::QueuedConnection);
}

} // namespace quenbar::player
