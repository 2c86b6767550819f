// Registers the embedded pictures (the resource lives in this static library, so a caller must
// reach it through a function here for the linker to keep it).
#include "player/res/pictures.h"

#include <QtGlobal>

static void initPlayerPictureResource() {
  Q_INIT_RESOURCE(player_pictures);
}

namespace quenbar::player::res {

void initPictures() {
  static const bool done = [] {
    initPlayerPictureResource();
    return true;
  }();
  (void)done;
}

} // namespace quenbar::player::res
