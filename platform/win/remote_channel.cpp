// Cross-process delivery of posted messages over Unix sequenced-packet sockets. The listener is
// one thread per process that accepts peers of our own user only and hands each record to the
// window it names; a record for a window we do not have is dropped. Out of descriptors, it waits
// for one to be freed instead of retrying accept at once. A process removes its socket when it
// ends, and the first listener of a process removes those that ended processes left. A socket is
// left by an ended process when a connect to it is refused: its pid says nothing to a process of
// another PID namespace that shares the runtime folder.
//
// A socket is named by its process's pid and PID namespace, so processes of two namespaces with
// the same pid both listen. A window's handle carries its owner's pid and a tag of its namespace;
// a sender connects to the sockets of that pid whose namespace has that tag. Should two such
// processes live at once (their namespaces' tags alike), each record goes to every one that
// listened when the sender connected, and those without the window drop it.
#include "platform/win/remote_channel.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/accept_backoff.h"
#include "platform/base/state_root.h"
#include "platform/win/file_table.h"
#include "platform/win/window_table.h"
#include "platform/win/wire_message.h"

namespace quenbar::win::detail {
namespace fs = std::filesystem;

namespace {

// How long a post waits for a receiver that does not take its messages.
constexpr int kSendTimeoutMs = 3000;

std::atomic<std::uint64_t> gRefused{0};

// Tells apart the temporary names of two binds at once under the same pid (two PID namespaces).
std::uint64_t bindCounter() {
  static const std::uint64_t base = std::random_device{}();
  static std::atomic<std::uint64_t> next{0};
  return (base << 16) + next.fetch_add(1);
}

bool fillAddress(const fs::path& path, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  const std::string& s = path.native();
  if (s.empty() || s.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, s.c_str(), s.size() + 1);
  return true;
}

bool peerIsOurUser(int fd, pid_t* pid) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred) return false;
  if (pid) *pid = cred.pid;
  return cred.uid == ::geteuid();
}

enum class Answer { Listening, Refused, Absent };

// What a connect to the socket file says. Only a refusal means that nobody listens there: a socket
// appears under its final name already listening (Listener::start), so a refused one belongs to a
// process that has ended. A full backlog or any other failure counts as listening.
Answer probe(const fs::path& path) {
  sockaddr_un addr;
  if (!fillAddress(path, addr)) return Answer::Absent;
  int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return Answer::Listening;
  const int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  const int error = errno;
  ::close(fd);
  if (rc == 0) return Answer::Listening;
  if (error == ECONNREFUSED) return Answer::Refused;
  if (error == ENOENT) return Answer::Absent;
  return Answer::Listening;
}

struct SocketName {
  pid_t pid = 0;
  std::uint64_t pidNamespace = 0;
};

// "<pid>.<namespace>.sock", or "<pid>.sock" as a listener of an earlier version named its socket.
std::optional<SocketName> parseSocketName(const std::string& name) {
  const std::size_t pidEnd = name.find_first_not_of("0123456789");
  if (pidEnd == 0 || pidEnd == std::string::npos || pidEnd > 9) return std::nullopt;
  SocketName parsed{static_cast<pid_t>(std::strtol(name.c_str(), nullptr, 10)), 0};
  std::string rest = name.substr(pidEnd);
  if (rest == ".sock") return parsed;
  if (rest.size() < 7 || rest[0] != '.') return std::nullopt;
  const std::size_t nsEnd = rest.find_first_not_of("0123456789", 1);
  if (nsEnd == 1 || nsEnd == std::string::npos || nsEnd > 20 || rest.substr(nsEnd) != ".sock") return std::nullopt;
  parsed.pidNamespace = std::strtoull(rest.c_str() + 1, nullptr, 10);
  return parsed;
}

// The sockets of processes that ended without removing theirs (killed, or crashed): nobody will
// listen on them again. Their pids are not asked: a pid of another PID namespace is unknown here,
// or names another process.
void removeStaleSockets(const fs::path& dir) {
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (!parseSocketName(it->path().filename().string())) continue;
    struct stat before {
    }, after{};
    if (::lstat(it->path().c_str(), &before) != 0 || !S_ISSOCK(before.st_mode)) continue;
    if (probe(it->path()) != Answer::Refused) continue;
    // Not a socket that a new process put there since.
    if (::lstat(it->path().c_str(), &after) == 0 && after.st_ino == before.st_ino && after.st_dev == before.st_dev)
      ::unlink(it->path().c_str());
  }
}

