// The Japanese look of the suite's windows: font, Qt's translation and locale.
#include "platform/qt/japanese_ui.h"

#include <QApplication>
#include <QFontDatabase>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace quenbar::qt {

QString applyJapaneseUi() {
  static const QString family = [] {
    const QLocale japanese(QLocale::Japanese, QLocale::Japan);
    QLocale::setDefault(japanese);
    // Qt's standard texts (Yes, No, Cancel, the edit box's menu) in Japanese; without the
    // translation installed they stay English.
    auto* translator = new QTranslator(qApp);
    if (translator->load(japanese, "qtbase", "_", QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
      QCoreApplication::installTranslator(translator);
    else
      delete translator;
    for (const char* name : kJapaneseUiFonts) {
      if (!QFontDatabase::hasFamily(name)) continue;
      QApplication::setFont(QFont(name, kJapaneseUiPointSize));
      return QString::fromLatin1(name);
    }
    return QString();
  }();
  return family;
}

} // namespace quenbar::qt
