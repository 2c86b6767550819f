// The detector's modal dialogs (About, device settings, Advanced Setting, start confirmation,
// application select) and the icon push button of the application-select dialog. Each dialog and
// control carries its resource id as its objectName; callers run them through dialogRunner().
#pragma once

#include <QDialog>
#include <QIcon>
#include <QPushButton>
#include <functional>
#include <vector>

#include "lookwell/core/app_fields.h"
#include "lookwell/core/dialog_rules.h"

class QBasicTimer;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;

namespace quenbar::lookwell {

// Result codes of the dialogs, as their callers read them.
inline constexpr int kDialogOk = 1;
inline constexpr int kDialogCancel = 2;
inline constexpr int kDialogNeither = -1;

class CIconButton : public QPushButton {
public:
  CIconButton(const QString& text, QWidget* parent = nullptr);
  // 0 when the icon resource does not exist, else 1.
  int SetIcon(unsigned resourceId, int width, int height);
  void SetMargin(int pixels);
  void SetSpacing(int pixels);

  int margin() const { return m_nMargin; }
  int spacing() const { return m_nSpacing; }
  bool hasIcon() const { return !m_icon.isNull(); }
  // Where the last paint put the icon and the text.
  IconButtonLayout lastLayout() const { return m_lastLayout; }

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  int m_nMargin = 4;
  int m_nSpacing = 8;
  QIcon m_icon;
  int m_nIconWidth = 0;
  int m_nIconHeight = 0;
  IconButtonLayout m_lastLayout;
};

class AboutDialog : public QDialog {
public:
  explicit AboutDialog(QWidget* parent = nullptr);
};

class AdvancedSettingDialog : public QDialog {
public:
  AdvancedSettingDialog(AppFields& app, QWidget* parent = nullptr);
  void accept() override;

private:
  AppFields& m_app;
  QCheckBox* m_check;
  QComboBox* m_combo;
};

class DeviceSettingsDialog : public QDialog {
public:
  // `rescan` rebuilds the rows of the installed applications (the Update button).
  DeviceSettingsDialog(AppFields& app, std::function<void()> rescan, QWidget* parent = nullptr);
  void accept() override;

  const SettingsCopies& copies() const { return m_copies; }

private:
  void Fill();
  void OnCheckRule();
  void OnClick(QListWidgetItem* item);

  AppFields& m_app;
  std::function<void()> m_rescan;
  QListWidget* m_list;
  QLineEdit* m_models;
  SettingsCopies m_copies;
  std::vector<SettingsRow> m_rows;
  std::vector<bool> m_remembered;
  bool m_bFilling = false;
};

class StartConfirmDialog : public QDialog {
public:
  StartConfirmDialog(int timeoutSeconds, const QString& model, QWidget* parent = nullptr);
  ~StartConfirmDialog() override;

protected:
  void showEvent(QShowEvent* event) override;
  void timerEvent(QTimerEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  int m_nTimeout;
  QBasicTimer* m_timer;
};

class AppSelectDialog : public QDialog {
public:
  explicit AppSelectDialog(QWidget* parent = nullptr);
  // Esc and the close box end the dialog with kDialogNeither: nothing starts.
  void reject() override;

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
};

} // namespace quenbar::lookwell
