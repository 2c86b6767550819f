// The detector's dialogs, built in code with the resources' texts and ids.
#include "lookwell/windows/detector_dialogs.h"

#include <QBasicTimer>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <QTimerEvent>
#include <QVBoxLayout>

#include "lookwell/core/app_rows.h"
#include "lookwell/windows/detector_ids.h"
#include "lookwell/windows/dialog_runner.h"

namespace quenbar::lookwell {
namespace {

// fromStdString reads the bytes as UTF-8.
QString q(const std::string& text) {
  return QString::fromStdString(text);
}

// The button's object name comes from its resource id, so the control can be found by that id; the
// layout's widget takes ownership once the layout is installed.
QPushButton* addButton(QBoxLayout* layout, const QString& text, unsigned id) {
  auto* button = new QPushButton(text);
  button->setObjectName(ControlName(id));
  layout->addWidget(button);
  return button;
}

// An id of 0 leaves the label without an object name; labels wrap so long texts fit the dialog's
// width.
QLabel* addLabel(QBoxLayout* layout, const QString& text, unsigned id = 0) {
  auto* label = new QLabel(text);
  if (id) label->setObjectName(ControlName(id));
  label->setWordWrap(true);
  layout->addWidget(label);
  return label;
}

// Brings a dialog to the front the way "topmost, then not topmost" does.
void bringToFront(QDialog* dialog) {
  dialog->raise();
  dialog->activateWindow();
}

} // namespace

// ---- CIconButton ---------------------------------------------------------------------------

CIconButton::CIconButton(const QString& text, QWidget* parent) : QPushButton(text, parent) {}

// Returns 0 and keeps the earlier icon and size when the resource has no icon; returns 1 after
// storing the new one and asking for a repaint.
int CIconButton::SetIcon(unsigned resourceId, int width, int height) {
  QIcon icon = DetectorIcon(resourceId);
  if (icon.isNull()) return 0;
  m_icon = icon;
  m_nIconWidth = width;
  m_nIconHeight = height;
  update();
  return 1;
}

void CIconButton::SetMargin(int pixels) {
  m_nMargin = pixels;
  update();
}

// The value is stored unchecked; negative spacing is allowed and is handed to the layout as it is.
void CIconButton::SetSpacing(int pixels) {
  m_nSpacing = pixels;
  update();
}

// The style draws only the bevel: text and icon are cleared from the option so it cannot draw them
// a second time, and the icon and text are then placed at the positions LayoutIconButton returns.
void CIconButton::paintEvent(QPaintEvent*) {
  QStylePainter painter(this);
  QStyleOptionButton option;
  initStyleOption(&option);
  const bool pushed = isDown();
  const bool disabled = !isEnabled();
  option.text.clear();
  option.icon = QIcon();
  painter.drawControl(QStyle::CE_PushButtonBevel, option);

  // The layout is computed again on every paint, so a change of text, font or size takes effect at
  // the next repaint; the result is kept in m_lastLayout.
  IconButtonMetrics m;
  m.width = width();
  m.height = height();
  m.margin = m_nMargin;
  m.spacing = m_nSpacing;
  m.hasIcon = !m_icon.isNull();
  m.iconWidth = m_nIconWidth;
  m.iconHeight = m_nIconHeight;
  m.hasText = !text().isEmpty();
  m.textWidth = fontMetrics().horizontalAdvance(text());
  m.textHeight = fontMetrics().height();
  m.pushed = pushed;
  m_lastLayout = LayoutIconButton(m);

  if (m.hasIcon) {
    // A disabled button takes the icon's disabled pixmap and the palette's disabled text color.
    QPixmap pixmap = m_icon.pixmap(QSize(m_nIconWidth, m_nIconHeight), disabled ? QIcon::Disabled : QIcon::Normal);
    painter.drawPixmap(QRect(m_lastLayout.iconX, m_lastLayout.iconY, m_nIconWidth, m_nIconHeight), pixmap);
  }
  if (m.hasText) {
    painter.setPen(palette().color(disabled ? QPalette::Disabled : QPalette::Active, QPalette::ButtonText));
    painter.drawText(QRect(m_lastLayout.textX, m_lastLayout.textY, m.textWidth + 1, m.textHeight),
                     Qt::AlignLeft | Qt::AlignTop, text());
  }
  // The focus frame is drawn only on an enabled button that has focus, inset from the edges by
  // FocusInset.
  if (!disabled && hasFocus()) {
    const int inset = FocusInset(width(), height());
    QStyleOptionFocusRect focus;
    focus.initFrom(this);
    focus.rect = rect().adjusted(inset, inset, -inset, -inset);
    painter.drawPrimitive(QStyle::PE_FrameFocusRect, focus);
  }
}

// ---- About ---------------------------------------------------------------------------------

AboutDialog::AboutDialog(QWidget* parent) : QDialog(parent) {
  setObjectName(ControlName(IDD_ABOUT));
  setWindowTitle(QStringLiteral("Lookwell 3 ﾊﾞｰｼﾞｮﾝ情報"));
  auto* layout = new QVBoxLayout(this);
  auto* top = new QHBoxLayout;
  auto* icon = new QLabel;
  icon->setPixmap(DetectorIcon(IDI_DETECTOR).pixmap(32, 32));
  top->addWidget(icon);
  auto* texts = new QVBoxLayout;
  // The label is kept so that the version line can be replaced once the dialog is built.
  QLabel* version = addLabel(texts, QStringLiteral("Quenbar Lookwell 3\nVersion 3.2.5.0"), IDC_ABOUT_VERSION);
  addLabel(texts, QStringLiteral("Copyright (C) Quenbar Corporation. All rights reserved."), IDC_ABOUT_RIGHTS);
  top->addLayout(texts);
  layout->addLayout(top);
  auto* group = new QGroupBox;
  auto* groupLayout = new QVBoxLayout(group);
  addLabel(groupLayout, QStringLiteral("警告："), IDC_ABOUT_WARNING);
  addLabel(groupLayout,
           QStringLiteral("このソフトウェアは著作権法および国際条約により保護されています。"
                          "無断で複製、配布することは禁じられています。"),
           IDC_ABOUT_NOTICE);
  layout->addWidget(group);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  QPushButton* ok = addButton(buttons, QStringLiteral("OK"), IDOK_CONTROL);
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, [this] { done(kDialogOk); });
  layout->addLayout(buttons);