class Listener {
public:
  bool start() {
    fs::path path = socketPath(::getpid());
    sockaddr_un addr;
    if (path.empty() || !fillAddress(path, addr)) return false;
    removeStaleSockets(path.parent_path());
    // Our pid's name, held by a live listener: a process of another PID namespace with the same
    // number. Taking the name would cut it off.
    if (probe(path) == Answer::Listening) return false;
    // Bound and listening under a name of our own first, then moved to the final name, so that a
    // socket under a pid's name is never one that refuses connections while its process lives.
    fs::path temp = path.parent_path() / ("." + std::to_string(::getpid()) + "." + std::to_string(bindCounter()));
    sockaddr_un tempAddr;
    if (!fillAddress(temp, tempAddr)) return false;
    int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    ::unlink(temp.c_str());
    if (::bind(fd, reinterpret_cast<sockaddr*>(&tempAddr), sizeof tempAddr) != 0 || ::chmod(temp.c_str(), 0600) != 0 ||
        ::listen(fd, 64) != 0 || ::rename(temp.c_str(), path.c_str()) != 0) {
      ::close(fd);
      ::unlink(temp.c_str());
      return false;
    }
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd_ < 0) {
      ::close(fd);
      ::unlink(path.c_str());
      return false;
    }
    listenFd_ = fd;
    path_ = path;
    thread_ = std::jthread([this] { run(); });
    return true;
  }

  const fs::path& path() const { return path_; }

  void afterReceived(std::function<void()> then) {
    {
      std::lock_guard lock(waitingMutex_);
      waiting_.push_back(std::move(then));
    }
    const std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(wakeFd_, &one, sizeof one);
  }

private:
  struct Peer {
    int fd;
    pid_t pid;
  };

  void run() {
    std::vector<Peer> peers;
    base::AcceptBackoff backoff;
    while (true) {
      bool woken = false;
      if (pass(peers, backoff, backoff.pollTimeoutMs(), &woken) < 0) return;
      if (!woken) continue;
      // Whatever had reached the socket when the wait was asked for is handed on first: every
      // record of every peer, connections not yet accepted among them.
      for (int rounds = 0; rounds < 10000 && pass(peers, backoff, 0, nullptr) > 0; ++rounds) {}
      std::vector<std::function<void()>> waiting;
      {
        std::lock_guard lock(waitingMutex_);
        waiting.swap(waiting_);
      }
      for (auto& then : waiting) then();
    }
  }

  // One poll (up to timeoutMs) and what it found: one record from each readable peer, one new
  // peer. The number of descriptors that were ready, or -1 when polling fails for good.
  int pass(std::vector<Peer>& peers, base::AcceptBackoff& backoff, int timeoutMs, bool* woken) {
    fds_.clear();
    // A negative descriptor is left out by poll: the listening socket rests while accept cannot work.
    fds_.push_back(pollfd{backoff.listening() ? listenFd_ : -1, POLLIN, 0});
    fds_.push_back(pollfd{woken ? wakeFd_ : -1, POLLIN, 0});
    for (const auto& p : peers) fds_.push_back(pollfd{p.fd, POLLIN, 0});
    const int ready = ::poll(fds_.data(), fds_.size(), timeoutMs);
    if (ready < 0) return errno == EINTR || errno == ENOMEM ? 0 : -1;
    if (woken && (fds_[1].revents & POLLIN)) {
      std::uint64_t count = 0;
      [[maybe_unused]] auto n = ::read(wakeFd_, &count, sizeof count);
      *woken = true;
    }
    std::vector<std::size_t> gone;
    for (std::size_t i = 2; i < fds_.size(); ++i) {
      if (fds_[i].revents == 0) continue;
      if (!readFrom(peers[i - 2])) gone.push_back(i - 2);
    }
    for (auto it = gone.rbegin(); it != gone.rend(); ++it) {
      ::close(peers[*it].fd);
      peers.erase(peers.begin() + static_cast<std::ptrdiff_t>(*it));
    }
    if (!gone.empty()) backoff.descriptorFreed();
    if (fds_[0].revents & POLLIN) {
      int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        backoff.failed(errno); // out of descriptors: wait rather than spin on the waiting peer
        return ready;
      }
      backoff.succeeded();
      pid_t pid = 0;
      if (!peerIsOurUser(fd, &pid)) {
        ::close(fd);
        gRefused.fetch_add(1);
        return ready;
      }
      peers.push_back(Peer{fd, pid});
    }
    return ready;
  }

  // False when the connection is to be closed: ended, failed, or sent something malformed.
  bool readFrom(const Peer& peer) {
    WireMessage wire;
    char buffer[sizeof(WireMessage) + 1];
    ssize_t n = ::recv(peer.fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n < 0) return errno == EAGAIN || errno == EINTR;
    if (n != static_cast<ssize_t>(sizeof wire)) return false;
    std::memcpy(&wire, buffer, sizeof wire);
    if (wire.magic != kWireMagic) return false;
    Message m{static_cast<WindowHandle>(wire.window), wire.message, static_cast<std::uintptr_t>(wire.wParam),
              static_cast<std::intptr_t>(wire.lParam), peer.pid};
    if (isOwnHandle(m.window)) {
      if (auto target = findTarget(m.window)) target->post(m);
    }
    return true;
  }

  int listenFd_ = -1;
  int wakeFd_ = -1;
  fs::path path_;
  std::vector<pollfd> fds_;
  std::mutex waitingMutex_;
  std::vector<std::function<void()>> waiting_;
  std::jthread thread_;
};

