// Automation classes over Unix sockets in a private folder: a connection is one client's object,
// accepted only from a peer of the same user.
#include "platform/os/automation_server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/base/accept_backoff.h"
#include "platform/base/state_root.h"

namespace quenbar::os {
namespace {

namespace fs = std::filesystem;

// A class identifier names a socket file: braces, hex digits and hyphens only.
bool validClassId(std::string_view id) {
  // A class id of up to 64 characters, e.g. "{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}" at 38;
  // "../escape" fails on '.', so no id can reach outside the folder.
  if (id.empty() || id.size() > 64) return false;
  for (char c : id) {
    const bool ok =
        (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == '-' || c == '{' || c == '}';
    if (!ok) return false;
  }
  return true;
}

bool socketAddress(const fs::path& path, sockaddr_un& address) {
  address = {};
  address.sun_family = AF_UNIX;
  const std::string s = path.string();
  // sun_path must hold the path and its terminator, so a path that would fill it exactly is
  // refused rather than cut short.
  if (s.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, s.c_str(), s.size() + 1);
  return true;
}

int connectTo(const fs::path& path) {
  sockaddr_un address;
  if (!socketAddress(path, address)) return -1;
  const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // A socket file that nobody listens on refuses the connect, so a left-over socket gives no
  // client.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool peerIsSameUser(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  // The peer's credentials from when it connected are compared with this process's effective user;
  // if they cannot be read, the peer counts as another user.
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::geteuid();
}

} // namespace

fs::path automationDir() {
  const fs::path run = base::runtimeDir();
  if (run.empty()) return {};
  // The runtime folder's "automation" child, in whatever form ensurePrivateDir returns it.
  return base::ensurePrivateDir(run / "automation");
}

std::unique_ptr<AutomationServer> AutomationServer::registerClass(std::string_view classId,
                                                                  std::function<void()> lastClientGone) {
  if (!validClassId(classId)) return nullptr;
  const fs::path dir = automationDir();
  if (dir.empty()) return nullptr;
  const fs::path path = dir / std::string(classId);
  sockaddr_un address;
  if (!socketAddress(path, address)) return nullptr;
  // The live server holds the class's lock (released by the system when it ends, however it ends);
  // a socket without a holder is left over from a program that ended and is replaced.
  const int lock =
      ::open((dir / (std::string(classId) + ".lock")).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock < 0) return nullptr;
  // LOCK_NB makes a second registration fail at once instead of waiting for the first server to
  // end; O_NOFOLLOW refuses a lock path that is a symbolic link.
  if (::flock(lock, LOCK_EX | LOCK_NB) != 0) {
    ::close(lock);
    return nullptr;
  }
  std::error_code ec;
  // symlink_status does not follow links, so only a socket itself is removed; any other entry of
  // that name stays and makes bind fail.
  if (fs::is_socket(fs::symlink_status(path, ec))) fs::remove(path, ec);
  const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  // The eventfd starts at 0 and becomes readable only when the destructor writes to it.
  const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0 || wake < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, 16) != 0) {
    // On any failure everything made so far is closed, the lock too, so the class is free again.
    if (fd >= 0) ::close(fd);
    if (wake >= 0) ::close(wake);
    ::close(lock);
    return nullptr;
  }
  std::unique_ptr<AutomationServer> server(new AutomationServer(fd, wake, lock, path, std::move(lastClientGone)));
  // The thread holds a raw pointer; the destructor joins it before the object goes.
  server->thread_ = std::jthread([s = server.get()] { s->run(); });
  return server;
}

AutomationServer::AutomationServer(int listenFd, int wakeFd, int lockFd, fs::path path,
                                   std::function<void()> lastClientGone)
    : listenFd_(listenFd), wakeFd_(wakeFd), lockFd_(lockFd), path_(std::move(path)),
      lastClientGone_(std::move(lastClientGone)) {}