  // OnInitDialog: the installed release replaces the version number.
  const std::string text = version->text().toStdString();
  // An empty label is left unchanged; otherwise AboutVersionText rebuilds the text from the label
  // and the installed release.
  if (!text.empty()) version->setText(q(AboutVersionText(text, InstalledRelease())));
}

// ---- Advanced Setting ----------------------------------------------------------------------

AdvancedSettingDialog::AdvancedSettingDialog(AppFields& app, QWidget* parent) : QDialog(parent), m_app(app) {
  setObjectName(ControlName(IDD_ADVANCED));
  setWindowTitle(QStringLiteral("Advanced Setting"));
  auto* layout = new QVBoxLayout(this);
  auto* row = new QHBoxLayout;
  m_check = new QCheckBox;
  m_check->setObjectName(ControlName(IDC_STARTUP_CONFIRM));
  row->addWidget(m_check, 0, Qt::AlignTop);
  // The label is created empty; this text receives its model name and is set at the end of the
  // constructor.
  QString text = QStringLiteral("PH-7100をNEW以外のモードでクレードルに置いた場合は充電のために置かれたものとし、"
                                "自動起動するかどうかの確認ダイアログを表示する。");
  auto* label = new QLabel;
  label->setObjectName(ControlName(IDC_STARTUP_CONFIRM_TEXT));
  label->setWordWrap(true);
  row->addWidget(label, 1);
  layout->addLayout(row);

  auto* timeRow = new QHBoxLayout;
  timeRow->addWidget(new QLabel(QStringLiteral("確認ダイアログの表示時間：")));
  m_combo = new QComboBox;
  m_combo->setObjectName(ControlName(IDC_CONFIRM_TIME));
  timeRow->addWidget(m_combo);
  timeRow->addWidget(new QLabel(QStringLiteral("秒")));
  timeRow->addStretch();
  layout->addLayout(timeRow);

  auto* group = new QGroupBox(QStringLiteral("説明"));
  auto* groupLayout = new QVBoxLayout(group);
  addLabel(groupLayout, QStringLiteral("自動起動するかどうかの確認ダイアログが表示されると、いずれかのキーを押すか"
                                       "マウスクリックするとのどちらかで自動起動します。自動起動しない場合は、"
                                       "指定した表示時間が経過すると確認ダイアログがクローズし、"
                                       "自動起動がキャンセルされます。"));
  layout->addWidget(group);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  QPushButton* ok = addButton(buttons, QStringLiteral("OK"), IDOK_CONTROL);
  ok->setDefault(true);
  QPushButton* cancel = addButton(buttons, QStringLiteral("ｷｬﾝｾﾙ"), IDCANCEL_CONTROL);
  connect(ok, &QPushButton::clicked, this, &AdvancedSettingDialog::accept);
  connect(cancel, &QPushButton::clicked, this, [this] { done(kDialogCancel); });
  layout->addLayout(buttons);

  // OnInitDialog.
  for (int item = 0; item < 30; ++item) m_combo->addItem(q(ConfirmTimeItemText(item)));
  m_combo->setCurrentIndex(ConfirmTimeToItem(m_app.m_nConfirmTime));
  label->setText(q(ReplaceModelText(text.toStdString(), "PH-7100/6400")));
  m_check->setChecked(m_app.m_nStartupConfirm != 0);
  // A click stores the state at once; Cancel does not undo it in memory.
  connect(m_check, &QCheckBox::clicked, this, [this](bool on) { m_app.m_nStartupConfirm = on ? 1 : 0; });
}

