// One window message as a queue holds it: the window, the message number and its two parameters.
#pragma once

#include <sys/types.h>

#include <cstdint>

#include "platform/win/window_handle.h"

#pragma GCC visibility push(default)
namespace quenbar::win {

struct Message {
  WindowHandle window = kNoWindow;
  std::uint32_t message = 0;
  std::uintptr_t wParam = 0;
  std::intptr_t lParam = 0;
  pid_t senderPid = 0; // the posting process, for logging only
};

} // namespace quenbar::win
#pragma GCC visibility pop
