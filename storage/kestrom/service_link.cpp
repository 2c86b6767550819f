// The client side of the storage service's socket: one SOCK_SEQPACKET connection per exchange.
#include "storage/kestrom/service_link.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "platform/base/state_root.h"
#include "proto/storage_service.h"

namespace quenbar::kestrom {
namespace fs = std::filesystem;

namespace {

class Fd {
public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

private:
  int fd_;
};

bool peerIsThisUser(int fd) {
  ucred cred{};
  socklen_t len = sizeof(cred);
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && len == sizeof(cred) && cred.uid == ::geteuid();
}

class SocketServiceLink final : public ServiceLink {
public:
  explicit SocketServiceLink(ServiceLinkOptions options) : options_(std::move(options)) {
    if (options_.socket.empty()) options_.socket = defaultServiceSocket();
  }

  std::optional<std::vector<std::uint8_t>> exchange(std::uint32_t code, std::span<const std::uint8_t> request,
                                                    std::uint32_t replySize) override {
    if (replySize < 4 || replySize > proto::kServiceMaxMessage ||
        request.size() > proto::kServiceMaxMessage - sizeof(proto::ServiceRequest))
      return std::nullopt;
    Fd fd(connectService());
    if (fd.get() < 0) return std::nullopt;

    proto::ServiceRequest header{code, replySize, static_cast<std::uint32_t>(request.size())};
    std::vector<std::uint8_t> message(sizeof(header) + request.size());
    std::memcpy(message.data(), &header, sizeof(header));
    if (!request.empty()) std::memcpy(message.data() + sizeof(header), request.data(), request.size());
    if (::send(fd.get(), message.data(), message.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(message.size()))
      return std::nullopt;

    pollfd p{fd.get(), POLLIN, 0};
    int rc;
    do {
      rc = ::poll(&p, 1, static_cast<int>(options_.replyTimeout.count()));
    } while (rc < 0 && errno == EINTR);
    if (rc <= 0) return std::nullopt;
    std::vector<std::uint8_t> reply(replySize);
    // MSG_TRUNC reports the message's real length, so an oversized reply is caught, not cut.
    ssize_t n = ::recv(fd.get(), reply.data(), reply.size(), MSG_TRUNC);
    if (n < 4 || static_cast<std::size_t>(n) > reply.size()) return std::nullopt;
    reply.resize(static_cast<std::size_t>(n));
    return reply;
  }

  bool control(std::uint32_t code) override { return exchange(code, {}, 4).has_value(); }

  // Every exchange connects afresh, so there are no handles to reopen: a service that has been
  // restarted is simply found at the next exchange.
  void reopen() override {}

private:
  int connectService() {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string path = options_.socket.string();
    if (path.size() >= sizeof(addr.sun_path)) return -1;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    const auto deadline = std::chrono::steady_clock::now() + options_.connectTimeout;
    for (;;) {
      int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
      if (fd < 0) return -1;
      if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0) {
        // The service is trusted with the recorder's settings only when it runs as this user.
        if (peerIsThisUser(fd)) return fd;
        ::close(fd);
        return -1;
      }
      const int err = errno;
      ::close(fd);
      // A full backlog clears as the service works; a missing socket does not.
      if (err != EAGAIN || std::chrono::steady_clock::now() >= deadline) return -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  ServiceLinkOptions options_;
};

} // namespace

fs::path defaultServiceSocket() {
  fs::path run = base::runtimeDir();
  if (run.empty()) return {};
  return run / proto::kServiceFolder / proto::kServiceSocketName;
}

std::unique_ptr<ServiceLink> makeServiceLink(ServiceLinkOptions options) {
  return std::make_unique<SocketServiceLink>(std::move(options));
}

} // namespace quenbar::kestrom
