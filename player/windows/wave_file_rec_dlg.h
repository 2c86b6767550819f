// The direct-recording dialog (1182) and its self-closing free-space warning (1183): the user
// names the file, picks the quality, records from the connected recorder and watches level,
// elapsed time and the space left. The recording worker posts to the dialog; the dialog never
// waits on it except when it stops it.
#pragma once

#include <QAbstractButton>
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
#include "player/core/rec_button_looks.h"

namespace quenbar::player {

class CBitButton256;
class CBitButton256Dictation;
class CWaveFileRecDialog;

// What the dialog needs from the application.
struct RecordingDialogEnvironment {
  CDssDeviceCtrl* device = nullptr;
  ResamplingFn resampling = nullptr;
  quenbar::win::WindowHandle mainWindow = quenbar::win::kNoWindow;
  std::function<std::optional<std::uint64_t>(const std::filesystem::path&)> freeSpace;
  std::function<void(int source, int code)> reportError; // the application's device-error reporter
  std::function<void()> requestRescan;                   // the main window's device poll
  std::function<void()> help;                            // the main frame's help (F1)
  std::string* recordingPath = nullptr;                  // the application's recording folder, set at start
  const CBitButton256* frameButtons = nullptr;           // the frame's picture set (Close)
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
  void setValue(int value);
  int value() const { return m_nValue; }

protected:
  void paintEvent(QPaintEvent*) override;

private:
  int m_nValue = 0;
};

// One of the dialog's owner-drawn buttons: the dialog picks and draws its picture.
class CRecButton : public QAbstractButton {
public:
  CRecButton(CWaveFileRecDialog& dialog, RecButton button, const QString& text, QWidget* parent);
  QSize sizeHint() const override;
  // The picture of the last drawing (0 before the first or without pictures).
  unsigned lastPicture() const { return m_nLastPicture; }

protected:
  void paintEvent(QPaintEvent*) override;
  void focusInEvent(QFocusEvent* e) override;
  void focusOutEvent(QFocusEvent* e) override;

private:
  CWaveFileRecDialog& m_dialog;
  RecButton m_button;
  DrawAction m_action = DrawAction::kEntire; // what the next drawing follows
  unsigned m_nLastPicture = 0;
};

class CWaveFileRecDialog : public QDialog, private IRecordingSink {
public:
  explicit CWaveFileRecDialog(RecordingDialogEnvironment env, QWidget* parent = nullptr);
  ~CWaveFileRecDialog() override;

  // Reads the recording folder from the settings and sets the controls up; false when the
  // download folder cannot be read (the dialog is then not to run). Call after m_nQuality is set.
  bool OnInitDialog();

  CBitButton256Dictation* m_pButtonBitmaps = nullptr; // the play bar's pictures, set before the dialog runs
  std::string m_strFileName;                          // with ".wav"; empty until a recording starts
  int m_nQuality = kRecQualityHq;

  bool isRecording() const { return m_pWorker != nullptr; }
  const CRecordWorker* worker() const { return m_pWorker.get(); }
  bool recBlocked() const { return m_bRecBlocked; }
  int pauseState() const { return m_nPauseState; }
  const std::string& folder() const { return m_szFolder; }
  const ElapsedTime& elapsed() const { return m_elapsed; }
  CHDSpaceDialog* spaceDialog() const { return m_pSpaceDlg; }
  std::uint16_t warned() const { return m_nWarned; }

  // Handlers of the dialog's messages, public for the main frame and for tests.
  void onRec();
  void onPause();
  void onStop();
  void OnClose();
  void onRecRedraw();
  void onSpaceWarning(int wParam, std::uint64_t freeMb);
  void onBlinkTimer();

  // Draws a button's picture for its state; false when there is no picture to draw.
  bool drawButton(QPainter& painter, RecButton button, ButtonDrawState state, DrawAction action, const QRect& rect,
                  unsigned& picture);
  QSize buttonSize(RecButton button) const;

protected:
  void reject() override;
  void accept() override {} // Enter does not close
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

private:
  // IRecordingSink, on the worker's thread: each one posts.
  void postLevel(double levelDb, bool empty) override;
  void postTick(std::uint32_t accumulatedMs) override;
  void postError(int source, int code) override;
  void postDeviceRescan() override;
  // A failed start or a recording that ended on its own: the disk's or the file's text, or the
  // device-error reporter for a recorder's failure.
  void reportFailure(int source, int code, bool stopped);

  void onTick(std::uint32_t accumulatedMs);
  void onNameChanged(const QString& text);
  void spaceCheck(bool post);
  void readQuality();
  void restoreBlinkingTexts();
  void redrawButtons();
  bool connected() const;
  int connectedKind() const;
  bool running() const;
  void setControlsEnabled(bool enabled);
  std::optional<std::uint64_t> availableSpace(const std::filesystem::path& path) const;
  bool tooLittleSpace(const std::filesystem::path& path) const;
  std::string nextRecordingName() const;

  RecordingDialogEnvironment m_env;
  QLineEdit* m_pName;
  QRadioButton* m_pQuality[3];
  QLabel* m_pTime;
  CRecButton* m_pRec;
  CRecButton* m_pPause;
  CRecButton* m_pStop;
  CRecButton* m_pClose;
  CRecordLevelMeter* m_pMeter;
  CHDSpaceDialog* m_pSpaceDlg = nullptr;
  std::unique_ptr<CRecordWorker> m_pWorker;
  QTimer m_blinkTimer; // IDT_PAUSE_BLINK
  ElapsedTime m_elapsed;
  RecordingMode m_mode;
  std::uint16_t m_nWarned = 0;
  bool m_bRecBlocked = true;
  bool m_bStopping = false;
  int m_nPauseState = 0;
  int m_nNextNumber = 9999;
  QString m_strSavedName;
  QString m_strTimeText;
  std::string m_strDownloadPath;
  std::string m_szFolder;
  std::filesystem::path m_strWavPath;
};

} // namespace quenbar::player
