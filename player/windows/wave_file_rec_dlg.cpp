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
#include <QKeyEvent>
#include <QPainter>
#include <QStyleOptionButton>
#include <QVBoxLayout>

#include "platform/text/message_box.h"
#include "player/core/recorder_calls.h"
#include "player/core/settings_profile.h"
#include "player/core/transfer_rules.h"
#include "player/windows/bit_button.h"
#include "player/windows/static_ex.h"
#include "player/windows/window_text.h"

namespace quenbar::player {
namespace fs = std::filesystem;

namespace {

// Caption of the dialog and of every message box that stopBox and reportFailure show.
constexpr const char* kCaption = "録音ウィンドウ";
// Settings section that holds DownloadPath, the folder the Recording subfolder is made in.
constexpr const char* kInstallSection = "Download\\InstallSetting";
// Time text shown before the first recording and again after each Stop; tests compare against it.
constexpr const char* kNoTime = "00H00M00S";
// IDT_PAUSE_BLINK: first at once, then every half second.
constexpr int kBlinkFirstMs = 10;
// Each later phase of the pause blink lasts this long; onBlinkTimer restarts the single-shot timer
// with it.
constexpr int kBlinkMs = 500;

// Loads the string with the given id and shows it as an error box with only OK; the name checks
// and the existing-file check use it.
void stopBox(unsigned id) {
  text::showMessageBox(playerStrings().load(id), kCaption, text::kMbOk | text::kMbIconError);
}

// Case-insensitive check of the last four characters: "Memo.WAV" gives ".wav" and true, so onRec
// does not append a second extension; names shorter than four characters never match.
bool endsWithWav(const std::string& name) {
  if (name.size() < 4) return false;
  std::string tail = name.substr(name.size() - 4);
  // Each char goes through unsigned char because std::tolower on a negative char value, such as a
  // byte of a multibyte name, is undefined.
  for (auto& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return tail == ".wav";
}

} // namespace

// ---- space warning ---------------------------------------------------------------------------

CHDSpaceDialog::CHDSpaceDialog(const QString& text, QWidget* parent) : QDialog(parent) {
  // The object names let tests and callers find the widgets with findChild.
  setObjectName("1183");
  setWindowTitle("ﾀﾞｲﾚｸﾄ録音");
  auto* layout = new QVBoxLayout(this);
  auto* label = new QLabel(text, this);
  label->setObjectName("1178");
  layout->addWidget(label);
  auto* ok = new QPushButton("OK", this);
  ok->setObjectName("1");
  layout->addWidget(ok);
  // OK and the timer end it alike; reject and accept in the header also route here, so every way
  // out passes EndWarning.
  connect(ok, &QPushButton::clicked, this, [this] { EndWarning(0); });
  m_closeTimer.setSingleShot(true);
  connect(&m_closeTimer, &QTimer::timeout, this, [this] { EndWarning(0); });
  // The warning closes itself after two seconds unless OK comes first.
  m_closeTimer.start(2000);
}

// Stopping the timer first keeps a later timeout from ending the dialog a second time; closed then
// tells the owner, which queues the deletion.
void CHDSpaceDialog::EndWarning(int result) {
  m_closeTimer.stop();
  done(result);
  if (closed) closed();
}

// ---- level meter -----------------------------------------------------------------------------

CRecordLevelMeter::CRecordLevelMeter(QWidget* parent) : QWidget(parent) {
  setObjectName("1176");
  // Room for 100 segments of 3 pixels plus the 3-pixel margins on both sides: 300 + 6.
  setMinimumSize(3 * 100 + 6, 16);
}

void CRecordLevelMeter::setValue(int value) {
  // Clamped to 0..100 so paintEvent never draws past the width; 130 draws 100 segments, -5 draws
  // none.
  m_nValue = std::clamp(value, 0, 100);
  update();
}

void CRecordLevelMeter::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Qt::black);
  const QRect inner = rect().adjusted(3, 4, -3, -4);
  // Segment i starts at left + (i - 1) * 3 and is 2 pixels wide, leaving a 1-pixel gap; 1..35 are
  // yellow, 36..90 green, 91..100 red, so a value of 40 draws 35 yellow and 5 green.
  for (int i = 1; i <= m_nValue; ++i) {
    const QColor colour = i <= 35 ? QColor(255, 255, 0) : i <= 90 ? QColor(0, 255, 0) : QColor(255, 0, 0);
    const QRect segment(inner.left() + (i - 1) * 3, inner.top(), 2, inner.height() + 1);
    p.fillRect(segment, colour);
  }
}

