// Small helpers of the player's windows: texts from the string table as QStrings, and dialog sizes
// given in dialog units.
#pragma once

#include <QSize>
#include <QString>
#include <string>
#include <string_view>

#include "player/res/player_strings.h"

namespace quenbar::player {

inline QString qs(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}
inline std::string us(const QString& text) {
  return text.toUtf8().toStdString();
}
inline QString loadString(unsigned id) {
  return qs(playerStrings().load(id));
}

// A dialog-unit size in pixels for the dialogs' 9-point font (6 x 13 pixel base units).
inline QSize dluSize(int width, int height) {
  return QSize(width * 6 / 4, height * 13 / 8);
}

} // namespace quenbar::player
