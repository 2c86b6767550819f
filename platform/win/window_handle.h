// A window handle: a plain integer that names one window in any process of the user. The upper
// 32 bits name the owning process: bits 32 to 53 its process id (a Linux pid has at most 22 bits),
// bits 54 to 62 a tag of its PID namespace, so that two processes of different namespaces with
// the same pid own different handles. The lower 32 bits are a per-process serial number.
#pragma once

#include <sys/types.h>

#include <cstdint>

#pragma GCC visibility push(default)
namespace quenbar::win {

using WindowHandle = std::uintptr_t;
static_assert(sizeof(WindowHandle) == sizeof(void*), "a window handle is pointer-sized");

inline constexpr WindowHandle kNoWindow = 0;

inline constexpr unsigned kWindowPidBits = 22;
inline constexpr std::uint32_t kWindowPidMask = (1u << kWindowPidBits) - 1;
inline constexpr std::uint32_t kWindowNamespaceTagMask = 0x1FF;

// The tag of a PID namespace (by the inode number of /proc/<pid>/ns/pid; 0 when unknown).
constexpr std::uint32_t namespaceTagOf(std::uint64_t pidNamespace) {
  return static_cast<std::uint32_t>(pidNamespace) & kWindowNamespaceTagMask;
}

constexpr WindowHandle makeWindowHandle(pid_t pid, std::uint32_t serial, std::uint32_t namespaceTag = 0) {
  const std::uint32_t owner =
      (static_cast<std::uint32_t>(pid) & kWindowPidMask) | ((namespaceTag & kWindowNamespaceTagMask) << kWindowPidBits);
  return (static_cast<WindowHandle>(owner) << 32) | serial;
}

// The process that owns the window, as numbered in its own PID namespace (0 for kNoWindow).
constexpr pid_t windowProcess(WindowHandle window) {
  return static_cast<pid_t>((window >> 32) & kWindowPidMask);
}

constexpr std::uint32_t windowNamespaceTag(WindowHandle window) {
  return static_cast<std::uint32_t>(window >> (32 + kWindowPidBits)) & kWindowNamespaceTagMask;
}

} // namespace quenbar::win
#pragma GCC visibility pop