// ---- picture buttons -------------------------------------------------------------------------

CRecButton::CRecButton(CWaveFileRecDialog& dialog, RecButton button, const QString& text, QWidget* parent)
    : QAbstractButton(parent), m_dialog(dialog), m_button(button) {
  setText(text);
  setToolTip(text);
  setFocusPolicy(Qt::StrongFocus);
  // The look follows the press and the release.
  connect(this, &QAbstractButton::pressed, this, [this] { m_action = DrawAction::kSelectChange; });
  connect(this, &QAbstractButton::released, this, [this] { m_action = DrawAction::kSelectChange; });
}

QSize CRecButton::sizeHint() const {
  // The picture's size when the dialog has one, otherwise a plain button's 60 by 23.
  QSize size = m_dialog.buttonSize(m_button);
  return size.isValid() ? size : QSize(60, 23);
}

void CRecButton::focusInEvent(QFocusEvent* e) {
  // A focus change marks the next drawing as one that follows the focus.
  m_action = DrawAction::kFocusChange;
  QAbstractButton::focusInEvent(e);
}

void CRecButton::focusOutEvent(QFocusEvent* e) {
  m_action = DrawAction::kFocusChange;
  QAbstractButton::focusOutEvent(e);
}

void CRecButton::paintEvent(QPaintEvent*) {
  // Taken and reset before drawing, so only the one repaint after a press, release or focus change
  // sees that action; every other repaint draws the whole button.
  const DrawAction action = m_action;
  m_action = DrawAction::kEntire;
  QPainter p(this);
  // drawButton returns true only after drawing a picture, and then writes its id into
  // m_nLastPicture, which lastPicture reports to tests.
  if (m_dialog.drawButton(p, m_button, {hasFocus(), isDown(), !isEnabled()}, action, rect(), m_nLastPicture)) return;
  // Without the pictures: a plain button with its label.
  QStyleOptionButton o;
  // Fallback when the dialog has no picture for this state: the style's own push button with the
  // label, sunken while held down.
  o.initFrom(this);
  o.text = text();
  if (isDown()) o.state |= QStyle::State_Sunken;
  style()->drawControl(QStyle::CE_PushButton, &o, &p, this);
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
  m_pClose = new CRecButton(*this, RecButton::kClose, "閉じる", this);
  m_pClose->setObjectName("1177");
  nameRow->addWidget(m_pClose);
  layout->addLayout(nameRow);

  auto* group = new QGroupBox("音質選択", this);
  auto* groupLayout = new QHBoxLayout(group);
  auto* buttons = new QButtonGroup(this);
  const char* names[3] = {"HQ", "SP", "LP"};
  for (int i = 0; i < 3; ++i) {
    m_pQuality[i] = new QRadioButton(names[i], group);
    // The three radio buttons are named 1163, 1164 and 1165; their group ids 0..2 are the indexes
    // readQuality stores in m_nQuality.
    m_pQuality[i]->setObjectName(QString::number(1163 + i));
    buttons->addButton(m_pQuality[i], i);
    groupLayout->addWidget(m_pQuality[i]);
  }
  // HQ until OnInitDialog checks the button for m_nQuality.
  m_pQuality[0]->setChecked(true);
  layout->addWidget(group);

  auto* timeRow = new QHBoxLayout;
  timeRow->addWidget(new QLabel("録音時間", this));
  // The recording time: blue on white.
  auto* time = new CStaticEx(this);
  time->m_nColorScheme = 1;
  time->setText(kNoTime);
  m_pTime = time;
  m_pTime->setObjectName("1168");
  timeRow->addWidget(m_pTime);
  layout->addLayout(timeRow);

  auto* controls = new QHBoxLayout;
  m_pRec = new CRecButton(*this, RecButton::kRec, "録音", this);
  m_pRec->setObjectName("1170");
  m_pPause = new CRecButton(*this, RecButton::kPause, "一時停止", this);
  m_pPause->setObjectName("1172");
  m_pStop = new CRecButton(*this, RecButton::kStop, "停止", this);
  m_pStop->setObjectName("1174");
  for (auto* b : {m_pRec, m_pPause, m_pStop}) controls->addWidget(b);
  controls->addStretch();
  layout->addLayout(controls);
  layout->addWidget(new QLabel("録音レベル", this));
  m_pMeter = new CRecordLevelMeter(this);
  layout->addWidget(m_pMeter);

  connect(m_pRec, &QAbstractButton::clicked, this, [this] { onRec(); });
  connect(m_pPause, &QAbstractButton::clicked, this, [this] { onPause(); });
  connect(m_pStop, &QAbstractButton::clicked, this, [this] { onStop(); });
  connect(m_pClose, &QAbstractButton::clicked, this, [this] { OnClose(); });
  connect(m_pName, &QLineEdit::textEdited, this, [this](const QString& t) { onNameChanged(t); });
  // Single-shot: onBlinkTimer restarts it for each phase, so one stop() ends the blinking.
  m_blinkTimer.setSingleShot(true);
  connect(&m_blinkTimer, &QTimer::timeout, this, [this] { onBlinkTimer(); });
}

