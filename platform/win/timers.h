// Window timers by id: WM_TIMER (wParam the id, lParam 0) arrives at the window each time the
// period has passed and the window's thread is idle; timer messages never pile up.
#pragma once

#include <cstdint>

#include "platform/win/window_handle.h"

#pragma GCC visibility push(default)
namespace quenbar::win {

// Starts the timer, or restarts it with the new period when the id already runs. False when the
// window is not one of this process.
bool setTimer(WindowHandle window, std::uintptr_t id, unsigned milliseconds);

// Stops the timer; a WM_TIMER not yet taken from the queue is dropped. False when it did not run.
bool killTimer(WindowHandle window, std::uintptr_t id);

} // namespace quenbar::win
#pragma GCC visibility pop
