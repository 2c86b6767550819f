// Serving a device object: the in-process name, the socket listener, one reader per connected
// client and a pool of threads that carry requests into the driver (its ioControl may block).
#include "platform/device/device_server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <deque>
#include <list>
#include <thread>

#include "platform/device/device_core.h"
#include "platform/device/socket_link.h"

namespace quenbar::device {

std::string canonicalDeviceName(std::string_view name) {
  if (name.starts_with("\\\\.\\")) name.remove_prefix(4);
  if (name.empty() || name.size() > 64) return {};
  std::string out;
  for (char c : name) {
    auto u = static_cast<unsigned char>(c);
    if (!std::isalnum(u) && c != '_' && c != '-') return {};
    out.push_back(static_cast<char>(std::toupper(u)));
  }
  return out;
}

namespace {

// Threads that run requests; grows while every thread is busy, up to a bound, then queues.
class WorkerPool {
public:
  ~WorkerPool() { stop(); }
  void post(std::function<void()> job) {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
    if (idle_ == 0 && threads_.size() < kMaxThreads) {
      threads_.emplace_back([this](std::stop_token st) { run(st); });
    } else {
      wake_.notify_one();
    }
  }
  void stop() {
    std::vector<std::jthread> threads;
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      threads.swap(threads_);
      wake_.notify_all();
    }
    threads.clear(); // joins; queued jobs are run before the workers leave
  }

private:
  static constexpr std::size_t kMaxThreads = 64;
  void run(std::stop_token) {
    std::unique_lock lock(mutex_);
    for (;;) {
      if (jobs_.empty()) {
        if (stopping_) return;
        ++idle_;
        wake_.wait(lock, [&] { return !jobs_.empty() || stopping_; });
        --idle_;
        continue;
      }
      auto job = std::move(jobs_.front());
      jobs_.pop_front();
      lock.unlock();
      job();
      lock.lock();
    }
  }
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  std::vector<std::jthread> threads_;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

// One client process's opened file.
struct Connection {
  int fd = -1;
  std::mutex writeMutex;
  std::atomic<bool> done{false};
  std::jthread reader;
  ~Connection() {
    if (reader.joinable() && reader.get_id() == std::this_thread::get_id()) reader.detach();
    if (reader.joinable()) reader.join();
    if (fd >= 0) ::close(fd);
  }
  void send(link::Kind kind, std::uint64_t id, std::uint32_t status, const std::vector<std::uint8_t>& data) {
    std::lock_guard lock(writeMutex);
    link::sendMessage(fd, kind, id, status, 0, data.data(), static_cast<std::uint32_t>(data.size()));
  }
};

class ServedDeviceImpl final : public ServedDevice {
public:
  explicit ServedDeviceImpl(std::shared_ptr<DeviceCore> core) : core_(std::move(core)) {}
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
    if (::pipe2(wakePipe_, O_CLOEXEC) != 0) return kErrorNoSystemResources;
    acceptor_ = std::jthread([this] { acceptLoop(); });
    return kErrorSuccess;
  }

  void stop() override {
    if (stopped_.exchange(true)) return;
    unregisterCore(*core_);
    if (acceptor_.joinable()) {
      char c = 1;
      [[maybe_unused]] auto n = ::write(wakePipe_[1], &c, 1);
      acceptor_.join();
    }
    if (!socketPath_.empty()) ::unlink(socketPath_.c_str());
    core_->stop();
    std::list<std::shared_ptr<Connection>> conns;
    {
      std::lock_guard lock(mutex_);
      conns.swap(connections_);
    }
    for (auto& c : conns) ::shutdown(c->fd, SHUT_RDWR);
    // A reader holds its own reference while it serves, so dropping ours would not wait for it:
    // join each one, or it would go on using this object after it is gone.
    for (auto& c : conns)
      if (c->reader.joinable() && c->reader.get_id() != std::this_thread::get_id()) c->reader.join();
    conns.clear();
    pool_.stop();
    for (int fd : {listenFd_, wakePipe_[0], wakePipe_[1], lockFd_})
      if (fd >= 0) ::close(fd);
    listenFd_ = wakePipe_[0] = wakePipe_[1] = lockFd_ = -1;
  }

private:
  void acceptLoop() {
    for (;;) {
      pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakePipe_[0], POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents) return;
      if (!(fds[0].revents & POLLIN)) continue;
      int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      if (!link::peerIsSameUser(fd)) {
        ::close(fd); // another user's process: refused before it can say anything
        continue;
      }
      auto conn = std::make_shared<Connection>();
      conn->fd = fd;
      std::lock_guard lock(mutex_);
      reapLocked();
      connections_.push_back(conn);
      std::weak_ptr<Connection> weakConn = conn;
      conn->reader = std::jthread([this, weakConn] {
        if (auto c = weakConn.lock()) serve(c);
      });
    }
  }

  void reapLocked() {
    connections_.remove_if([](const std::shared_ptr<Connection>& c) { return c->done.load(); });
  }

  void serve(const std::shared_ptr<Connection>& connPtr) {
    Connection& conn = *connPtr;
    link::Header h{};
    std::vector<std::uint8_t> payload;
    FileId file = 0;
    bool opened = false;
    if (link::receiveMessage(conn.fd, h, payload) && h.kind == static_cast<std::uint32_t>(link::Kind::Open)) {
      NtStatus status = core_->openFile(&file);
      opened = status == kStatusSuccess;
      conn.send(link::Kind::OpenReply, h.id, status, {});
    }
    while (opened && link::receiveMessage(conn.fd, h, payload)) {
      if (h.kind != static_cast<std::uint32_t>(link::Kind::Request) || h.outputSize > link::kMaxPayload) break;
      auto id = h.id;
      auto code = h.codeOrStatus;
      auto outSize = h.outputSize;
      pool_.post([this, connPtr, file, id, code, outSize, input = std::move(payload)]() mutable {
        core_->submit(file, code, std::move(input), outSize,
                      [connPtr, id](NtStatus status, std::vector<std::uint8_t> out) {
                        connPtr->send(link::Kind::Reply, id, status, out);
                      });
      });
      payload = {};
    }
    // End of stream: the client closed its handle or died. Its requests are cancelled and
    // answered, then its file object is cleaned up and closed.
    if (opened) core_->closeFile(file);
    ::shutdown(conn.fd, SHUT_RDWR);
    conn.done = true;
  }

  std::shared_ptr<DeviceCore> core_;
  std::atomic<bool> stopped_{false};
  int listenFd_ = -1;
  int lockFd_ = -1;
  int wakePipe_[2] = {-1, -1};
  std::filesystem::path socketPath_;
  std::jthread acceptor_;
  std::mutex mutex_;
  std::list<std::shared_ptr<Connection>> connections_;
  WorkerPool pool_;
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
  auto served = std::make_unique<ServedDeviceImpl>(core);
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
