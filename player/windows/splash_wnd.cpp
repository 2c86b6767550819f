// The splash window: a frameless picture centred on the screen.
#include "player/windows/splash_wnd.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QScreen>

#include "player/windows/picture_source.h"

namespace quenbar::player {
namespace {

// Starts true, so the splash shows unless EnableSplashScreen(false) comes before ShowSplashScreen.
bool showSplash = true;
// A QPointer turns null on its own once the splash is deleted, so current() and the one-splash
// check never see a deleted window.
QPointer<CSplashWnd> theSplash;

} // namespace

void CSplashWnd::EnableSplashScreen(bool enable) {
  showSplash = enable;
}

CSplashWnd* CSplashWnd::current() {
  return theSplash.data();
}

CSplashWnd::CSplashWnd(const QPixmap& picture)
    : QWidget(nullptr, Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint), m_bitmap(picture) {
  setObjectName("1092");
  setAttribute(Qt::WA_DeleteOnClose);
  setCursor(Qt::ArrowCursor);
  setFixedSize(m_bitmap.size()); // the picture's own size, whatever it is
}

void CSplashWnd::ShowSplashScreen(QWidget*) {
  if (!showSplash || theSplash) return;
  QImage image = loadPicture(1092);
  if (image.isNull()) return;
  auto* splash = new CSplashWnd(QPixmap::fromImage(image));
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    QRect area = screen->availableGeometry();
    // Centres the picture on the screen's free area, e.g. an area centred at (960,520) and a
    // 400x300 picture give a top left of (760,370).
    splash->move(area.center() - QPoint(splash->width() / 2, splash->height() / 2));
  }
  theSplash = splash;
  splash->show();
  // Draws at once instead of waiting for the event loop to paint.
  splash->repaint();
}

void CSplashWnd::HideSplashScreen() {
  if (theSplash) theSplash->close();
  // close() with WA_DeleteOnClose deletes only later, so the pointer is cleared now to let a new
  // splash show at once.
  theSplash = nullptr;
}

void CSplashWnd::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.drawPixmap(0, 0, m_bitmap);
}

} // namespace quenbar::player
