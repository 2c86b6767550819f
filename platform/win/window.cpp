// Window creation and the process's table of windows. Each window gets the next serial number
// after a random start, so a handle of an ended process is unlikely to name a window of a later
// process that reuses its id.
#include "platform/win/window.h"

#include <unistd.h>

#include <mutex>
#include <random>
#include <unordered_map>

#include "platform/win/remote_channel.h"
#include "platform/win/thread_queue.h"
#include "platform/win/window_directory.h"
#include "platform/win/window_table.h"

namespace quenbar::win {
namespace {

struct WindowEntry {
  std::shared_ptr<WindowTarget> target;
  bool topLevel = false;
};

struct WindowTable {
  std::mutex mutex;
  std::unordered_map<WindowHandle, WindowEntry> windows;
  pid_t pid = 0;
  std::uint32_t nextSerial = 0;
};

// Never destroyed: windows may still be destroyed from thread-exit handlers during exit.
WindowTable& table() {
  static WindowTable* t = new WindowTable;
  return *t;
}

WindowHandle nextHandle(WindowTable& t) {
  pid_t pid = ::getpid();
  if (t.pid != pid) { // first use, or a forked child: its handles must carry its own id
    t.pid = pid;
    t.windows.clear();
    std::random_device rd;
    t.nextSerial = rd() & 0x7FFFFFFF;
  }
  std::uint32_t serial = ++t.nextSerial;
  if (serial == 0) serial = ++t.nextSerial;
  return makeWindowHandle(pid, serial, namespaceTagOf(detail::ownPidNamespace()));
}

class QueueWindow final : public WindowTarget {
public:
  QueueWindow(std::shared_ptr<detail::ThreadQueue> queue, WindowProc proc)
      : queue_(std::move(queue)), proc_(std::move(proc)) {}

  bool post(const Message& message) override { return queue_->push(message); }
  bool schedule(std::function<void()> task) override { return queue_->pushSent(std::move(task)); }
  bool isOwnerThread() const override { return queue_->isOwner(); }
  std::intptr_t handle(const Message& m) override { return proc_ ? proc_(m.window, m.message, m.wParam, m.lParam) : 0; }
  bool setTimer(WindowHandle window, std::uintptr_t id, unsigned ms) override {
    return queue_->setTimer(window, id, ms);
  }
  bool killTimer(WindowHandle window, std::uintptr_t id) override { return queue_->killTimer(window, id); }
  void release(WindowHandle window) override { queue_->dropWindow(window); }

  detail::ThreadQueue& queue() { return *queue_; }

private:
  std::shared_ptr<detail::ThreadQueue> queue_;
  WindowProc proc_;
};

} // namespace

namespace detail {

std::shared_ptr<WindowTarget> findTarget(WindowHandle window) {
  auto& t = table();
  std::lock_guard lock(t.mutex);
  if (t.pid != ::getpid()) return nullptr;
  auto it = t.windows.find(window);
  return it == t.windows.end() ? nullptr : it->second.target;
}

} // namespace detail

WindowHandle createWindowOn(std::shared_ptr<WindowTarget> target, const WindowOptions& options) {
  if (!target) return kNoWindow;
  // Other processes can only reach us once we listen.
  if (!detail::ensureListening()) return kNoWindow;
  WindowHandle handle;
  {
    auto& t = table();
    std::lock_guard lock(t.mutex);
    handle = nextHandle(t);
    t.windows[handle] = WindowEntry{target, options.topLevel};
  }
  if (options.topLevel && !registerWindow(handle, options.className, options.title)) {
    destroyWindow(handle);
    return kNoWindow;
  }
  return handle;
}

WindowHandle createWindow(WindowProc proc, const WindowOptions& options) {
  auto queue = detail::ThreadQueue::current();
  auto target = std::make_shared<QueueWindow>(queue, std::move(proc));
  WindowHandle handle = createWindowOn(target, options);
  if (handle != kNoWindow) queue->addWindow(handle);
  return handle;
}

bool destroyWindow(WindowHandle window) {
  WindowEntry entry;
  {
    auto& t = table();
    std::lock_guard lock(t.mutex);
    if (t.pid != ::getpid()) return false;
    auto it = t.windows.find(window);
    if (it == t.windows.end()) return false;
    entry = std::move(it->second);
    t.windows.erase(it);
  }
  entry.target->release(window);
  if (entry.topLevel) unregisterWindow(window);
  return true;
}

bool isLocalWindow(WindowHandle window) {
  return detail::findTarget(window) != nullptr;
}

bool isWindow(WindowHandle window) {
  if (window == kNoWindow) return false;
  if (detail::isOwnHandle(window)) return isLocalWindow(window);
  return findWindowInfo(window).has_value();
}

} // namespace quenbar::win