CWaveFileRecDialog::~CWaveFileRecDialog() {
  // The worker's posts capture this, so it is stopped before the dialog's members go.
  if (m_pWorker) m_pWorker->Stop();
}

bool CWaveFileRecDialog::OnInitDialog() {
  // Without a download folder there is nowhere to record to: never a folder relative to the
  // working directory.
  m_strDownloadPath = profile::getString(kInstallSection, "DownloadPath", "");
  // With false the caller is not to run the dialog; nothing has been created yet.
  if (m_strDownloadPath.empty()) return false;
  m_szFolder = (fs::path(m_strDownloadPath) / "Recording").string();
  // The application learns the recording folder here.
  if (m_env.recordingPath) *m_env.recordingPath = m_szFolder;
  std::error_code ec;
  // Errors are kept in ec and not shown; a folder that cannot be made leaves the listing below
  // empty.
  fs::create_directories(m_szFolder, ec);
  // A left-over recording takes its name before the dialog proposes one.
  recoverLeftoverRecordings(m_szFolder);

  // The clamp keeps an m_nQuality outside 0..2 from indexing past the three buttons.
  m_pQuality[std::clamp(m_nQuality, 0, 2)]->setChecked(true);
  m_pTime->setText(kNoTime);
  // Rec stays blocked until a recorder is connected; onRecRedraw looks again later.
  m_bRecBlocked = !connected();
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(m_szFolder, ec)) names.push_back(e.path().filename().string());
  // The first number to try is taken from the names already in the folder.
  m_nNextNumber = recordingStartNumber(names);
  // The proposal carries no extension; onRec adds ".wav".
  m_pName->setText(qs(nextRecordingName()));
  if (tooLittleSpace(m_strDownloadPath)) m_bRecBlocked = true;
  redrawButtons();
  return true;
}

std::string CWaveFileRecDialog::nextRecordingName() const {
  const fs::path folder = m_szFolder;
  // The callback tells nextFreeRecordingName whether a name is taken; lstat counts any entry, a
  // dangling symlink too.
  return player::nextFreeRecordingName(m_nNextNumber, [&](const std::string& name) {
    struct stat st {};
    return ::lstat((folder / name).c_str(), &st) == 0;
  });
}

