// A window handle: a plain integer that names one window in any process of the user. The upper
// 32 bits hold the owning process id, the lower 32 bits a per-process serial number.
#pragma once

#include <sys/types.h>

#include <cstdint>

#pragma GCC visibility push(default)
namespace quenbar::win {

using WindowHandle = std::uintptr_t;
static_assert(sizeof(WindowHandle) == sizeof(void*), "a window handle is pointer-sized");

inline constexpr WindowHandle kNoWindow = 0;

constexpr WindowHandle makeWindowHandle(pid_t pid, std::uint32_t serial) {
  return (static_cast<WindowHandle>(static_cast<std::uint32_t>(pid)) << 32) | serial;
}

// The process that owns the window (0 for kNoWindow).
constexpr pid_t windowProcess(WindowHandle window) {
  return static_cast<pid_t>(window >> 32);
}

} // namespace quenbar::win
#pragma GCC visibility pop
