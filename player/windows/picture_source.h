// Where the player's pictures come from: an optional resource bundle in the suite's own lib folder
// replaces the embedded pictures picture by picture.
#pragma once

#include <QImage>
#include <QString>

namespace quenbar::player {

// Registers the optional bundle (lib/vslres.rcc beside the program) once; false when there is none.
bool loadResourceBundle();
// The picture of an id (tool-bar pictures by command id): the bundle's when it has one, else the
// embedded one. A null image when neither exists.
QImage loadPicture(unsigned id);
QImage loadToolBarPicture(unsigned commandId);

} // namespace quenbar::player