std::optional<std::uint64_t> CWaveFileRecDialog::availableSpace(const fs::path& path) const {
  // The environment's function, which tests replace, is used when set; otherwise the library's
  // freeSpace.
  return m_env.freeSpace ? m_env.freeSpace(path) : freeSpace(path);
}

bool CWaveFileRecDialog::tooLittleSpace(const fs::path& path) const {
  auto free = availableSpace(path);
  // Unknown free space counts as too little; bytes go to MiB by integer division, so 1.5 MiB
  // compares as 1.
  return !free || *free / 1048576 < kRecordReserveMb;
}

int CWaveFileRecDialog::connectedKind() const {
  // WAV is asked before DSS, so with both connected the WAV recorder is used; 0 means none or no
  // device at all.
  if (!m_env.device) return 0;
  if (m_env.device->WavState().connected) return RECORDER_KIND_WAV;
  if (m_env.device->DssState().connected) return RECORDER_KIND_DSS;
  return 0;
}

bool CWaveFileRecDialog::connected() const {
  return connectedKind() != 0;
}

bool CWaveFileRecDialog::running() const {
  return m_pWorker && m_pWorker->running();
}

QSize CWaveFileRecDialog::buttonSize(RecButton button) const {
  // Size of the picture for the default state; Close takes the frame's pictures, the others the
  // play bar's, and an empty QSize makes sizeHint fall back.
  unsigned id = recButtonPicture(button, {}, DrawAction::kEntire, {});
  const QImage* image = nullptr;
  if (button == RecButton::kClose && m_env.frameButtons) image = &m_env.frameButtons->picture(id);
  if (button != RecButton::kClose && m_pButtonBitmaps) image = &m_pButtonBitmaps->picture(id);
  return image && !image->isNull() ? image->size() : QSize();
}

bool CWaveFileRecDialog::drawButton(QPainter& painter, RecButton button, ButtonDrawState state, DrawAction action,
                                    const QRect& rect, unsigned& picture) {
  // Built at each drawing so the picture follows the current blocked, running, stopping and pause
  // state.
  const RecDialogLooks looks{m_bRecBlocked, running(), m_bStopping, m_nPauseState};
  const unsigned id = recButtonPicture(button, state, action, looks);
  if (button == RecButton::kClose) {
    // False makes CRecButton draw a plain push button instead.
    if (!m_env.frameButtons || m_env.frameButtons->picture(id).isNull()) return false;
    m_env.frameButtons->DrawBitmap(painter, id, rect);
  } else {
    if (!m_pButtonBitmaps || m_pButtonBitmaps->picture(id).isNull()) return false;
    m_pButtonBitmaps->DrawButtonBitmap(painter, id, &rect);
  }
  // Set only after a picture was drawn, so lastPicture keeps the previous id otherwise.
  picture = id;
  return true;
}

void CWaveFileRecDialog::redrawButtons() {
  for (auto* b : {m_pRec, m_pPause, m_pStop, m_pClose}) b->update();
}

void CWaveFileRecDialog::onRecRedraw() {
  // The quality the user chose stays: only whether a recording can start is looked at again.
  if (!connected())
    m_bRecBlocked = true;
  else if (!m_pWorker)
    m_bRecBlocked = tooLittleSpace(m_strDownloadPath);
  redrawButtons();
}

void CWaveFileRecDialog::onNameChanged(const QString& text) {
  std::string name = us(text);
  // When characters were removed a box says so and the cleaned name is written back; setText does
  // not emit textEdited, so this handler is not reentered.
  if (stripNameCharacters(name)) {
    stopBox(kStringBadNameCharacters);
    m_pName->setText(qs(name));
  }
  // A name the file system cannot hold is said here, not when Rec fails.
  if (cutRecordingNameToFit(name)) {
    stopBox(kStringNameTooLong);
    m_pName->setText(qs(name));
  }
}

