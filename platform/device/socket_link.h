// The wire format between a device's socket server and its clients, and the socket helpers both
// sides use. Internal to platform/device.
//
// Every message is a 24-byte header followed by `payload` bytes: an open (client), its answer, an
// I/O control request (id, code, output size, input as payload), its answer (id, status, output as
// payload). A client ends its file by shutting down its sending side. A client that sends nothing
// holds no file: its connection only ends when the server does (a watch of the server).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#pragma GCC visibility push(default)
namespace quenbar::device::link {

enum class Kind : std::uint32_t { Open = 1, OpenReply = 2, Request = 3, Reply = 4 };

#pragma pack(push, 1)
struct Header {
  std::uint32_t kind;
  std::uint32_t payload;
  std::uint64_t id;
  std::uint32_t codeOrStatus;
  std::uint32_t outputSize;
};
#pragma pack(pop)
static_assert(sizeof(Header) == 24);

// Far above any buffered request of the drivers here; bounds what a peer can make us allocate.
inline constexpr std::uint32_t kMaxPayload = 1u << 20;

std::filesystem::path socketPath(const std::string& canonicalName);
std::filesystem::path lockPath(const std::string& canonicalName);

bool writeAll(int fd, const void* data, std::size_t size);
// False on end of stream or error.
bool readAll(int fd, void* data, std::size_t size);
bool sendMessage(int fd, Kind kind, std::uint64_t id, std::uint32_t codeOrStatus, std::uint32_t outputSize,
                 const std::uint8_t* payload, std::uint32_t payloadSize);
bool receiveMessage(int fd, Header& header, std::vector<std::uint8_t>& payload);

// The peer's user id is ours.
bool peerIsSameUser(int fd);

// A connected socket to the server of `canonicalName` of our own user (`flags` added to the
// socket's type, e.g. SOCK_NONBLOCK), or -1 with *win32Error: 2 nobody serves it, 5 another user's
// server, 1450 no socket to be had.
int connectToServer(const std::string& canonicalName, int flags, std::uint32_t* win32Error);

} // namespace quenbar::device::link
#pragma GCC visibility pop
