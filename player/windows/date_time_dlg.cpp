// The date and time dialog and the clock command's sending.
#include "player/windows/date_time_dlg.h"

#include <QHBoxLayout>
#include <QTimerEvent>
#include <QVBoxLayout>
#include <cstdio>
#include <ctime>

#include "platform/text/message_box.h"
#include "player/res/player_string_ids.h"
#include "player/windows/player_message_box.h"
#include "player/windows/window_text.h"
#include "proto/recusb_result.h"
#include "usb/client/device_ctrl.h"

namespace quenbar::player {

namespace {

// The date and time labels are refreshed every 100 ms.
constexpr int kRefreshMs = 100;
// InitUSBPort's result when the port opened; sendClock returns any other value as the failure and
// does not send the clock.
constexpr int kPortOpened = 2;

// Zero-padded fields; timeText does the same, so 9:05:03 becomes "09:05:03".
QString dateText(const RecorderSystemTime& t) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d/%02d/%02d", t.year, t.month, t.day);
  return QString::fromLatin1(buf);
}

QString timeText(const RecorderSystemTime& t) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", t.hour, t.minute, t.second);
  return QString::fromLatin1(buf);
}

// Opens the family's port and sends the clock: the port's failure, or the clock's result.
template <class Family> int sendClock(Family& family, win::WindowHandle window, const RecorderSystemTime& time) {
  const int opened = family.InitUSBPort(window, 0);
  if (opened != kPortOpened) return opened;
  return family.SetPCTime(&time);
}

} // namespace

// tm_year counts from 1900 and tm_mon from 0, hence +1900 and +1. Milliseconds are the nanoseconds
// divided by a million, so 999999999 ns gives 999.
bool localSystemTime(RecorderSystemTime& out) {
  timespec ts{};
  if (::clock_gettime(CLOCK_REALTIME, &ts) != 0) return false;
  std::tm tm{};
  if (!::localtime_r(&ts.tv_sec, &tm)) return false;
  out.year = static_cast<std::uint16_t>(tm.tm_year + 1900);
  out.month = static_cast<std::uint16_t>(tm.tm_mon + 1);
  out.dayOfWeek = static_cast<std::uint16_t>(tm.tm_wday);
  out.day = static_cast<std::uint16_t>(tm.tm_mday);
  out.hour = static_cast<std::uint16_t>(tm.tm_hour);
  out.minute = static_cast<std::uint16_t>(tm.tm_min);
  out.second = static_cast<std::uint16_t>(tm.tm_sec);
  out.milliseconds = static_cast<std::uint16_t>(ts.tv_nsec / 1000000);
  return true;
}

CDateTimeDlg::CDateTimeDlg(DateTimeEnvironment env, QWidget* parent) : QDialog(parent), m_env(std::move(env)) {
  // With no clock supplied, the real local clock is used.
  if (!m_env.now) m_env.now = localSystemTime;
  setObjectName("1039");
  setWindowTitle(qs("日付/時刻の送信"));
  m_pDateGroup = new QGroupBox(qs("日付"), this);
  m_pDateGroup->setObjectName("1127");
  m_pTimeGroup = new QGroupBox(qs("時刻"), this);
  m_pTimeGroup->setObjectName("1128");
  m_pDate = new QLabel(m_pDateGroup);
  m_pDate->setObjectName("1079");
  m_pDate->setAlignment(Qt::AlignCenter);
  m_pTime = new QLabel(m_pTimeGroup);
  m_pTime->setObjectName("1080");
  m_pTime->setAlignment(Qt::AlignCenter);
  (new QVBoxLayout(m_pDateGroup))->addWidget(m_pDate);
  (new QVBoxLayout(m_pTimeGroup))->addWidget(m_pTime);
  m_btnOK = new QPushButton("OK", this);
  m_btnOK->setObjectName("1");
  m_btnOK->setDefault(true);
  m_btnCancel = new QPushButton(qs("ｷｬﾝｾﾙ"), this);
  m_btnCancel->setObjectName("2");
  connect(m_btnOK, &QPushButton::clicked, this, &CDateTimeDlg::OnOK);
  connect(m_btnCancel, &QPushButton::clicked, this, &CDateTimeDlg::OnCancel);
  auto* groups = new QHBoxLayout;
  groups->addWidget(m_pDateGroup);
  groups->addWidget(m_pTimeGroup);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(m_btnOK);
  buttons->addWidget(m_btnCancel);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(groups);
  layout->addSpacing(layout->spacing());
  layout->addLayout(buttons);
  // The template's width; the height is what the controls need.
  setMinimumWidth(dluSize(214, 0).width());
  OnInitDialog();
}

CDateTimeDlg::~CDateTimeDlg() {
  // Destroying each jthread joins its sender before the rest of the dialog goes away; the senders
  // capture this.
  m_Senders.clear(); // waits for a send still under way
  stopClockTimer();
}