// Both values are read from the controls again, so OK stores the check state even when the click
// has already set it, and then writes the settings.
void AdvancedSettingDialog::accept() {
  m_app.m_nConfirmTime = ItemToConfirmTime(m_combo->currentIndex());
  m_app.m_nStartupConfirm = m_check->isChecked() ? 1 : 0;
  WriteStartupConfirmSettings(m_app);
  done(kDialogOk);
}

// ---- Device settings -----------------------------------------------------------------------

DeviceSettingsDialog::DeviceSettingsDialog(AppFields& app, std::function<void()> rescan, QWidget* parent)
    : QDialog(parent), m_app(app), m_rescan(std::move(rescan)) {
  setObjectName(ControlName(IDD_DEVICE_SETTINGS));
  setWindowTitle(QStringLiteral("デバイス設定"));
  auto* layout = new QVBoxLayout(this);
  addLabel(layout, QStringLiteral("デバイス接続時に自動起動するアプリケーションを選択します。"));
  m_list = new QListWidget;
  m_list->setObjectName(ControlName(IDC_APP_LIST));
  m_list->setSelectionMode(QAbstractItemView::SingleSelection);
  m_list->setViewMode(QListView::ListMode);
  layout->addWidget(m_list);
  layout->addWidget(new QLabel(QStringLiteral("対応デバイス")));
  m_models = new QLineEdit;
  m_models->setObjectName(ControlName(IDC_MODELS));
  m_models->setReadOnly(true);
  layout->addWidget(m_models);

  auto* buttons = new QHBoxLayout;
  // Hidden and disabled, so the user cannot reach it, yet its handler stays connected.
  QPushButton* advanced = addButton(buttons, QStringLiteral("Advanced"), IDC_ADVANCED);
  advanced->setVisible(false);
  advanced->setEnabled(false);
  QPushButton* update = addButton(buttons, QStringLiteral("更新"), IDC_UPDATE);
  buttons->addStretch();
  QPushButton* ok = addButton(buttons, QStringLiteral("OK"), IDOK_CONTROL);
  ok->setDefault(true);
  QPushButton* cancel = addButton(buttons, QStringLiteral("ｷｬﾝｾﾙ"), IDCANCEL_CONTROL);
  layout->addLayout(buttons);

  connect(ok, &QPushButton::clicked, this, &DeviceSettingsDialog::accept);
  connect(cancel, &QPushButton::clicked, this, [this] { done(kDialogCancel); });
  // The rescan is optional; Fill then rebuilds the copies from m_app, so the list shows the stored
  // state and any unsaved checks are dropped.
  connect(update, &QPushButton::clicked, this, [this] {
    if (m_rescan) m_rescan();
    Fill();
  });
  connect(advanced, &QPushButton::clicked, this, [this] {
    AdvancedSettingDialog dialog(m_app, this);
    dialogRunner().run(dialog);
  });
  // setCheckState raises itemChanged as well, which is why both Fill and OnCheckRule set
  // m_bFilling before they change boxes.
  connect(m_list, &QListWidget::itemChanged, this, [this] { OnCheckRule(); });
  connect(m_list, &QListWidget::itemClicked, this, &DeviceSettingsDialog::OnClick);

  Fill();
  bringToFront(this);
}