void CWaveFileRecDialog::setControlsEnabled(bool enabled) {
  m_pName->setEnabled(enabled);
  // The name, the quality and Close are locked while a recording runs and unlocked by onStop.
  for (auto* r : m_pQuality) r->setEnabled(enabled);
  m_pClose->setEnabled(enabled);
}

void CWaveFileRecDialog::readQuality() {
  // The last checked button wins; with none checked m_nQuality keeps its value.
  for (int i = 0; i < 3; ++i)
    if (m_pQuality[i]->isChecked()) m_nQuality = i;
}

void CWaveFileRecDialog::onRec() {
  // Refused while recording or blocked, so a second click never starts a second worker.
  if (m_pWorker || m_bRecBlocked) return;
  const int kind = connectedKind();
  if (!kind) return;
  std::string name = us(m_pName->text());
  // An empty name, "." and ".." are refused with a box and the focus goes back to the name.
  if (name.empty() || name == "." || name == "..") {
    stopBox(kStringEnterFileName);
    m_pName->setFocus();
    return;
  }
  // A copy is cut, so the name in the field stays as typed; only whether it fits is used.
  if (std::string fits = name; cutRecordingNameToFit(fits)) {
    stopBox(kStringNameTooLong);
    m_pName->setFocus();
    return;
  }
  // "memo" becomes "memo.wav"; "memo.WAV" is kept as it is.
  if (!endsWithWav(name)) name += ".wav";
  const fs::path path = fs::path(m_szFolder) / name;
  struct stat st {};
  // Any existing entry under the name, a dangling link too, refuses the start.
  if (::lstat(path.c_str(), &st) == 0) {
    stopBox(kStringFileExists);
    m_pName->setFocus();
    return;
  }
  readQuality();
  // The mode depends on the quality and the recorder's kind; without one Rec does nothing.
  auto mode = recordingModeFor(m_nQuality, kind);
  if (!mode) return;
  m_mode = *mode;
  // Warnings given are counted afresh for each recording.
  m_nWarned = 0;
  m_strWavPath = path;
  // Checked before anything is started, with post false; when it may not go on, its warning is
  // shown and no worker is made.
  auto space = checkRecordingSpace(availableSpace(path.parent_path()), m_mode.bytesPerSec, m_nWarned, false);
  m_nWarned = space.warned;
  if (!space.mayGoOn) {
    if (space.warning >= 0) onSpaceWarning(space.warning, 0);
    return;
  }
  RecordingEnvironment env;
  env.device = m_env.device;
  env.resampling = m_env.resampling;
  env.mainWindow = m_env.mainWindow;
  env.freeSpace = m_env.freeSpace;
  // The dialog is the worker's sink; everything the worker reports comes back through the post
  // functions.
  m_pWorker = std::make_unique<CRecordWorker>(env, static_cast<IRecordingSink&>(*this));
  auto started = m_pWorker->start(kind, m_nQuality, path);
  // A failed start drops the worker; a file error of EEXIST gets the existing-file box, a source
  // error or any other file error goes to reportFailure.
  if (started.source != kErrorSourceNone || started.fileError) {
    m_pWorker.reset();
    if (started.source == kErrorSourceNone && started.fileError == EEXIST) {
      // Made between the check above and the exclusive create.
      stopBox(kStringFileExists);
      m_pName->setFocus();
    } else if (started.source != kErrorSourceNone) {
      reportFailure(started.source, started.code, false);
    } else {
      reportFailure(kErrorSourceFile, started.fileError, false);
    }
    return;
  }
  m_strFileName = name;
  m_elapsed = {};
  // Blocked while recording: onRec refuses and onPause and onStop accept.
  m_bRecBlocked = true;
  setControlsEnabled(false);
  m_pTime->setText(qs(m_elapsed.text(true)));
  m_pStop->setFocus();
  redrawButtons();
}

