// The direct-recording dialog (1182) and its self-closing free-space warning (1183): the user
// names the file, picks the quality, records from the connected recorder and watches level,
// elapsed time and the space left. The recording worker posts to the dialog; the dialog never
// waits on it except when it stops it.
#pragma once

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "player/core/direct_recording.h"

namespace quenbar::player {

// What the dialog needs from the application.
struct RecordingDialogEnvironment {
  CDssDeviceCtrl* device = nullptr;
  ResamplingFn resampling = nullptr;
  std::string folder; // the recording folder (download path + "/Recording")
  quenbar::win::WindowHandle mainWindow = quenbar::win::kNoWindow;
  std::function<std::optional<std::uint64_t>(const std::filesystem::path&)> freeSpace;
  std::function<void(int source, int code)> reportError; // the application's device-error reporter
  std::function<void()> requestRescan;                   // the main window's device poll
};

class CHDSpaceDialog : public QDialog {
public:
  CHDSpaceDialog(const QString& text, QWidget* parent);
  virtual void EndWarning(int result);

  std::function<void()> closed; // UM_REC_SPACE_WARNING_CLOSED to the parent

protected:
  void reject() override { EndWarning(0); }
  void accept() override { EndWarning(0); }

private:
  QTimer m_closeTimer;
};

class CRecordLevelMeter : public QWidget {
public:
  explicit CRecordLevelMeter(QWidget* parent);
  void SetValue(int value);
  int Value() const { return m_nValue; }

protected:
  void paintEvent(QPaintEvent*) override;

private:
  int m_nValue = 0;
};

class CWaveFileRecDialog : public QDialog, private IRecordingSink {
public:
  explicit CWaveFileRecDialog(RecordingDialogEnvironment env, QWidget* parent = nullptr);
  ~CWaveFileRecDialog() override;

  std::string m_strFileName; // with ".wav"; empty until a recording starts
  int m_nQuality = kRecQualityHq;

  bool IsRecording() const { return m_pWorker != nullptr; }
  const ElapsedTime& Elapsed() const { return m_elapsed; }
  CHDSpaceDialog* SpaceDialog() const { return m_pSpaceDlg; }
  std::uint16_t Warned() const { return m_nWarned; }

  // Handlers of the dialog's messages, public for the main frame and for tests.
  void OnRec();
  void OnStop();
  void OnRecRedraw();
  void OnSpaceWarning(int wParam, std::uint64_t freeMb);

protected:
  void reject() override;
  void accept() override {} // Enter does not close
  void closeEvent(QCloseEvent* event) override;

private:
  // IRecordingSink, on the worker's thread: each one posts.
  void PostLevel(double levelDb, bool empty) override;
  void PostTick(std::uint32_t accumulatedMs) override;
  void PostError(int source, int code) override;
  void PostDeviceRescan() override;

  void OnTick(std::uint32_t accumulatedMs);
  void OnNameChanged(const QString& text);
  void SpaceCheck(bool post);
  bool Connected() const;
  int ConnectedKind() const;
  void SetControlsEnabled(bool enabled);
  std::optional<std::uint64_t> Free(const std::filesystem::path& path) const;
  std::string NextFreeRecordingName() const;

  RecordingDialogEnvironment m_env;
  QLineEdit* m_pName;
  QRadioButton* m_pQuality[3];
  QLabel* m_pTime;
  QPushButton* m_pRec;
  QPushButton* m_pPause;
  QPushButton* m_pStop;
  QPushButton* m_pClose;
  CRecordLevelMeter* m_pMeter;
  CHDSpaceDialog* m_pSpaceDlg = nullptr;
  std::unique_ptr<CRecordWorker> m_pWorker;
  ElapsedTime m_elapsed;
  RecordingMode m_mode;
  std::uint16_t m_nWarned = 0;
  bool m_bRecBlocked = false;
  std::filesystem::path m_strWavPath;
};

} // namespace quenbar::player
