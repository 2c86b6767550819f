// The calling thread's message loop over its queue.
#include "platform/win/message_loop.h"

#include "platform/win/messages.h"
#include "platform/win/thread_queue.h"
#include "platform/win/window_table.h"

namespace quenbar::win {

using detail::ThreadQueue;

// Takes with both flags set and no deadline, so it blocks; any result but kMessage, a quit among
// them, ends the caller's loop.
bool getMessage(Message& out) {
  return ThreadQueue::current()->take(out, true, true, std::nullopt) == ThreadQueue::Take::kMessage;
}

bool getMessageFor(Message& out, std::chrono::milliseconds timeout) {
  auto r = ThreadQueue::current()->take(out, true, true, ThreadQueue::Clock::now() + timeout);
  // Only a timeout clears out, so the caller reads WM_NULL; after a quit, out keeps what take
  // wrote.
  if (r == ThreadQueue::Take::kNone) out = Message{};
  return r == ThreadQueue::Take::kMessage;
}

bool peekMessage(Message& out, bool remove) {
  // Any result but kNone counts as found, a quit included.
  return ThreadQueue::current()->take(out, remove, false, std::nullopt) != ThreadQueue::Take::kNone;
}

std::intptr_t dispatchMessage(const Message& message) {
  if (message.message == WM_QUIT) return 0;
  auto target = detail::findTarget(message.window);
  return target ? target->handle(message) : 0;
}

void postQuitMessage(int exitCode) {
  ThreadQueue::current()->postQuit(exitCode);
}

bool quitPending() {
  return ThreadQueue::current()->quitPending();
}

int runMessageLoop() {
  Message m;
  while (getMessage(m)) dispatchMessage(m);
  // getMessage left the exit code in wParam: postQuitMessage(7) makes this 7.
  return static_cast<int>(m.wParam);
}

} // namespace quenbar::win