void CDateTimeDlg::OnInitDialog() {
  RecorderSystemTime t{};
  // Without a clock reading no timer is started, so m_nTimer stays 0; OK is disabled and Cancel
  // becomes the default.
  if (!m_env.now(t)) {
    playerMessageBox(playerStrings().load(IDS_SYSTEM_TIME_UNREADABLE), text::kMbOk | text::kMbIconWarning);
    m_btnOK->setEnabled(false);
    m_btnOK->setDefault(false);
    m_btnCancel->setDefault(true);
    return;
  }
  m_pDate->setText(dateText(t));
  m_pTime->setText(timeText(t));
  // startTimer returns 0 on failure, which stopClockTimer treats as no timer.
  m_nTimer = startTimer(kRefreshMs);
}

void CDateTimeDlg::OnTimer() {
  RecorderSystemTime t{};
  // A failed reading keeps the last texts shown.
  if (!m_env.now(t)) return;
  m_pDate->setText(dateText(t));
  m_pTime->setText(timeText(t));
}

void CDateTimeDlg::timerEvent(QTimerEvent* e) {
  if (e->timerId() == m_nTimer)
    OnTimer();
  else
    QDialog::timerEvent(e);
}

void CDateTimeDlg::stopClockTimer() {
  if (m_nTimer) killTimer(m_nTimer);
  m_nTimer = 0;
}

void CDateTimeDlg::OnOK() {
  // A second OK while clocks are being sent is ignored.
  if (sending()) return;
  // One reading of the PC clock for both recorders.
  RecorderSystemTime t{};
  // If the supplied clock fails, the real clock is read. If that also fails, t stays zeroed and is
  // sent as it is.
  if (!m_env.now(t)) localSystemTime(t);
  m_Sources.clear();
  // WAV is added before DSS, which fixes the order in which errors are reported. A recorder counts
  // only if its connected check exists and returns true, and there is either its object or a
  // custom send.
  if (m_env.wavConnected && m_env.wavConnected() && (m_env.wav || m_env.send)) m_Sources.push_back(2);
  if (m_env.dssConnected && m_env.dssConnected() && (m_env.dss || m_env.send)) m_Sources.push_back(1);
  // With no recorder to reach, the dialog closes as accepted at once.
  if (m_Sources.empty()) {
    stopClockTimer();
    accept();
    return;
  }
  auto send = m_env.send;
  if (!send) {
    // The conditions above guarantee that the pointer dereferenced here was non-null when send was
    // empty.
    send = [wav = m_env.wav, dss = m_env.dss, window = m_env.mainWindow](int source, const RecorderSystemTime& time) {
      return source == 2 ? sendClock(*wav, window, time) : sendClock(*dss, window, time);
    };
  }
  // Each recorder waits two seconds after its clock before it answers: the two wait side by side,
  // and the dialog goes on showing the time meanwhile.
  m_btnOK->setEnabled(false);
  m_btnCancel->setEnabled(false);
  setCursor(Qt::WaitCursor);
  // m_nPending is set before any thread starts, so sending() is already true and Cancel and reject
  // are blocked from here on.
  m_Results.assign(m_Sources.size(), RECUSB_OK);
  m_nPending = m_Sources.size();
  for (std::size_t i = 0; i < m_Sources.size(); ++i) {
    // Each thread gets its own copy of t and its slot. The result goes back as a queued call, so
    // onSent, m_Results and m_nPending are touched only on the dialog's thread.
    m_Senders.emplace_back([this, send, i, source = m_Sources[i], t] {
      const int result = send(source, t);
      QMetaObject::invokeMethod(
          this, [this, i, result] { onSent(i, result); }, Qt::QueuedConnection);
    });
  }
}

void CDateTimeDlg::onSent(std::size_t slot, int result) {
  m_Results[slot] = result;
  // Only the last answer goes on: with two recorders, the first call takes 2 to 1 and returns, and
  // the second takes it to 0.
  if (--m_nPending > 0) return;
  // Each thread has already posted its result, so joining them here waits at most for their
  // return.
  m_Senders.clear(); // each has posted its result: they end now
  unsetCursor();
  for (std::size_t i = 0; i < m_Sources.size(); ++i) {
    // Errors are reported in m_Sources order, WAV before DSS; a recorder that returned RECUSB_OK
    // is not reported.
    if (m_Results[i] != RECUSB_OK && m_env.reportError) m_env.reportError(m_Sources[i], m_Results[i]);
  }
  stopClockTimer();
  accept();
}

void CDateTimeDlg::OnCancel() {
  if (sending()) return;
  stopClockTimer();
  QDialog::reject();
}

// Escape and the window's close button come here, so they are refused while sending, just as
// Cancel is.
void CDateTimeDlg::reject() {
  OnCancel();
}

} // namespace quenbar::player