struct ListenerState {
  std::mutex mutex;
  pid_t pid = 0;
  Listener* listener = nullptr; // never destroyed: it serves until the process ends
};

ListenerState& listenerState() {
  static ListenerState* s = new ListenerState;
  return *s;
}

void unlinkOwnSocket() {
  auto& s = listenerState();
  if (s.listener && s.pid == ::getpid()) ::unlink(s.listener->path().c_str());
}

// The connections to one owner of windows: one, or one to each process that may be it.
struct Connection {
  std::mutex mutex;
  std::vector<int> fds;
  void close() {
    for (int fd : fds) ::close(fd);
    fds.clear();
  }
  ~Connection() { close(); }
};

struct ConnectionCache {
  std::mutex mutex;
  pid_t owner = 0;
  std::map<std::uint32_t, std::shared_ptr<Connection>> connections; // by the handle's upper half
};

ConnectionCache& connectionCache() {
  static ConnectionCache* c = new ConnectionCache;
  return *c;
}

int connectTo(const fs::path& path) {
  sockaddr_un addr;
  if (!fillAddress(path, addr)) return -1;
  int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  timeval tv{kSendTimeoutMs / 1000, (kSendTimeoutMs % 1000) * 1000};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  // The receiving end must be our own user too.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || !peerIsOurUser(fd, nullptr)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Connections to the live processes that may own windows of that pid and namespace tag.
std::vector<int> connectToOwner(pid_t pid, std::uint32_t tag) {
  std::vector<int> fds;
  const fs::path dir = socketDir();
  if (dir.empty()) return fds;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const auto name = parseSocketName(it->path().filename().string());
    if (!name || name->pid != pid || namespaceTagOf(name->pidNamespace) != tag) continue;
    const int fd = connectTo(it->path());
    if (fd >= 0) fds.push_back(fd);
  }
  return fds;
}

} // namespace

namespace {

// The namespace of this process, whose pid the caller has just asked for: read once per process
// (again in a forked child), since every post asks.
std::uint64_t pidNamespaceOf(pid_t self) {
  static std::atomic<pid_t> readBy{0};
  static std::atomic<std::uint64_t> inode{0};
  if (readBy.load(std::memory_order_acquire) != self) {
    std::uint64_t read = 0;
    char link[64] = {};
    if (::readlink("/proc/self/ns/pid", link, sizeof link - 1) > 0 && std::strncmp(link, "pid:[", 5) == 0)
      read = std::strtoull(link + 5, nullptr, 10);
    inode.store(read, std::memory_order_relaxed);
    readBy.store(self, std::memory_order_release);
  }
  return inode.load(std::memory_order_relaxed);
}

} // namespace

