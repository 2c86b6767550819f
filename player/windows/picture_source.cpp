// Pictures by id, from the optional bundle or the embedded resources. The bundle is looked up only
// in the suite's lib folder, never on a search path or in the working directory.
#include "player/windows/picture_source.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QResource>

#include "platform/base/state_root.h"
#include "player/res/pictures.h"

namespace quenbar::player {
namespace {

bool bundleLoaded = false;

QImage fromPaths(const QString& embedded) {
  res::initPictures();
  if (bundleLoaded) {
    QString override = embedded;
    override.replace(":/player/", ":/vslres/player/");
    QImage image(override);
    if (!image.isNull()) return image;
  }
  return QImage(embedded);
}

} // namespace

bool loadResourceBundle() {
  static const bool loaded = [] {
    if (!QCoreApplication::instance()) return false;
    QString path = QString::fromStdString((base::suiteLibDir() / "vslres.rcc").string());
    if (!QFileInfo(path).isFile()) return false;
    return QResource::registerResource(path, "/vslres");
  }();
  bundleLoaded = loaded;
  return loaded;
}

QImage loadPicture(unsigned id) {
  return fromPaths(res::picturePath(id));
}

QImage loadToolBarPicture(unsigned commandId) {
  return fromPaths(res::toolBarPicturePath(commandId));
}

} // namespace quenbar::player
