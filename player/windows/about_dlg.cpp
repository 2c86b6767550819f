// The About box, built in code with its controls named by id.
#include "player/windows/about_dlg.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "player/windows/window_text.h"

namespace quenbar::player {

CAboutDlg::CAboutDlg(const QString& version, QWidget* parent) : QDialog(parent) {
  setObjectName("100");
  setWindowTitle(loadString(57344) + qs("のﾊﾞｰｼﾞｮﾝ情報"));
  auto* name = new QLabel(loadString(57344), this);
  auto* ver = new QLabel(version, this);
  ver->setObjectName("1124");
  auto* notice = new QLabel(loadString(509), this);
  notice->setObjectName("1129");
  notice->setWordWrap(true);
  auto* ok = new QPushButton("OK", this);
  ok->setObjectName("1");
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(name);
  layout->addWidget(ver);
  layout->addWidget(notice);
  layout->addWidget(ok, 0, Qt::AlignRight);
}

} // namespace quenbar::player
