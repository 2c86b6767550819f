// Windows of this process: creating one gives it a handle that any process of the user can post
// to. A window belongs to one thread; its messages are handled there, by its window procedure
// when it lives on a thread's message queue, or by a toolkit's event loop (see WindowTarget).
//
// Threading: every function here may be called from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "platform/win/message.h"
#include "platform/win/window_handle.h"

#pragma GCC visibility push(default)
namespace quenbar::win {

using WindowProc = std::function<std::intptr_t(WindowHandle window, std::uint32_t message, std::uintptr_t wParam,
                                               std::intptr_t lParam)>;

// Where a window's messages are handled. The thread queues implement it; platform/qt implements
// it on Qt's event loop. post() and schedule() are called from any thread and never block.
class WindowTarget {
public:
  virtual ~WindowTarget() = default;
  // Queues a posted message; it is handled later on the owner thread. False when the owner is gone.
  virtual bool post(const Message& message) = 0;
  // Runs a task on the owner thread soon (a message sent from another thread). The task may be
  // destroyed unrun when the owner goes away; it must tolerate that. False when the owner is gone.
  virtual bool schedule(std::function<void()> task) = 0;
  virtual bool isOwnerThread() const = 0;
  // Handles one message on the owner thread.
  virtual std::intptr_t handle(const Message& message) = 0;
  // Timers by id; WM_TIMER arrives with the id in wParam. Called on any thread.
  virtual bool setTimer(WindowHandle window, std::uintptr_t id, unsigned milliseconds) = 0;
  virtual bool killTimer(WindowHandle window, std::uintptr_t id) = 0;
  // Called once when the window is destroyed: drop its queued messages and timers.
  virtual void release(WindowHandle window) = 0;
};

struct WindowOptions {
  // A top-level window is entered in the user's window directory (window_directory.h) with its
  // class and title, so that other processes find it; others are reachable only by handle.
  bool topLevel = false;
  std::string_view className;
  std::string_view title;
};

// A window on the calling thread's message queue (message_loop.h); proc handles its messages.
// kNoWindow when the runtime folder is unusable (the window could not be reached) or a top-level
// window cannot be entered in the directory.
WindowHandle createWindow(WindowProc proc, const WindowOptions& options = {});

// A window whose messages go to the given target.
WindowHandle createWindowOn(std::shared_ptr<WindowTarget> target, const WindowOptions& options = {});

// Removes the window: its timers stop, messages still queued for it are dropped, and it leaves
// the directory. Later posts to its handle fail. False when the handle names no window of ours.
bool destroyWindow(WindowHandle window);

// True for a live window of this process, or a directory entry of a live process.
bool isWindow(WindowHandle window);

// True when the handle names a window of this process.
bool isLocalWindow(WindowHandle window);

} // namespace quenbar::win
#pragma GCC visibility pop
