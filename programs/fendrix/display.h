// Whether the fendrix programs have a display for their message boxes; without one the messages
// go to standard error.
#pragma once

#include <cstdlib>

namespace quenbar::fendrix {

inline bool hasDisplay() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
    const char* value = std::getenv(name);
    if (value && *value) return true;
  }
  return false;
}

} // namespace quenbar::fendrix
