// Serving a device object: the in-process name, the socket listener and its loop, and per
// connected client one thread that reads its requests and carries them into the driver.
#include "platform/device/device_server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <list>
#include <system_error>
#include <thread>

#include "platform/base/accept_backoff.h"
#include "platform/base/ascii.h"
#include "platform/device/device_core.h"
#include "platform/device/socket_link.h"

namespace quenbar::device {

std::string canonicalDeviceName(std::string_view name) {
  if (name.starts_with("\\\\.\\")) name.remove_prefix(4);
  if (name.empty() || name.size() > 64) return {};
  std::string out;
  for (char c : name) {
    const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!alnum && c != '_' && c != '-') return {};
    out.push_back(base::asciiUpper(c));
  }
  return out;
}

namespace {

// Requests of one connection that the driver may hold at once; beyond it the connection's thread
// stops reading until some complete, so the client waits in its own send.
constexpr std::uint32_t kMaxInFlight = 256;
// Reply bytes one client may leave unread (beyond what the socket itself holds) before it is dropped.
constexpr std::size_t kOutboxLimit = 8u << 20;
// What a queued reply costs beyond its bytes, so that many small ones count too.
constexpr std::size_t kFrameOverhead = 64;

std::jthread startDefaultThread(std::function<void()> body) {
  return std::jthread(std::move(body));
}

// One client process's opened file: its socket, the thread that reads its requests and carries
// them into the driver, and the outbox of replies the socket did not take at once.
class Connection {
public:
  Connection(int fd, std::function<void()> wake) : fd_(fd), wake_(std::move(wake)) {}
  ~Connection() {
    if (reader.joinable() && reader.get_id() == std::this_thread::get_id()) reader.detach();
    if (reader.joinable()) reader.join();
    closeSocket();
  }

  // Never blocks: what the socket does not take now waits in the outbox, and a client that lets
  // the outbox overflow is dropped.
  void send(link::Kind kind, std::uint64_t id, std::uint32_t status, const std::vector<std::uint8_t>& data) {
    link::Header h{static_cast<std::uint32_t>(kind), static_cast<std::uint32_t>(data.size()), id, status, 0};
    const std::size_t total = sizeof h + data.size();
    std::lock_guard lock(mutex_);
    if (dropped_) return;
    std::size_t sent = 0;
    if (outbox_.empty()) {
      iovec iov[2] = {{&h, sizeof h}, {const_cast<std::uint8_t*>(data.data()), data.size()}};
      msghdr m{};
      m.msg_iov = iov;
      m.msg_iovlen = data.empty() ? 1 : 2;
      ssize_t n;
      do n = ::sendmsg(fd_, &m, MSG_DONTWAIT | MSG_NOSIGNAL);
      while (n < 0 && errno == EINTR);
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return dropLocked();
      sent = n < 0 ? 0 : static_cast<std::size_t>(n);
      if (sent == total) return;
    }
    std::vector<std::uint8_t> rest(total - sent);
    const auto* header = reinterpret_cast<const std::uint8_t*>(&h);
    std::size_t at = 0;
    for (std::size_t i = sent; i < sizeof h; ++i) rest[at++] = header[i];
    const std::size_t fromData = sent > sizeof h ? sent - sizeof h : 0;
    if (data.size() > fromData) std::memcpy(rest.data() + at, data.data() + fromData, data.size() - fromData);
    queued_ += rest.size() + kFrameOverhead;
    outbox_.push_back(std::move(rest));
    if (queued_ > kOutboxLimit) return dropLocked();
    if (outbox_.size() == 1) wake_(); // the server's loop starts watching the socket
  }

