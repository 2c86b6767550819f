// Post, send and broadcast of window messages.
#include "platform/win/post_message.h"

#include <unistd.h>

#include <atomic>
#include <memory>
#include <mutex>

#include "platform/win/remote_channel.h"
#include "platform/win/thread_queue.h"
#include "platform/win/window_directory.h"
#include "platform/win/window_table.h"

namespace quenbar::win {
namespace {

// What a waiting sender and the window's thread share.
struct SendState {
  std::atomic<bool> done{false};
  std::intptr_t result = 0; // written before done is set
  std::weak_ptr<detail::ThreadQueue> sender;

  void complete(std::intptr_t value) {
    if (done.load()) return;
    result = value;
    done.store(true);
    if (auto q = sender.lock()) q->wake();
  }
};

// Lives in the scheduled task; when the task is dropped unrun, the sender is released with 0.
struct SendGuard {
  explicit SendGuard(std::shared_ptr<SendState> s) : state(std::move(s)) {}
  ~SendGuard() { state->complete(0); }
  SendGuard(const SendGuard&) = delete;
  SendGuard& operator=(const SendGuard&) = delete;
  std::shared_ptr<SendState> state;
};

} // namespace

bool postMessage(WindowHandle window, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) {
  if (window == kNoWindow) return false;
  Message m{window, message, wParam, lParam, ::getpid()};
  if (detail::isOwnHandle(window)) {
    auto target = detail::findTarget(window);
    return target && target->post(m);
  }
  return detail::postRemote(m);
}

std::intptr_t sendMessage(WindowHandle window, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) {
  auto target = detail::findTarget(window);
  if (!target) return 0;
  Message m{window, message, wParam, lParam, ::getpid()};
  if (target->isOwnerThread()) return target->handle(m);

  auto senderQueue = detail::ThreadQueue::current();
  auto state = std::make_shared<SendState>();
  state->sender = senderQueue;
  auto guard = std::make_shared<SendGuard>(state);
  bool scheduled = target->schedule([guard, m] {
    // The window may have been destroyed while the task waited.
    if (auto t = detail::findTarget(m.window)) guard->state->complete(t->handle(m));
  });
  guard.reset();
  if (!scheduled) return 0;
  senderQueue->waitRunningSent([&] { return state->done.load(); });
  return state->result;
}

int broadcastMessage(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) {
  int delivered = 0;
  for (const auto& info : enumerateWindows()) {
    if (postMessage(info.handle, message, wParam, lParam)) ++delivered;
  }
  return delivered;
}

void afterPostedMessagesArrive(std::function<void()> then) {
  detail::afterMessagesReceived(std::move(then));
}

} // namespace quenbar::win
