// The hourglass over the whole application while a slow step of the windows runs.
#pragma once

#include <QGuiApplication>

namespace quenbar::player {

class WaitCursor {
public:
  WaitCursor() { QGuiApplication::setOverrideCursor(Qt::WaitCursor); }
  ~WaitCursor() { QGuiApplication::restoreOverrideCursor(); }
  WaitCursor(const WaitCursor&) = delete;
  WaitCursor& operator=(const WaitCursor&) = delete;
};

} // namespace quenbar::player
