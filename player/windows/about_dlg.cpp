// The About box, built in code with its controls named by id.
#include "player/windows/about_dlg.h"

#include <QGridLayout>
#include <QLabel>
#include <QPushButton>

#include "player/res/player_string_ids.h"
#include "player/windows/picture_source.h"
#include "player/windows/window_text.h"

namespace quenbar::player {

CAboutDlg::CAboutDlg(const QString& version, QWidget* parent) : QDialog(parent) {
  setObjectName("100");
  setWindowTitle(loadString(IDS_APP_TITLE) + qs("のﾊﾞｰｼﾞｮﾝ情報"));
  auto* icon = new QLabel(this);
  icon->setPixmap(QPixmap::fromImage(loadPicture(128)));
  auto* name = new QLabel(loadString(IDS_APP_TITLE), this);
  auto* ver = new QLabel(version, this);
  ver->setObjectName("1124");
  // One line: the notice is short, and a wrapped line would break inside its words.
  auto* notice = new QLabel(loadString(IDS_ABOUT_NOTICE), this);
  notice->setObjectName("1129");
  auto* ok = new QPushButton("OK", this);
  ok->setObjectName("1");
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  auto* layout = new QGridLayout(this);
  layout->addWidget(icon, 0, 0, 3, 1, Qt::AlignTop);
  layout->addWidget(name, 0, 1);
  layout->addWidget(ver, 1, 1);
  layout->addWidget(notice, 2, 1);
  layout->addWidget(ok, 0, 2, Qt::AlignTop);
  layout->setColumnStretch(1, 1);
  layout->setHorizontalSpacing(12);
  layout->setSizeConstraint(QLayout::SetFixedSize);
}

} // namespace quenbar::player