AutomationServer::~AutomationServer() {
  // Unregistered first, so that no client arrives while the watch ends.
  std::error_code ec;
  fs::remove(path_, ec);
  const std::uint64_t one = 1;
  // Writing 1 makes the eventfd readable; run sees that in fds[0] and leaves its loop.
  [[maybe_unused]] ssize_t n = ::write(wakeFd_, &one, sizeof one);
  // Joined before the descriptors close, so run never polls a closed or reused number.
  if (thread_.joinable()) thread_.join();
  ::close(listenFd_);
  ::close(wakeFd_);
  ::close(lockFd_);
}

void AutomationServer::run() {
  std::vector<int> clients;
  base::AcceptBackoff backoff;
  for (;;) {
    // polled counts the clients that have an entry in fds: entries 1 to polled follow the wake
    // entry at 0, and the listen entry, when present, comes last.
    const std::size_t polled = clients.size();
    std::vector<pollfd> fds;
    fds.push_back({wakeFd_, POLLIN, 0});
    for (int c : clients) fds.push_back({c, POLLIN, 0});
    const bool listening = backoff.listening();
    if (listening) fds.push_back({listenFd_, POLLIN, 0});
    // On EINTR every revents stays 0 and the pass goes on; any other poll error ends the watch.
    if (::poll(fds.data(), fds.size(), backoff.pollTimeoutMs()) < 0 && errno != EINTR) break;
    if (fds[0].revents) break;
    if (listening && (fds.back().revents & POLLIN)) {
      const int c = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (c < 0) {
        // Failed accepts go to the backoff, whose listening() and pollTimeoutMs() shape the next
        // passes; a peer of another user is closed without being counted.
        backoff.failed(errno);
      } else if (!peerIsSameUser(c)) {
        ::close(c);
      } else {
        backoff.succeeded();
        clients.push_back(c);
      }
    }
    bool letGo = false;
    std::vector<int> kept;
    for (std::size_t i = 0; i < polled; ++i) {
      const short events = fds[1 + i].revents;
      // Hang-up, error or an invalid descriptor ends a client even when data is waiting.
      bool gone = (events & (POLLHUP | POLLERR | POLLNVAL)) != 0;
      if (!gone && (events & POLLIN)) {
        // A client has nothing to say: what it sends is dropped, and its end of stream is its release.
        char buf[256];
        const ssize_t r = ::recv(clients[i], buf, sizeof buf, 0);
        // r == 0 is the peer closing its end, and any error but EAGAIN or EINTR ends it too;
        // received bytes are thrown away.
        gone = r == 0 || (r < 0 && errno != EAGAIN && errno != EINTR);
      }
      if (gone) {
        ::close(clients[i]);
        backoff.descriptorFreed();
        letGo = true;
      } else {
        kept.push_back(clients[i]);
      }
    }
    // Clients accepted this pass had no poll entry; they follow the kept ones and are polled next
    // pass.
    for (std::size_t i = polled; i < clients.size(); ++i) kept.push_back(clients[i]);
    clients.swap(kept);
    clients_.store(static_cast<int>(clients.size()));
    // Runs only when a client left this pass and none remain: one leaving with no new arrival
    // calls it, one leaving while another is accepted does not.
    if (letGo && clients.empty() && lastClientGone_) lastClientGone_();
  }
  // Clients left when the watch ends are closed without lastClientGone being called.
  for (int c : clients) ::close(c);
  clients_.store(0);
}

std::unique_ptr<AutomationClient> AutomationClient::connect(std::string_view classId) {
  if (!validClassId(classId)) return nullptr;
  const fs::path dir = automationDir();
  if (dir.empty()) return nullptr;
  const int fd = connectTo(dir / std::string(classId));
  if (fd < 0) return nullptr;
  return std::unique_ptr<AutomationClient>(new AutomationClient(fd));
}

AutomationClient::~AutomationClient() {
  ::close(fd_);
}

} // namespace quenbar::os