std::uint64_t ownPidNamespace() {
  return pidNamespaceOf(::getpid());
}

bool isOwnHandle(WindowHandle window) {
  const pid_t self = ::getpid();
  return windowProcess(window) == self && windowNamespaceTag(window) == namespaceTagOf(pidNamespaceOf(self));
}

fs::path socketDir() {
  fs::path dir = windowStateDir();
  if (dir.empty()) return {};
  return base::ensurePrivateDir(dir / "sockets");
}

fs::path socketPath(pid_t pid, std::uint64_t pidNamespace) {
  fs::path dir = socketDir();
  if (dir.empty()) return {};
  return dir / (std::to_string(pid) + '.' + std::to_string(pidNamespace) + ".sock");
}

fs::path socketPath(pid_t pid) {
  return socketPath(pid, ownPidNamespace());
}

bool ensureListening() {
  auto& s = listenerState();
  std::lock_guard lock(s.mutex);
  pid_t pid = ::getpid();
  if (s.listener && s.pid == pid) return true;
  auto* listener = new Listener;
  if (!listener->start()) {
    delete listener;
    return false;
  }
  bool first = s.listener == nullptr;
  s.listener = listener; // a forked child's inherited listener has no thread here: it is left
  s.pid = pid;
  if (first) std::atexit(unlinkOwnSocket);
  return true;
}

bool otherProcessListens(pid_t pid, std::uint64_t pidNamespace) {
  {
    auto& s = listenerState();
    std::lock_guard lock(s.mutex);
    // The name is ours.
    if (pid == ::getpid() && pidNamespace == ownPidNamespace() && s.listener && s.pid == pid) return false;
  }
  fs::path path = socketPath(pid, pidNamespace);
  return !path.empty() && probe(path) == Answer::Listening;
}

bool postRemote(const Message& message) {
  pid_t pid = windowProcess(message.window);
  if (pid <= 0) return false;
  const std::uint32_t tag = windowNamespaceTag(message.window);
  std::shared_ptr<Connection> conn;
  {
    auto& c = connectionCache();
    std::lock_guard lock(c.mutex);
    if (c.owner != ::getpid()) { // a forked child must not share its parent's connections
      c.connections.clear();
      c.owner = ::getpid();
    }
    auto& slot = c.connections[static_cast<std::uint32_t>(message.window >> 32)];
    if (!slot) slot = std::make_shared<Connection>();
    conn = slot;
  }
  WireMessage wire{kWireMagic,
                   message.message,
                   static_cast<std::uint64_t>(message.window),
                   static_cast<std::uint64_t>(message.wParam),
                   static_cast<std::int64_t>(message.lParam),
                   static_cast<std::int32_t>(::getpid()),
                   0};
  std::lock_guard lock(conn->mutex);
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (conn->fds.empty()) conn->fds = connectToOwner(pid, tag);
    if (conn->fds.empty()) return false;
    bool sent = false, stuck = false;
    std::vector<int> gone;
    for (int fd : conn->fds) {
      ssize_t n = ::send(fd, &wire, sizeof wire, MSG_NOSIGNAL);
      if (n == static_cast<ssize_t>(sizeof wire)) {
        sent = true;
      } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        stuck = true; // receiver stuck
      } else {
        gone.push_back(fd);
      }
    }
    if (sent || stuck) {
      for (int fd : gone) {
        ::close(fd);
        std::erase(conn->fds, fd);
      }
      return sent;
    }
    // The receiver went away (or restarted under the same id): try once on a new connection.
    conn->close();
  }
  return false;
}

void afterMessagesReceived(std::function<void()> then) {
  Listener* listener = nullptr;
  {
    auto& s = listenerState();
    std::lock_guard lock(s.mutex);
    if (s.listener && s.pid == ::getpid()) listener = s.listener;
  }
  if (listener)
    listener->afterReceived(std::move(then));
  else
    then(); // nothing can have come: nobody can reach this process
}

std::uint64_t refusedPeerCount() {
  return gRefused.load();
}

} // namespace quenbar::win::detail
