// Socket helpers of the device namespace: paths, whole-message reads and writes, the peer check.
#include "platform/device/socket_link.h"

#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/base/state_root.h"
#include "platform/device/nt_status.h"

namespace quenbar::device::link {

// Gives <runtime>/devices/<name>.sock, or an empty path when there is no runtime folder or the
// devices folder cannot be had.
std::filesystem::path socketPath(const std::string& canonicalName) {
  auto run = base::runtimeDir();
  if (run.empty()) return {};
  auto dir = base::ensurePrivateDir(run / "devices");
  if (dir.empty()) return {};
  return dir / (canonicalName + ".sock");
}

// The lock file sits beside the socket, so it is empty whenever the socket path is.
std::filesystem::path lockPath(const std::string& canonicalName) {
  auto sock = socketPath(canonicalName);
  if (sock.empty()) return {};
  return sock.parent_path() / (canonicalName + ".lock");
}

bool writeAll(int fd, const void* data, std::size_t size) {
  auto p = static_cast<const std::uint8_t*>(data);
  while (size > 0) {
    // MSG_NOSIGNAL makes a peer that has closed return an error here instead of raising SIGPIPE,
    // which would end the process.
    ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    // Only an interrupted call is retried. Short sends loop until every byte has gone.
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool readAll(int fd, void* data, std::size_t size) {
  auto p = static_cast<std::uint8_t*>(data);
  while (size > 0) {
    ssize_t n = ::recv(fd, p, size, 0);
    if (n < 0 && errno == EINTR) continue;
    // A return of 0 is the peer closing before `size` bytes came, so a cut-off message counts as
    // failure.
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool sendMessage(int fd, Kind kind, std::uint64_t id, std::uint32_t codeOrStatus, std::uint32_t outputSize,
                 const std::uint8_t* payload, std::uint32_t payloadSize) {
  Header h{static_cast<std::uint32_t>(kind), payloadSize, id, codeOrStatus, outputSize};
  if (payloadSize == 0) return writeAll(fd, &h, sizeof h);
  // Header and payload go into one buffer so the whole frame is sent by a single writeAll loop.
  std::vector<std::uint8_t> frame(sizeof h + payloadSize);
  std::memcpy(frame.data(), &h, sizeof h);
  std::memcpy(frame.data() + sizeof h, payload, payloadSize);
  return writeAll(fd, frame.data(), frame.size());
}

bool receiveMessage(int fd, Header& header, std::vector<std::uint8_t>& payload) {
  if (!readAll(fd, &header, sizeof header)) return false;
  // The length is checked before resizing, so a peer can make us allocate at most kMaxPayload (1
  // MiB). The payload is then left unread in the stream.
  if (header.payload > kMaxPayload) return false;
  payload.resize(header.payload);
  return header.payload == 0 || readAll(fd, payload.data(), payload.size());
}

bool peerIsSameUser(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  // SO_PEERCRED gives the credentials of the process at the other end. A failed call or a short
  // answer counts as not the same user.
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred) return false;
  return cred.uid == ::geteuid();
}

int connectToServer(const std::string& canonicalName, int flags, std::uint32_t* win32Error) {
  auto path = socketPath(canonicalName);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // sun_path must also hold the terminating NUL, so a path exactly as long as the array is
  // refused.
  if (path.empty() || path.native().size() >= sizeof addr.sun_path) {
    *win32Error = kErrorFileNotFound;
    return -1;
  }
  std::strcpy(addr.sun_path, path.c_str());
  // The caller's flags are ORed into the type, so SOCK_NONBLOCK makes the socket non-blocking from
  // the start.
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | flags, 0);
  if (fd < 0) {
    *win32Error = kErrorNoSystemResources;
    return -1;
  }
  // Any errno other than EACCES or EPERM, including a missing socket file, is reported as nobody
  // serving the name.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    *win32Error = (errno == EACCES || errno == EPERM) ? kErrorAccessDenied : kErrorFileNotFound;
    ::close(fd);
    return -1;
  }
  // Only a server of our own user may stand behind the name.
  if (!peerIsSameUser(fd)) {
    ::close(fd);
    *win32Error = kErrorAccessDenied;
    return -1;
  }
  return fd;
}

} // namespace quenbar::device::link