void CWaveFileRecDialog::onPause() {
  // Only while recording, and while the recorder still records (or has gone: then the pause
  // keeps the file as it is until Stop).
  if (!m_bRecBlocked || !m_pWorker) return;
  // A connected recorder whose session has ended refuses the pause; with no recorder connected the
  // pause still goes ahead.
  if (const int kind = connectedKind(); kind && !stateOf(m_env.device, kind)->session) return;
  // Starting at 2 makes the first tick, 10 ms later, restore the texts and go to 1; after that
  // each 500 ms alternates 1 (texts shown) and 2 (texts cleared). The texts are saved first so
  // every phase restores them.
  if (m_nPauseState == 0) {
    m_nPauseState = 2;
    m_strSavedName = m_pName->text();
    m_strTimeText = m_pTime->text();
    m_blinkTimer.start(kBlinkFirstMs);
  } else {
    m_nPauseState = 0;
    m_blinkTimer.stop();
    restoreBlinkingTexts();
  }
  // Any nonzero state is paused for the worker.
  m_pWorker->setPaused(m_nPauseState != 0);
  m_pPause->update();
}

void CWaveFileRecDialog::onBlinkTimer() {
  if (m_nPauseState == 1) {
    m_pName->clear();
    m_pTime->clear();
    m_nPauseState = 2;
  } else if (m_nPauseState == 2) {
    restoreBlinkingTexts();
    m_nPauseState = 1;
  } else {
    return;
  }
  m_pPause->update();
  // Restarted for the next phase; a stopped timer or state 0 ends the cycle.
  m_blinkTimer.start(kBlinkMs);
}

void CWaveFileRecDialog::restoreBlinkingTexts() {
  m_pName->setText(m_strSavedName);
  m_pTime->setText(m_strTimeText);
}

void CWaveFileRecDialog::onStop() {
  // The flag is also set with no recorder or too little space, so Stop then runs through with no
  // worker.
  if (!m_bRecBlocked) return;
  m_bRecBlocked = !connected();
  m_bStopping = true;
  // repaint draws the stopping picture at once, before the blocking waits below.
  m_pStop->repaint();
  QApplication::setOverrideCursor(Qt::WaitCursor);
  if (m_pWorker) {
    m_pWorker->Stop();
    // From here running() is false and Rec can be unblocked.
    m_pWorker.reset();
  }
  setControlsEnabled(true);
  // The blink may have left both texts cleared; they come back before being replaced below.
  if (m_nPauseState != 0) {
    m_blinkTimer.stop();
    restoreBlinkingTexts();
  }
  if (m_env.device) waitWhileRecordersBusy(*m_env.device);
  QApplication::restoreOverrideCursor();
  if (!connected()) m_bRecBlocked = true;
  m_nPauseState = 0;
  m_bStopping = false;
  // Computed after the file exists, so the proposal moves on: KQ_R0001 becomes KQ_R0002.
  m_pName->setText(qs(nextRecordingName()));
  m_elapsed = {};
  m_pTime->setText(qs(m_elapsed.text(false)));
  m_pMeter->setValue(0);
  // Too little space left after the recording blocks the next one.
  if (tooLittleSpace(m_strDownloadPath)) m_bRecBlocked = true;
  redrawButtons();
}

void CWaveFileRecDialog::OnClose() {
  // Any recording ends first, then the chosen quality is kept for the caller.
  onStop();
  readQuality();
  done(QDialog::Accepted);
}

void CWaveFileRecDialog::onTick(std::uint32_t accumulatedMs) {
  if (!m_pWorker) return;
  // When tick reports true the free-space warning shows the current free MiB, 0 when unknown.
  if (m_elapsed.tick(accumulatedMs)) {
    auto free = availableSpace(m_strDownloadPath);
    onSpaceWarning(kWarningFreeMb, free ? *free / 1048576 : 0);
  }
  // While the texts blink the new time waits with them.
  if (m_nPauseState != 0)
    m_strTimeText = qs(m_elapsed.text(true));
  else
    m_pTime->setText(qs(m_elapsed.text(true)));
  // Every tick also runs the space check, with post true.
  spaceCheck(true);
}

