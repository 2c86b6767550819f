// The record that carries one posted message between processes (internal): fixed size, integers
// only. One record is one packet on a connection.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>

#include <sys/types.h>

#pragma GCC visibility push(default)
namespace quenbar::win::detail {

inline constexpr std::uint32_t kWireMagic = 0x314D5751; // "QWM1"

#pragma pack(push, 1)
struct WireMessage {
  std::uint32_t magic;
  std::uint32_t message;
  std::uint64_t window;
  std::uint64_t wParam;
  std::int64_t lParam;
  std::int32_t senderPid; // as the sender claims; the receiver logs the connection's own pid
  std::uint32_t reserved;
};
#pragma pack(pop)
static_assert(sizeof(WireMessage) == 40);
static_assert(offsetof(WireMessage, window) == 8);
static_assert(offsetof(WireMessage, lParam) == 24);
static_assert(offsetof(WireMessage, senderPid) == 32);

// The folder of the per-process sockets and the socket of one process: "<pid>.<namespace>.sock",
// the namespace as the window directory's entries carry it. Without one, our own namespace.
std::filesystem::path socketDir();
std::filesystem::path socketPath(pid_t pid, std::uint64_t pidNamespace);
std::filesystem::path socketPath(pid_t pid);

} // namespace quenbar::win::detail
#pragma GCC visibility pop
