// The start-up picture: shown while the main frame is created and kept up for at least 2 s. Keys
// and clicks do not end it; the frame hides it when its minimum time has passed.
#pragma once

#include <QWidget>

namespace quenbar::player {

inline constexpr int kSplashMinimumMs = 2000;

class CSplashWnd : public QWidget {
public:
  // The show-splash flag (set by the application from its command line).
  static void EnableSplashScreen(bool enable);
  // Shows the one splash (nothing when disabled or already shown, or when the picture is missing).
  static void ShowSplashScreen(QWidget* mainFrame);
  static void HideSplashScreen();
  static CSplashWnd* current();
  // The application's message filter: the splash takes no message.
  static bool PreTranslateAppMessage() { return false; }

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  explicit CSplashWnd(const QPixmap& picture);
  QPixmap m_bitmap;
};

} // namespace quenbar::player