void CWaveFileRecDialog::spaceCheck(bool post) {
  // m_nWarned goes in and comes back each time, carrying the warnings already given.
  auto d = checkRecordingSpace(availableSpace(m_strWavPath.parent_path()), m_mode.bytesPerSec, m_nWarned, post);
  m_nWarned = d.warned;
  if (d.warning >= 0) onSpaceWarning(d.warning, 0);
  // Only the disk-full case stops the recording; other warnings are just shown.
  if (!d.mayGoOn && d.warning == kWarningDiskFull) onStop();
}

void CWaveFileRecDialog::onSpaceWarning(int wParam, std::uint64_t freeMb) {
  // One warning at a time; later ones are dropped while it is open.
  if (m_pSpaceDlg) return;
  m_pSpaceDlg = new CHDSpaceDialog(qs(spaceWarningText(wParam, freeMb, m_mode.bytesPerSec)), this);
  // The deletion is queued so the warning is not destroyed inside its own EndWarning; clearing
  // m_pSpaceDlg lets the next warning show.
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
  // Shown without blocking, so recording goes on under it.
  m_pSpaceDlg->show();
}

void CWaveFileRecDialog::reject() {
  // Escape closes only an idle dialog that could record; with no recorder or too little space the
  // Close button and the close box still close it.
  if (!m_pWorker && !m_bRecBlocked) QDialog::reject();
}

void CWaveFileRecDialog::closeEvent(QCloseEvent* event) {
  // The close box ends the dialog whenever nothing records (not through reject, Escape's rule).
  if (m_pWorker) {
    event->ignore();
    return;
  }
  // Ended directly, since reject would apply Escape's rule.
  QDialog::done(QDialog::Rejected);
  event->accept();
}

void CWaveFileRecDialog::keyPressEvent(QKeyEvent* event) {
  // Only a bare F1 opens help; with modifiers the key goes to QDialog.
  if (event->key() == Qt::Key_F1 && event->modifiers() == Qt::NoModifier) {
    if (m_env.help) m_env.help();
    event->accept();
    return;
  }
  QDialog::keyPressEvent(event);
}

// The worker's posts: queued to the dialog's thread; the worker is joined before the dialog goes.
void CWaveFileRecDialog::postLevel(double levelDb, bool empty) {
  // An empty block shows 0; the value is worked out on the worker's thread and only the widget
  // change is queued.
  const int value = empty ? 0 : meterValue(levelDb);
  QMetaObject::invokeMethod(
      this, [this, value] { m_pMeter->setValue(value); }, Qt::QueuedConnection);
}

void CWaveFileRecDialog::postTick(std::uint32_t accumulatedMs) {
  QMetaObject::invokeMethod(
      this, [this, accumulatedMs] { onTick(accumulatedMs); }, Qt::QueuedConnection);
}

void CWaveFileRecDialog::postError(int source, int code) {
  QMetaObject::invokeMethod(
      this,
      [this, source, code] {
        // UM_REC_ERROR
        m_bRecBlocked = true;
        onStop();
        // stopped is true: the text is for a recording that ended, not a start that failed.
        reportFailure(source, code, true);
      },
      Qt::QueuedConnection);
}

void CWaveFileRecDialog::reportFailure(int source, int code, bool stopped) {
  // The disk and other file failures have texts of their own; only a recorder's go to the
  // device-error reporter.
  if (const std::string shown = recordingFileErrorText(source, code, stopped); !shown.empty())
    text::showMessageBox(shown, kCaption, text::kMbOk | text::kMbIconWarning);
  else if (m_env.reportError)
    m_env.reportError(source, code);
}

void CWaveFileRecDialog::postDeviceRescan() {
  QMetaObject::invokeMethod(
      this,
      [this] {
        // The call is skipped when the application gave no rescan function.
        if (m_env.requestRescan) m_env.requestRescan();
      },
      Qt::QueuedConnection);
}

} // namespace quenbar::player
