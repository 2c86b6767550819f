// The calling thread's message queue: get, peek and dispatch its posted messages and timers, and
// quit. A thread has a queue from its first use; messages sent to its windows from other threads
// are handled inside getMessage, peekMessage and while the thread itself waits in sendMessage.
#pragma once

#include <chrono>
#include <cstdint>

#include "platform/win/message.h"

#pragma GCC visibility push(default)
namespace quenbar::win {

// Waits for the next posted message or due timer of this thread's windows. False when a quit was
// asked for (out.wParam then carries the exit code): after the messages already posted.
bool getMessage(Message& out);

// Like getMessage, but also returns false (with out.message WM_NULL) instead of waiting longer
// than the given time; after a quit out.message is WM_QUIT.
bool getMessageFor(Message& out, std::chrono::milliseconds timeout);

// Takes (remove) or looks at the next message without waiting. False when there is none.
bool peekMessage(Message& out, bool remove = true);

// Calls the window procedure of out.window; 0 when the window is gone.
std::intptr_t dispatchMessage(const Message& message);

// Asks this thread's loop to end with the exit code.
void postQuitMessage(int exitCode);

// Whether a quit was asked for on this thread and not yet returned by getMessage.
bool quitPending();

// Runs getMessage/dispatchMessage until the quit; returns the exit code.
int runMessageLoop();

} // namespace quenbar::win
#pragma GCC visibility pop
