// The transfer options sheet and its page.
#include "player/windows/option_sheet.h"

#include <QDialogButtonBox>
#include <QGroupBox>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "player/core/settings_profile.h"
#include "player/res/player_string_ids.h"
#include "player/windows/dialog_runner.h"
#include "player/windows/window_text.h"

namespace quenbar::player {

namespace {

// Both options live in this section of the settings.
constexpr const char* kSection = "Download";

// Wraps one check box in a titled group whose object name is its template id.
QGroupBox* group(QWidget* parent, const char* id, const char* title, QCheckBox* check) {
  auto* box = new QGroupBox(qs(title), parent);
  box->setObjectName(id);
  auto* layout = new QVBoxLayout(box);
  layout->addWidget(check);
  return box;
}

} // namespace

COptionDownloadPage::COptionDownloadPage(QWidget* parent) : QWidget(parent) {
  setObjectName("1001");
  setWindowTitle(qs("転送"));
  m_pDelete = new QCheckBox(qs("転送後に元の音声ﾌｧｲﾙを削除する"), this);
  m_pDelete->setObjectName("1052");
  m_pAuto = new QCheckBox(qs("レコーダーを検出後、全ての音声ﾌｧｲﾙを転送する"), this);
  m_pAuto->setObjectName("1056");
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(group(this, "1057", "削除", m_pDelete));
  layout->addWidget(group(this, "1058", "自動転送", m_pAuto));
  layout->addStretch();
  setMinimumSize(dluSize(215, 115));
  // The page reads the settings as it is built, so the checks show the stored values before the
  // sheet is shown.
  OnInitDialog();
}

void COptionDownloadPage::OnInitDialog() {
  // Any nonzero stored value is normalised to 1.
  m_bDelete = profile::getInt(kSection, "Delete", 0) != 0 ? 1 : 0;
  m_bAuto = profile::getInt(kSection, "Auto", 0) != 0 ? 1 : 0;
  m_pDelete->setChecked(m_bDelete != 0);
  m_pAuto->setChecked(m_bAuto != 0);
}

// Only copies the checks into the two ints; nothing is written to the settings here.
void COptionDownloadPage::DoDataExchange() {
  m_bDelete = m_pDelete->isChecked() ? 1 : 0;
  m_bAuto = m_pAuto->isChecked() ? 1 : 0;
}

COptionSheet::COptionSheet(QWidget* parent) : QDialog(parent) {
  setObjectName("COptionSheet");
  setWindowTitle(loadString(IDS_TRANSFER_OPTIONS_CAPTION));
  auto* tabs = new QTabWidget(this);
  m_pPage = new COptionDownloadPage(tabs);
  tabs->addTab(m_pPage, m_pPage->windowTitle());
  auto* buttons = new QDialogButtonBox(this);
  QPushButton* ok = buttons->addButton("OK", QDialogButtonBox::AcceptRole);
  ok->setObjectName("1");
  ok->setDefault(true);
  QPushButton* cancel = buttons->addButton(qs("ｷｬﾝｾﾙ"), QDialogButtonBox::RejectRole);
  cancel->setObjectName("2");
  // The page's values are taken before the dialog closes, so they reflect the checks at the moment
  // of OK.
  connect(buttons, &QDialogButtonBox::accepted, this, [this] {
    m_pPage->DoDataExchange();
    accept();
  });
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(tabs);
  layout->addWidget(buttons);
}

void COptionSheet::SaveOptions() {
  // Each value written is 0 or 1, as DoDataExchange set it.
  profile::writeInt(kSection, "Delete", m_pPage->m_bDelete);
  profile::writeInt(kSection, "Auto", m_pPage->m_bAuto);
}

bool COptionSheet::run() {
  // Cancel or close writes nothing and returns false.
  if (runDialog(*this) != QDialog::Accepted) return false;
  // Taking the values again before saving keeps the save tied to the checks' final states.
  m_pPage->DoDataExchange();
  SaveOptions();
  return true;
}

} // namespace quenbar::player
