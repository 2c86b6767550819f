// The frame's strings and the detector's icons, drawn at run time: a rounded square in the
// icon's colour with its letter.
#include <QFont>
#include <QPainter>
#include <QPixmap>

#include "lookwell/windows/detector_ids.h"

namespace quenbar::lookwell {

// Any id without a case returns an empty QString.
QString FrameString(unsigned id) {
  switch (id) {
  case IDS_FRAME_TITLE: return QStringLiteral("Lookwell");
  case IDS_TRAY_TIP: return QStringLiteral("Lookwell3");
  case IDS_MENU_SETTINGS: return QStringLiteral("設定...");
  case IDS_MENU_TOPICS: return QStringLiteral("ﾄﾋﾟｯｸ検索");
  case IDS_MENU_ABOUT: return QStringLiteral("ﾊﾞｰｼﾞｮﾝ情報");
  case IDS_MENU_EXIT: return QStringLiteral("終了");
  default: return {};
  }
}

namespace {

// Builds one icon from a 16- and a 32-pixel pixmap so Qt can pick the nearer size; each is cleared
// to transparent first so the rounded corners show through.
QIcon drawn(QColor colour, QChar letter) {
  QIcon icon;
  for (int size : {16, 32}) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(colour);
    painter.setPen(colour.darker(150));
    // The 0.5 offset and size − 1 keep the 1-pixel border inside the pixmap; the corner radius is
    // a fifth of the size, 3.2 at 16.
    painter.drawRoundedRect(QRectF(0.5, 0.5, size - 1, size - 1), size / 5.0, size / 5.0);
    QFont font = painter.font();
    font.setBold(true);
    // The letter is two thirds of the size: 10 pixels at 16, 21 at 32.
    font.setPixelSize(size * 2 / 3);
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(QRect(0, 0, size, size), Qt::AlignCenter, QString(letter));
    // Painting is ended before the pixmap is added, so the icon gets the finished image.
    painter.end();
    icon.addPixmap(pixmap);
  }
  return icon;
}

} // namespace

// An id without a case gives a null icon, which is how SetIcon comes to return 0.
QIcon DetectorIcon(unsigned id) {
  switch (id) {
  case IDI_DETECTOR: return drawn(QColor(0x1f, 0x6f, 0xb5), QLatin1Char('L'));
  case IDI_CONFIRM: return drawn(QColor(0x2e, 0x8b, 0x57), QLatin1Char('?'));
  case 108: return drawn(QColor(0x8a, 0x4f, 0xb0), QLatin1Char('T')); // transcription module
  case 109: return drawn(QColor(0xc0, 0x5a, 0x20), QLatin1Char('D')); // dictation module
  case 126: return drawn(QColor(0x20, 0x80, 0x90), QLatin1Char('V')); // the player
  case 127: return drawn(QColor(0xb0, 0x30, 0x50), QLatin1Char('C')); // the album program
  default: return {};
  }
}

} // namespace quenbar::lookwell
