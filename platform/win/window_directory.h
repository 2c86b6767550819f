// The user's directory of top-level windows: who registered which class and title, in creation
// order, seen by every process of the user. Entries of processes that have ended are skipped.
// createWindow with WindowOptions::topLevel registers; destroyWindow unregisters.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win/window_handle.h"

#pragma GCC visibility push(default)
namespace quenbar::win {

struct WindowInfo {
  WindowHandle handle = kNoWindow;
  pid_t pid = 0;
  std::string className; // UTF-8
  std::string title;     // UTF-8
};

// Enters the window (of this process) with its class and title; an existing entry is replaced.
bool registerWindow(WindowHandle window, std::string_view className, std::string_view title);
bool setWindowTitle(WindowHandle window, std::string_view title);
bool unregisterWindow(WindowHandle window);

// All live entries, oldest first.
std::vector<WindowInfo> enumerateWindows();
std::optional<WindowInfo> findWindowInfo(WindowHandle window);

// Entries whose class equals className without regard to (ASCII) case, oldest first.
std::vector<WindowInfo> findWindowsByClass(std::string_view className);

// Entries whose title, trimmed of blanks and upper-cased, begins with prefix upper-cased.
std::vector<WindowInfo> findWindowsByTitlePrefix(std::string_view prefix);

} // namespace quenbar::win
#pragma GCC visibility pop
