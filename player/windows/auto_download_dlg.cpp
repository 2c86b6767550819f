// The automatic-transfer question, built in code with its controls named by id.
#include "player/windows/auto_download_dlg.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "player/windows/window_text.h"

namespace quenbar::player {

CAutoDownloadDlg::CAutoDownloadDlg(QWidget* parent) : QDialog(parent) {
  setObjectName("1049");
  setWindowTitle(qs("ﾌｧｲﾙの転送"));
  auto* text = new QLabel(qs("検出されたﾚｺｰﾀﾞｰから転送を行いますか？"), this);
  text->setObjectName("1126");
  text->setWordWrap(true);
  auto* ok = new QPushButton("OK", this);
  ok->setObjectName("1");
  ok->setDefault(true);
  ok->setAutoDefault(true);
  auto* cancel = new QPushButton(qs("ｷｬﾝｾﾙ"), this);
  cancel->setObjectName("2");
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(ok);
  buttons->addWidget(cancel);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(text);
  layout->addSpacing(layout->spacing());
  layout->addLayout(buttons);
  // The template's width; the height is what the controls need.
  setMinimumWidth(dluSize(167, 0).width());
  ok->setFocus();
}

} // namespace quenbar::player
