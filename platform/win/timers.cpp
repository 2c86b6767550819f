// Window timers: handed to the window's target (its thread queue, or the toolkit's timers).
#include "platform/win/timers.h"

#include "platform/win/window_table.h"

namespace quenbar::win {

bool setTimer(WindowHandle window, std::uintptr_t id, unsigned milliseconds) {
  auto target = detail::findTarget(window);
  return target && target->setTimer(window, id, milliseconds);
}

bool killTimer(WindowHandle window, std::uintptr_t id) {
  auto target = detail::findTarget(window);
  return target && target->killTimer(window, id);
}

} // namespace quenbar::win
