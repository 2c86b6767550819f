// The player's pictures, embedded at build time: ":/player/<id>.png" (tool bar: "tb<id>.png").
#pragma once

#include <QString>

namespace quenbar::player::res {

// Makes the embedded pictures reachable; call once before the first picture is loaded.
void initPictures();

inline QString picturePath(unsigned id) {
  return QStringLiteral(":/player/%1.png").arg(id);
}
inline QString toolBarPicturePath(unsigned commandId) {
  return QStringLiteral(":/player/tb%1.png").arg(commandId);
}

} // namespace quenbar::player::res