// m_bFilling stays set for the whole rebuild, so items added with their check state do not run the
// check rule.
void DeviceSettingsDialog::Fill() {
  m_bFilling = true;
  m_copies = CopiesOf(m_app);
  m_rows = BuildSettingsRows(m_app, m_copies);
  m_list->clear();
  m_remembered.clear();
  QFileIconProvider provider;
  std::vector<SettingsRow> shown;
  for (const SettingsRow& row : m_rows) {
    // The program's own icon when the system knows one for its type, else the row's fallback.
    QIcon icon = provider.icon(QFileInfo(q(row.program)));
    if (icon.isNull() || icon.availableSizes().isEmpty()) icon = DetectorIcon(row.fallbackIcon);
    if (icon.isNull()) continue; // a row without an icon is not shown
    auto* item = new QListWidgetItem(icon, q(row.title), m_list);
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
    item->setCheckState(row.checked ? Qt::Checked : Qt::Unchecked);
    m_remembered.push_back(row.checked);
    shown.push_back(row);
  }
  // Only rows that got an item are kept, so m_rows and the list match index by index; OnCheckRule
  // and OnClick depend on this.
  m_rows = std::move(shown);
  // The models box shows the first row's models until a row is clicked, and is emptied when no row
  // is shown.
  m_models->setText(m_rows.empty() ? QString() : q(m_rows.front().models));
  m_bFilling = false;
}

// Collects each row's kind and current check in list order; ApplyCheckRule decides the final
// checks from these, the checks remembered at fill time and the copies.
void DeviceSettingsDialog::OnCheckRule() {
  if (m_bFilling) return;
  std::vector<SettingsRowKind> kinds;
  std::vector<bool> current;
  for (std::size_t i = 0; i < m_rows.size(); ++i) {
    kinds.push_back(m_rows[i].kind);
    current.push_back(m_list->item(int(i))->checkState() == Qt::Checked);
  }
  std::vector<bool> checks = ApplyCheckRule(kinds, m_remembered, current, m_copies);
  // Setting the boxes raises item changes of their own; they find nothing new to apply.
  m_bFilling = true;
  for (std::size_t i = 0; i < checks.size(); ++i)
    m_list->item(int(i))->setCheckState(checks[i] ? Qt::Checked : Qt::Unchecked);
  m_bFilling = false;
}

void DeviceSettingsDialog::OnClick(QListWidgetItem* item) {
  OnCheckRule();
  // The rule runs before the models box changes; row() gives -1 for an item not in the list, and
  // that fails the range test.
  const int row = m_list->row(item);
  if (item && item->isSelected() && row >= 0 && std::size_t(row) < m_rows.size())
    m_models->setText(q(m_rows[std::size_t(row)].models));
}

// Only here are the copies applied to m_app; Cancel ends the dialog without this step.
void DeviceSettingsDialog::accept() {
  ApplySettingsOk(m_app, m_copies);
  done(kDialogOk);
}

// ---- Start confirmation --------------------------------------------------------------------

StartConfirmDialog::StartConfirmDialog(int timeoutSeconds, const QString& model, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint), m_nTimeout(timeoutSeconds), m_timer(new QBasicTimer) {
  setObjectName(ControlName(IDD_START_CONFIRM));
  auto* layout = new QHBoxLayout(this);
  auto* icon = new QLabel;
  icon->setPixmap(DetectorIcon(IDI_CONFIRM).pixmap(32, 32));
  layout->addWidget(icon, 0, Qt::AlignTop);
  auto* texts = new QVBoxLayout;
  QString connected = QStringLiteral("PH-7100が接続されました。");
  // With an empty model the text keeps its built-in model name.
  if (!model.isEmpty()) connected = q(ReplaceModelText(connected.toStdString(), model.toStdString()));
  addLabel(texts, connected, IDC_CONFIRM_MODEL);
  addLabel(texts, QStringLiteral("自動起動する場合はいずれかのキーを押すかこの画面をクリックしてください。"),
           IDC_CONFIRM_MESSAGE);
  layout->addLayout(texts);
  // Every key and click, wherever it lands in the dialog, is seen before the dialog's own handling.
  installEventFilter(this);
  // Only the widgets that exist at this point get the filter; widgets added later would not.
  for (QWidget* child : findChildren<QWidget*>()) child->installEventFilter(this);
}

