// Delivery of window messages: post (queued, any window of any process of the user), send
// (synchronous, windows of this process) and a broadcast to the top-level windows of the user.
// Only the three integers cross a process: a message that carries an address stays local.
//
// Threading: every function may be called from any thread; post never waits on the receiver.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/win/window_handle.h"

#pragma GCC visibility push(default)
namespace quenbar::win {

// Queues the message for the window. False when the window or its process is gone, or the
// receiving process has not taken its messages for a few seconds.
bool postMessage(WindowHandle window, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam);

// Runs the window's handler and returns its result. On the window's own thread it is a plain
// call; from another thread the handler runs on the window's thread while the caller waits (and
// meanwhile handles what is sent to its own windows). 0 when the window is not one of this
// process or goes away before it answers.
std::intptr_t sendMessage(WindowHandle window, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam);

// Posts the message to every top-level window in the user's directory; returns how many took it.
int broadcastMessage(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam);

// Runs `then` (on a thread of the platform's own) once every message other processes had posted to
// this process's windows before the call is queued for its window; at once when none can come.
// What `then` posts to a window on the GUI thread is handled after those messages.
void afterPostedMessagesArrive(std::function<void()> then);

} // namespace quenbar::win
#pragma GCC visibility pop
