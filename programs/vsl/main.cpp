// vsl: the player. Message boxes become Qt dialogs, then the application object runs its start.
#include <QApplication>
#include <QFontDatabase>

#include "platform/qt/qt_message_box_runner.h"
#include "platform/text/message_box.h"
#include "player/windows/dictation_app.h"

int main(int argc, char** argv) {
  QApplication qt(argc, argv);
  QApplication::setApplicationName("Vossdel");
  // The windows' texts are Japanese with half-width katakana: a Japanese UI font at the size the
  // dialogs are laid out for.
  if (QFontDatabase::hasFamily("IPAGothic")) QApplication::setFont(QFont("IPAGothic", 9));
  quenbar::qt::QtMessageBoxRunner boxes;
  quenbar::text::ScopedMessageBoxRunner useBoxes(&boxes);
  int rc;
  {
    quenbar::player::CDictationApp app;
    if (app.InitInstance(QApplication::arguments())) qt.exec();
    rc = app.ExitInstance();
  }
  return rc;
}
