// The client side of the storage service's socket: one SOCK_SEQPACKET connection, checked once and
// kept for the exchanges that follow.
#include "storage/kestrom/service_link.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/base/state_root.h"
#include "proto/storage_service.h"

namespace quenbar::kestrom {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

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
  ~SocketServiceLink() override { hangUp(); }

  std::optional<std::vector<std::uint8_t>> exchange(std::uint32_t code, std::span<const std::uint8_t> request,
                                                    std::uint32_t replySize) override {
    std::optional<std::vector<std::uint8_t>> message = requestMessage(code, request, replySize);
    if (!message) return std::nullopt;
    std::lock_guard lock(mutex_);
    if (!sendOnConnection(*message)) return std::nullopt;
    return receiveOrHangUp(replySize);
  }

  PairReply exchangePair(std::uint32_t firstCode, std::span<const std::uint8_t> firstRequest,
                         std::uint32_t firstReplySize, std::uint32_t secondCode,
                         std::span<const std::uint8_t> secondRequest, std::uint32_t secondReplySize) override {
    PairReply pair;
    std::optional<std::vector<std::uint8_t>> first = requestMessage(firstCode, firstRequest, firstReplySize);
    std::optional<std::vector<std::uint8_t>> second = requestMessage(secondCode, secondRequest, secondReplySize);
    if (!first || !second) return pair;
    std::lock_guard lock(mutex_);
    if (!sendOnConnection(*first)) return pair;
    pair.secondSent = ::send(fd_, second->data(), second->size(), MSG_NOSIGNAL) == static_cast<ssize_t>(second->size());
    pair.first = receiveOrHangUp(firstReplySize);
    if (!pair.first) return pair;
    if (!pair.secondSent) {
      // The first went alone; the connection cannot carry more.
      hangUp();
      return pair;
    }
    pair.second = receiveOrHangUp(secondReplySize);
    return pair;
  }

  // Sent without a reply wanted: the service handles a connection's messages in order, so the
  // next exchange finds the control done.
  bool control(std::uint32_t code) override {
    const proto::ServiceRequest header{code, 0, 0};
    std::lock_guard lock(mutex_);
    for (int attempt = 0; attempt < 2; ++attempt) {
      const bool kept = keptConnection();
      if (!kept) {
        fd_ = connectService();
        if (fd_ < 0) return false;
      }
      if (::send(fd_, &header, sizeof header, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof header)) {
        lastUse_ = std::chrono::steady_clock::now();
        return true;
      }
      const int err = errno;
      hangUp();
      if (!kept || !closedByService(err)) return false;
    }
    return false;
  }

  // The next exchange connects afresh (to a service that may have been restarted).
  void reopen() override {
    std::lock_guard lock(mutex_);
    hangUp();
  }

private:
  // The request as sent: header, then the request bytes; nullopt for sizes the service refuses.
  static std::optional<std::vector<std::uint8_t>>
  requestMessage(std::uint32_t code, std::span<const std::uint8_t> request, std::uint32_t replySize) {
    if (replySize < 4 || replySize > proto::kServiceMaxMessage ||
        request.size() > proto::kServiceMaxMessage - sizeof(proto::ServiceRequest))
      return std::nullopt;
    proto::ServiceRequest header{code, replySize, static_cast<std::uint32_t>(request.size())};
    std::vector<std::uint8_t> message(sizeof(header) + request.size());
    std::memcpy(message.data(), &header, sizeof(header));
    if (!request.empty()) std::memcpy(message.data() + sizeof(header), request.data(), request.size());
    return message;
  }

  // Sends on the kept connection or a new one (under mutex_); false when nothing was sent.
  bool sendOnConnection(const std::vector<std::uint8_t>& message) {
    for (int attempt = 0; attempt < 2; ++attempt) {
      const bool kept = keptConnection();
      if (!kept) {
        fd_ = connectService();
        if (fd_ < 0) return false;
      }
      if (::send(fd_, message.data(), message.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(message.size()))
        return true;
      const int err = errno;
      hangUp();
      // The service closed the kept connection just now: nothing reached it, so the request
      // goes once more on a connection of its own.
      if (!kept || !closedByService(err)) return false;
    }
    return false;
  }

  std::optional<std::vector<std::uint8_t>> receiveOrHangUp(std::uint32_t replySize) {
    std::optional<std::vector<std::uint8_t>> reply = receive(replySize);
    if (!reply) {
      // A late reply must never be read as the answer to the next request.
      hangUp();
      return std::nullopt;
    }
    lastUse_ = std::chrono::steady_clock::now();
    return reply;
  }

  // Whether the connection of an earlier exchange may carry this one: idle for so short a time
  // that the service's time-out cannot be closing it now. One the service closed otherwise (a
  // restart) refuses the send, and the request goes on a new connection.
  bool keptConnection() {
    if (fd_ < 0) return false;
    if (std::chrono::steady_clock::now() - lastUse_ < proto::kServiceConnectionTimeout / 2) return true;
    hangUp();
    return false;
  }

  static bool closedByService(int err) { return err == EPIPE || err == ECONNRESET || err == ENOTCONN; }

  // The reply, waited for up to the reply time-out (the socket's receive time-out).
  std::optional<std::vector<std::uint8_t>> receive(std::uint32_t replySize) {
    std::vector<std::uint8_t> reply(replySize);
    ssize_t n;
    do {
      // MSG_TRUNC reports the message's real length, so an oversized reply is caught, not cut.
      n = ::recv(fd_, reply.data(), reply.size(), MSG_TRUNC);
    } while (n < 0 && errno == EINTR);
    if (n < 4 || static_cast<std::size_t>(n) > reply.size()) return std::nullopt;
    reply.resize(static_cast<std::size_t>(n));
    return reply;
  }

  void hangUp() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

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
        // (A zero time-out would mean none at all.)
        const auto wait = std::max(std::chrono::duration_cast<std::chrono::microseconds>(options_.replyTimeout), 1us);
        const timeval timeout{static_cast<time_t>(wait.count() / 1000000),
                              static_cast<suseconds_t>(wait.count() % 1000000)};
        if (peerIsThisUser(fd) && ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) == 0) return fd;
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
  std::mutex mutex_; // one exchange at a time on the kept connection
  int fd_ = -1;
  std::chrono::steady_clock::time_point lastUse_;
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
