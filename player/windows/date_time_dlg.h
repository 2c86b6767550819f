// The dialog that shows the PC's date and time live and sends it to the connected recorders.
#pragma once

#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <functional>
#include <thread>
#include <vector>

#include "platform/win/window_handle.h"
#include "proto/bkusb_records.h"

namespace quenbar::usbclient {
class CBKPCUSB;
class CKQ70USB;
} // namespace quenbar::usbclient

namespace quenbar::player {

// What the clock command reaches: the two recorders, whether each is connected, the window their
// ports are opened for, and the device-error report.
struct DateTimeEnvironment {
  usbclient::CBKPCUSB* wav = nullptr;
  usbclient::CKQ70USB* dss = nullptr;
  std::function<bool()> wavConnected;
  std::function<bool()> dssConnected;
  win::WindowHandle mainWindow = win::kNoWindow;
  std::function<void(int source, int code)> reportError;
  // The PC clock (tests fix it); false when the time cannot be broken into local time.
  std::function<bool(RecorderSystemTime&)> now;
  // Opens one recorder's port and sends it the clock (source 2 the WAV family, 1 the DSS family);
  // the failing call's result, or RECUSB_OK. Runs on a thread of its own, one a recorder. Empty:
  // the two families above.
  std::function<int(int source, const RecorderSystemTime&)> send;
};

// The PC's local time now; false when it cannot be read.
bool localSystemTime(RecorderSystemTime& time);

// Template 1039: groups 1127 (date) and 1128 (time), statics 1079 and 1080, OK (1), Cancel (2).
class CDateTimeDlg : public QDialog {
public:
  explicit CDateTimeDlg(DateTimeEnvironment env, QWidget* parent = nullptr);
  ~CDateTimeDlg() override;

  void OnInitDialog();
  void OnOK();
  void OnCancel();
  // Refreshes both texts (the timer's work).
  void OnTimer();
  int clockTimerId() const { return m_nTimer; }

  QGroupBox* m_pDateGroup = nullptr;
  QGroupBox* m_pTimeGroup = nullptr;
  QLabel* m_pDate = nullptr;
  QLabel* m_pTime = nullptr;
  QPushButton* m_btnOK = nullptr;
  QPushButton* m_btnCancel = nullptr;

  // While the clocks are sent the dialog cannot be closed (it closes once both have answered).
  bool sending() const { return m_nPending > 0; }
  void reject() override;

protected:
  void timerEvent(QTimerEvent* e) override;

private:
  void stopClockTimer();
  void onSent(std::size_t slot, int result);
  DateTimeEnvironment m_env;
  int m_nTimer = 0;
  // One sender a connected recorder, in the order their errors are reported.
  std::vector<int> m_Sources;
  std::vector<int> m_Results;
  std::size_t m_nPending = 0;
  std::vector<std::jthread> m_Senders;
};

} // namespace quenbar::player