  // Writes what the socket takes now (the server's loop, when the socket has room).
  void flush() {
    std::lock_guard lock(mutex_);
    while (!dropped_ && !outbox_.empty()) {
      auto& front = outbox_.front();
      ssize_t n = ::send(fd_, front.data() + offset_, front.size() - offset_, MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      if (n <= 0) return dropLocked();
      offset_ += static_cast<std::size_t>(n);
      if (offset_ == front.size()) {
        queued_ -= front.size() + kFrameOverhead;
        outbox_.pop_front();
        offset_ = 0;
      }
    }
  }

  // The socket to watch for room, or -1 when nothing waits to be written.
  int outputFd() {
    std::lock_guard lock(mutex_);
    return dropped_ || outbox_.empty() ? -1 : fd_;
  }

  // The reader has ended and nothing is left to write: the socket may be closed.
  bool finished() {
    std::lock_guard lock(mutex_);
    return readerEnded_ && (dropped_ || outbox_.empty());
  }
  void readerEnded() {
    {
      std::lock_guard lock(mutex_);
      readerEnded_ = true;
    }
    wake_();
  }

  // Stops everything: the reader's receive ends, replies are discarded.
  void drop() {
    std::lock_guard lock(mutex_);
    dropLocked();
  }
  void closeSocket() {
    std::lock_guard lock(mutex_);
    dropped_ = true;
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  // Takes one in-flight slot before a request is read; false once the connection is dropped.
  bool reserve() {
    std::unique_lock lock(mutex_);
    room_.wait(lock, [&] { return inFlight_ < kMaxInFlight || dropped_; });
    if (dropped_) return false;
    ++inFlight_;
    return true;
  }
  void release() {
    std::lock_guard lock(mutex_);
    --inFlight_;
    room_.notify_all();
  }

  int fd() const { return fd_; } // only while the socket is open (the reader, the server's loop)

  std::jthread reader;

private:
  void dropLocked() {
    if (dropped_) return;
    if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
    dropped_ = true;
    outbox_.clear();
    queued_ = 0;
    room_.notify_all();
    wake_();
  }

  int fd_;
  const std::function<void()> wake_;
  std::mutex mutex_;
  std::condition_variable room_;
  std::deque<std::vector<std::uint8_t>> outbox_;
  std::size_t offset_ = 0; // bytes of the outbox's first frame already written
  std::size_t queued_ = 0;
  std::uint32_t inFlight_ = 0;
  bool dropped_ = false;
  bool readerEnded_ = false;
};

class ServedDeviceImpl final : public ServedDevice {
public:
  ServedDeviceImpl(std::shared_ptr<DeviceCore> core, ThreadStarter startThread)
      : core_(std::move(core)), startThread_(startThread ? std::move(startThread) : startDefaultThread) {}
  ~ServedDeviceImpl() override { stop(); }

  const std::string& name() const override { return core_->name(); }
  std::size_t openFiles() const override { return core_->openFiles(); }

  std::uint32_t listen() {
    auto path = link::socketPath(core_->name());
    auto lock = link::lockPath(core_->name());
    if (path.empty()) return kErrorAccessDenied;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.native().size() >= sizeof addr.sun_path) return kErrorFilenameTooLong;
    std::strcpy(addr.sun_path, path.c_str());

    // The lock file says who owns the name across processes; a socket left by a crashed server
    // is taken over, a live one is not.
    lockFd_ = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lockFd_ < 0) return kErrorAccessDenied;
    if (::flock(lockFd_, LOCK_EX | LOCK_NB) != 0) return kErrorAlreadyExists;
    ::unlink(path.c_str());

    listenFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0) return kErrorNoSystemResources;
    mode_t old = ::umask(0177);
    int rc = ::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::umask(old);
    if (rc != 0 || ::listen(listenFd_, 16) != 0) return kErrorAccessDenied;
    socketPath_ = path;
    if (::pipe2(wakePipe_, O_CLOEXEC | O_NONBLOCK) != 0) return kErrorNoSystemResources;
    try {
      loop_ = std::jthread([this] { serveLoop(); });
    } catch (const std::system_error&) {
      return kErrorNoSystemResources;
    }
    return kErrorSuccess;
  }

  void stop() override {
    if (stopped_.exchange(true)) return;
    unregisterCore(*core_);
    if (loop_.joinable()) {
      stopping_ = true;
      wake();
      loop_.join();
    }
    if (!socketPath_.empty()) ::unlink(socketPath_.c_str());
    // Fails what is pending; the replies go to the outboxes without waiting for any client.
    core_->stop();
    std::list<std::shared_ptr<Connection>> conns;
    {
      std::lock_guard lock(mutex_);
      conns.swap(connections_);
    }
    // What a client has not read by now it never will: a reader blocked on its socket or on its
    // in-flight bound is let go, whatever the client does.
    for (auto& c : conns) c->drop();
    for (auto& c : conns)
      if (c->reader.joinable() && c->reader.get_id() != std::this_thread::get_id()) c->reader.join();
    for (auto& c : conns) c->closeSocket();
    conns.clear();
    for (int fd : {listenFd_, wakePipe_[0], wakePipe_[1], lockFd_})
      if (fd >= 0) ::close(fd);
    listenFd_ = wakePipe_[0] = wakePipe_[1] = lockFd_ = -1;
  }

private:
  void wake() {
    char c = 1;
    [[maybe_unused]] auto n = ::write(wakePipe_[1], &c, 1); // a full pipe is a wake-up already pending
  }