StartConfirmDialog::~StartConfirmDialog() {
  delete m_timer;
}

// The timer starts on the first show only; a negative timeout counts as 0, so e.g. 5 gives 5000 ms
// and -3 gives 0 ms, and the dialog then closes at the first timer event.
void StartConfirmDialog::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  bringToFront(this);
  if (!m_timer->isActive()) m_timer->start(std::max(0, m_nTimeout) * 1000, this);
}

// When the timer runs out the dialog ends with Cancel; events of other timers go to QDialog.
void StartConfirmDialog::timerEvent(QTimerEvent* event) {
  if (event->timerId() == m_timer->timerId()) {
    m_timer->stop();
    done(kDialogCancel);
    return;
  }
  QDialog::timerEvent(event);
}

// Any key press, or a left or right button press, stops the timer and accepts, and the event is
// consumed; other buttons and events go on to QDialog.
bool StartConfirmDialog::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
  case QEvent::KeyPress:
  case QEvent::MouseButtonPress: {
    if (event->type() == QEvent::MouseButtonPress) {
      const auto button = static_cast<QMouseEvent*>(event)->button();
      if (button != Qt::LeftButton && button != Qt::RightButton) break;
    }
    m_timer->stop();
    done(kDialogOk);
    return true;
  }
  default: break;
  }
  return QDialog::eventFilter(watched, event);
}

// ---- Application select --------------------------------------------------------------------

AppSelectDialog::AppSelectDialog(QWidget* parent) : QDialog(parent) {
  // The dictation button carries the OK control's name and ends the dialog with kDialogOk;
  // transcription carries the Cancel name and gives kDialogCancel.
  setObjectName(ControlName(IDD_APP_SELECT));
  setWindowTitle(QStringLiteral("起動アプリケーション選択"));
  auto* layout = new QHBoxLayout(this);
  auto* dictation = new CIconButton(QStringLiteral("Dictation Module"));
  dictation->setObjectName(ControlName(IDOK_CONTROL));
  auto* transcription = new CIconButton(QStringLiteral("Transcription Module"));
  transcription->setObjectName(ControlName(IDCANCEL_CONTROL));
  for (CIconButton* button : {dictation, transcription}) {
    button->setMinimumSize(180, 48);
    // No button is auto-default, so Enter reaches the event filter instead of a default button.
    button->setAutoDefault(false);
    layout->addWidget(button);
    button->installEventFilter(this);
  }
  // SetIcon's result is not checked: a button whose resource has no icon shows its text only.
  dictation->SetIcon(109, 32, 32);
  transcription->SetIcon(108, 32, 32);
  dictation->SetMargin(10);
  transcription->SetMargin(10);
  dictation->SetSpacing(-40);
  transcription->SetSpacing(-40);
  connect(dictation, &QPushButton::clicked, this, [this] { done(kDialogOk); });
  connect(transcription, &QPushButton::clicked, this, [this] { done(kDialogCancel); });
  installEventFilter(this);
  dictation->setFocus();
  bringToFront(this);
}

// Closing the dialog without choosing a module gives kDialogNeither, not Cancel, which here stands
// for transcription.
void AppSelectDialog::reject() {
  done(kDialogNeither);
}

// Enter is consumed on press and release alike but clicks only on press, so one keystroke gives
// one click; Escape ends the dialog with kDialogNeither on press.
bool AppSelectDialog::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
      // Enter presses the focused button, as a space would.
      if (auto* button = qobject_cast<QPushButton*>(focusWidget())) {
        if (event->type() == QEvent::KeyPress) button->click();
      }
      return true;
    }
    if (key->key() == Qt::Key_Escape && event->type() == QEvent::KeyPress) {
      done(kDialogNeither);
      return true;
    }
  }
  return QDialog::eventFilter(watched, event);
}

} // namespace quenbar::lookwell
