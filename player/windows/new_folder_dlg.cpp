// The new-folder and rename-file dialog.
#include "player/windows/new_folder_dlg.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include "platform/text/message_box.h"
#include "player/core/folder_name_rules.h"
#include "player/res/player_string_ids.h"
#include "player/windows/player_message_box.h"
#include "player/windows/window_text.h"

namespace quenbar::player {

namespace {

// Every refusal in this dialog is an OK-only error box with the player's caption.
void errorBox(unsigned id) {
  playerMessageBox(playerStrings().load(id), text::kMbOk | text::kMbIconError);
}

} // namespace

CNewFolderDialog::CNewFolderDialog(QWidget* parent) : QDialog(parent) {
  setObjectName("1185");
  setWindowTitle(qs("新規ﾌｫﾙﾀﾞｰの作成"));
  m_pLabel = new QLabel(qs("新規ﾌｫﾙﾀﾞｰ名："), this);
  m_pLabel->setObjectName("1179");
  m_pEdit = new QLineEdit(this);
  m_pEdit->setObjectName("1077");
  auto* ok = new QPushButton("OK", this);
  ok->setObjectName("1");
  ok->setDefault(true);
  auto* cancel = new QPushButton(qs("ｷｬﾝｾﾙ"), this);
  cancel->setObjectName("2");
  connect(ok, &QPushButton::clicked, this, &CNewFolderDialog::OnOK);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  // Each text change, including the one onChangeName makes itself, comes back here; m_bFixing
  // stops that loop.
  connect(m_pEdit, &QLineEdit::textChanged, this, &CNewFolderDialog::onChangeName);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(ok);
  buttons->addWidget(cancel);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(m_pLabel);
  layout->addWidget(m_pEdit);
  layout->addSpacing(layout->spacing());
  layout->addLayout(buttons);
  // The template's width; the height is what the controls need.
  setMinimumWidth(dluSize(187, 0).width());
}

void CNewFolderDialog::showEvent(QShowEvent* e) {
  // Set-up waits for the first show so that the fields set after construction, such as m_bFileMode
  // and m_strName, are already in place; it runs once.
  if (!m_bInitialised) OnInitDialog();
  QDialog::showEvent(e);
}

void CNewFolderDialog::OnInitDialog() {
  m_bInitialised = true;
  // File mode retitles the dialog and prefills the current name; folder mode starts empty.
  if (m_bFileMode) {
    setWindowTitle(loadString(IDS_RENAME_FILE_CAPTION));
    m_pLabel->setText(loadString(IDS_RENAME_FILE_LABEL));
    m_pEdit->setText(qs(m_strName));
  } else {
    m_pEdit->clear();
  }
  m_pEdit->setFocus();
}

void CNewFolderDialog::onChangeName() {
  // Set while the edit is rewritten below, so the rewrite's own textChanged is ignored.
  if (m_bFixing) return;
  const std::string text = us(m_pEdit->text());
  if (!hasForbiddenChars(text, m_bFileMode != 0)) return;
  errorBox(IDS_NAME_HAS_FORBIDDEN_CHARS);
  m_bFixing = true;
  int cursor = m_pEdit->cursorPosition();
  QString cleaned = qs(stripForbiddenChars(text, m_bFileMode != 0));
  // The cursor is kept where it was unless the text got shorter: a cursor at 5 in a five-character
  // text whose cleaned form has four characters ends at 4.
  cursor = std::min<int>(cursor, static_cast<int>(cleaned.size()));
  m_pEdit->setText(cleaned);
  m_pEdit->setCursorPosition(cursor);
  m_bFixing = false;
}

void CNewFolderDialog::OnOK() {
  // A file's name taken as it was shown keeps its bytes, even those the edit cannot show.
  if (m_bFileMode && m_pEdit->text() == qs(m_strName)) {
    accept();
    return;
  }
  const std::string text = us(m_pEdit->text());
  if (m_bFileMode) {
    // A nonzero result is the string id of the refusal, shown and the dialog left open.
    if (unsigned refusal = checkFileName(text, m_strName, m_strFolder)) {
      errorBox(refusal);
      return;
    }
    // If checkFileName lets an empty text through, m_strName keeps the old name.
    if (!text.empty()) m_strName = text;
    accept();
    return;
  }
  // Folder mode also checks the name against the reserved names.
  if (unsigned refusal = checkFolderName(text, m_strFolder, m_strReserved)) {
    errorBox(refusal);
    return;
  }
  m_strName = text;
  accept();
}

} // namespace quenbar::player