  // The server's own thread: accepts clients, writes the outboxes that wait for room, and closes
  // the connections that have ended.
  void serveLoop() {
    base::AcceptBackoff backoff;
    std::vector<pollfd> fds;
    std::vector<std::shared_ptr<Connection>> writers;
    while (!stopping_) {
      if (reap()) backoff.descriptorFreed();
      const bool listening = backoff.listening();
      fds.assign({{wakePipe_[0], POLLIN, 0}});
      if (listening) fds.push_back({listenFd_, POLLIN, 0});
      writers.clear();
      {
        std::lock_guard lock(mutex_);
        for (auto& c : connections_) {
          int fd = c->outputFd();
          if (fd < 0) continue;
          writers.push_back(c);
          fds.push_back({fd, POLLOUT, 0});
        }
      }
      if (::poll(fds.data(), fds.size(), backoff.pollTimeoutMs()) < 0) continue; // EINTR, or no memory: again
      if (fds[0].revents) {
        char buffer[64];
        while (::read(wakePipe_[0], buffer, sizeof buffer) > 0) {}
      }
      std::size_t i = 1;
      if (listening && fds[i++].revents) acceptOne(backoff);
      for (auto& w : writers)
        if (fds[i++].revents) w->flush();
    }
  }

  // Joins and closes the connections that have ended; true when a descriptor was freed.
  bool reap() {
    std::list<std::shared_ptr<Connection>> ended;
    {
      std::lock_guard lock(mutex_);
      for (auto it = connections_.begin(); it != connections_.end();) {
        auto next = std::next(it);
        if ((*it)->finished()) ended.splice(ended.end(), connections_, it);
        it = next;
      }
    }
    for (auto& c : ended) {
      if (c->reader.joinable()) c->reader.join();
      c->closeSocket();
    }
    return !ended.empty();
  }

  void acceptOne(base::AcceptBackoff& backoff) {
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      backoff.failed(errno);
      return;
    }
    backoff.succeeded();
    if (!link::peerIsSameUser(fd)) {
      ::close(fd); // another user's process: refused before it can say anything
      return;
    }
    auto conn = std::make_shared<Connection>(fd, [this] { wake(); });
    try {
      conn->reader = startThread_([this, conn = std::weak_ptr<Connection>(conn)] {
        if (auto c = conn.lock()) serve(c);
      });
    } catch (...) {
      // No thread for this client: its open is refused, the others go on being served.
      conn->send(link::Kind::OpenReply, 0, kStatusInsufficientResources, {});
      return;
    }
    std::lock_guard lock(mutex_);
    connections_.push_back(std::move(conn));
  }

  void serve(const std::shared_ptr<Connection>& connPtr) {
    Connection& conn = *connPtr;
    link::Header h{};
    std::vector<std::uint8_t> payload;
    FileId file = 0;
    bool opened = false;
    if (link::receiveMessage(conn.fd(), h, payload) && h.kind == static_cast<std::uint32_t>(link::Kind::Open)) {
      NtStatus status = core_->openFile(&file);
      opened = status == kStatusSuccess;
      conn.send(link::Kind::OpenReply, h.id, status, {});
    }
    while (opened && conn.reserve()) {
      if (!link::receiveMessage(conn.fd(), h, payload) || h.kind != static_cast<std::uint32_t>(link::Kind::Request) ||
          h.outputSize > link::kMaxPayload) {
        conn.release();
        break;
      }
      // Handed to the driver on this thread: no thread switch between the socket and the driver.
      auto id = h.id;
      core_->submit(file, h.codeOrStatus, std::move(payload), h.outputSize,
                    [connPtr, id](NtStatus status, std::vector<std::uint8_t> out) {
                      connPtr->send(link::Kind::Reply, id, status, out);
                      connPtr->release();
                    });
      payload = {};
    }
    // End of stream: the client closed its handle, died or was dropped. Its requests are cancelled
    // and answered, then its file object is cleaned up and closed.
    if (opened) core_->closeFile(file);
    conn.readerEnded();
  }

  std::shared_ptr<DeviceCore> core_;
  const ThreadStarter startThread_;
  std::atomic<bool> stopped_{false};
  std::atomic<bool> stopping_{false};
  int listenFd_ = -1;
  int lockFd_ = -1;
  int wakePipe_[2] = {-1, -1};
  std::filesystem::path socketPath_;
  std::jthread loop_;
  std::mutex mutex_;
  std::list<std::shared_ptr<Connection>> connections_;
};

} // namespace

std::unique_ptr<ServedDevice> serveDevice(std::string_view name, std::shared_ptr<DeviceHandler> handler,
                                          const ServeOptions& options, std::uint32_t* win32Error) {
  auto setError = [&](std::uint32_t e) {
    if (win32Error) *win32Error = e;
  };
  std::string canonical = canonicalDeviceName(name);
  if (canonical.empty() || !handler) {
    setError(kErrorInvalidName);
    return nullptr;
  }
  auto core = std::make_shared<DeviceCore>(canonical, std::move(handler), options.closeDrainMs);
  auto served = std::make_unique<ServedDeviceImpl>(core, options.startThread);
  if (options.socket) {
    if (auto e = served->listen(); e != kErrorSuccess) {
      setError(e);
      served->stop();
      return nullptr;
    }
  }
  if (!registerCore(core)) {
    setError(kErrorAlreadyExists);
    served->stop();
    return nullptr;
  }
  setError(kErrorSuccess);
  return served;
}


} // namespace quenbar::device
