// Opening "\\.\NAME" and the two client transports: straight into a device served in this
// process, or over the device's socket to the process that serves it.
#include "platform/device/device_file.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/device/device_core.h"
#include "platform/device/server_watch.h"
#include "platform/device/socket_link.h"

namespace quenbar::device {

// One request's end as the caller waits for it.
struct RequestOutcome {
  void set(NtStatus s, std::vector<std::uint8_t> o) {
    {
      std::lock_guard lock(mutex);
      status = s;
      output = std::move(o);
      done = true;
    }
    changed.notify_all();
  }
  bool isDone() {
    std::lock_guard lock(mutex);
    return done;
  }
  void wait() {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return done; });
  }

  std::mutex mutex;
  std::condition_variable changed;
  bool done = false;
  NtStatus status = kStatusSuccess;
  std::vector<std::uint8_t> output;
};

class FileChannel {
public:
  virtual ~FileChannel() = default;
  // Completes the request with its status and output; `reply` is called exactly once.
  virtual void submit(std::uint32_t code, std::vector<std::uint8_t> input, std::uint32_t outSize, ReplyFn reply) = 0;
  // Returns once the outcome of a request submitted by this thread is set.
  virtual void await(RequestOutcome& outcome) { outcome.wait(); }
  virtual void close() = 0;
  bool closed() const { return closed_.load(); }

protected:
  std::atomic<bool> closed_{false};
};

namespace {

class LocalChannel final : public FileChannel {
public:
  LocalChannel(std::shared_ptr<DeviceCore> core, FileId file) : core_(std::move(core)), file_(file) {}
  ~LocalChannel() override { close(); }
  void submit(std::uint32_t code, std::vector<std::uint8_t> input, std::uint32_t outSize, ReplyFn reply) override {
    core_->submit(file_, code, std::move(input), outSize, std::move(reply));
  }
  void close() override {
    if (!closed_.exchange(true)) core_->closeFile(file_);
  }

private:
  std::shared_ptr<DeviceCore> core_;
  FileId file_;
};

// The socket has no reader of its own: a thread waiting for its reply reads the socket itself
// while no other does, and hands each reply it reads to its waiter. The reply then reaches its
// caller with no switch of threads between the socket and the caller.
class SocketChannel final : public FileChannel {
public:
  explicit SocketChannel(int fd) : fd_(fd) {}
  ~SocketChannel() override {
    close();
    ::close(fd_);
  }

  // Sends the open and waits for the driver's answer to the create.
  NtStatus handshake() {
    // A server that refuses the open may answer and close before the open arrives: its answer is
    // read all the same.
    link::sendMessage(fd_, link::Kind::Open, 0, 0, 0, nullptr, 0);
    link::Header h{};
    std::vector<std::uint8_t> payload;
    if (!link::receiveMessage(fd_, h, payload) || h.kind != static_cast<std::uint32_t>(link::Kind::OpenReply))
      return kStatusDeviceNotConnected;
    opened_ = h.codeOrStatus == kStatusSuccess;
    return h.codeOrStatus;
  }

  void submit(std::uint32_t code, std::vector<std::uint8_t> input, std::uint32_t outSize, ReplyFn reply) override {
    std::unique_lock lock(mutex_);
    if (ended_ || closed_) {
      lock.unlock();
      reply(ended_ ? kStatusDeviceNotConnected : kStatusCancelled, {});
      return;
    }
    auto id = nextId_++;
    waiting_.emplace(id, std::move(reply));
    bool sent;
    {
      std::lock_guard w(writeMutex_);
      lock.unlock();
      sent = link::sendMessage(fd_, link::Kind::Request, id, code, outSize, input.data(),
                               static_cast<std::uint32_t>(input.size()));
    }
    if (!sent) ::shutdown(fd_, SHUT_RDWR); // the next read fails every waiter, this one included
  }

  void await(RequestOutcome& outcome) override {
    std::unique_lock lock(mutex_);
    for (;;) {
      if (outcome.isDone()) return;
      if (ended_) break; // every waiter has been answered
      if (!reading_) {
        readOneAsReader(lock, -1);
        continue;
      }
      turn_.wait(lock);
    }
    lock.unlock();
    outcome.wait();
  }

  void close() override {
    if (closed_.exchange(true)) return;
    // The server cancels this file's requests, answers them, cleans up, then ends the stream:
    // everything up to that end is read here, unless another waiter is reading it.
    ::shutdown(fd_, SHUT_WR);
    if (!opened_) return;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::unique_lock lock(mutex_);
    while (!ended_) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        ::shutdown(fd_, SHUT_RDWR); // a server that does not answer must not hold us
        left = std::chrono::milliseconds(0);
      }
      if (!reading_)
        readOneAsReader(lock, static_cast<int>(left.count()));
      else
        turn_.wait_for(lock, left.count() > 0 ? left : std::chrono::milliseconds(10));
    }
  }

private:
  // With mutex_ held and nobody reading: reads one message as the reader (waiting at most
  // `timeoutMs`, -1 without limit) and hands it on; at the end of the stream fails every waiter.
  void readOneAsReader(std::unique_lock<std::mutex>& lock, int timeoutMs) {
    reading_ = true;
    lock.unlock();
    link::Header h{};
    std::vector<std::uint8_t> payload;
    bool ok = true;
    if (timeoutMs >= 0) {
      pollfd p{fd_, POLLIN, 0};
      ok = ::poll(&p, 1, timeoutMs) == 1;
      if (!ok && timeoutMs > 0) {
        // Not yet: the caller decides whether to wait on.
        lock.lock();
        reading_ = false;
        turn_.notify_all();
        return;
      }
    }
    ok = ok && link::receiveMessage(fd_, h, payload) && h.kind == static_cast<std::uint32_t>(link::Kind::Reply);
    ReplyFn reply;
    if (ok) {
      std::lock_guard guard(mutex_);
      auto it = waiting_.find(h.id);
      if (it != waiting_.end()) {
        reply = std::move(it->second);
        waiting_.erase(it);
      }
    }
    if (reply) reply(h.codeOrStatus, std::move(payload));
    if (!ok) endStream();
    lock.lock();
    reading_ = false;
    turn_.notify_all();
  }

  void endStream() {
    std::map<std::uint64_t, ReplyFn> left;
    bool closing;
    {
      std::lock_guard lock(mutex_);
      ended_ = true;
      left.swap(waiting_);
      closing = closed_;
    }
    // Ended by our close: the server answered what it could; anything else means it vanished.
    for (auto& [id, reply] : left) reply(closing ? kStatusCancelled : kStatusDeviceNotConnected, {});
  }

  int fd_;
  std::mutex mutex_;
  std::mutex writeMutex_;
  std::condition_variable turn_; // the reading role was given up, or a reply was handed on
  bool opened_ = false;
  bool reading_ = false;
  bool ended_ = false;
  std::uint64_t nextId_ = 1;
  std::map<std::uint64_t, ReplyFn> waiting_;
};

std::shared_ptr<FileChannel> openSocket(const std::string& name, std::uint32_t* error) {
  int fd = link::connectToServer(name, 0, error);
  if (fd < 0) return nullptr;
  auto channel = std::make_shared<SocketChannel>(fd);
  NtStatus status = channel->handshake();
  if (status != kStatusSuccess) {
    *error = win32ErrorFromNtStatus(status);
    // The server closes its side when it refuses; a server that dies here is "not found".
    if (status == kStatusDeviceNotConnected) *error = kErrorFileNotFound;
    return nullptr;
  }
  watchHost(name); // so that this process learns when the host goes, whether it holds the device or not
  return channel;
}

} // namespace

DeviceFile::~DeviceFile() {
  close();
}
DeviceFile::DeviceFile(DeviceFile&&) noexcept = default;
DeviceFile& DeviceFile::operator=(DeviceFile&& other) noexcept {
  if (this != &other) {
    close();
    channel_ = std::move(other.channel_);
  }
  return *this;
}

bool DeviceFile::valid() const {
  return channel_ && !channel_->closed();
}

DeviceFile DeviceFile::open(std::string_view name, std::uint32_t* win32Error) {
  std::uint32_t error = kErrorSuccess;
  std::shared_ptr<FileChannel> channel;
  std::string canonical = canonicalDeviceName(name);
  if (!name.starts_with("\\\\.\\") || canonical.empty()) {
    error = kErrorInvalidName;
  } else if (auto core = findCore(canonical)) {
    FileId file = 0;
    NtStatus status = core->openFile(&file);
    if (status == kStatusSuccess)
      channel = std::make_shared<LocalChannel>(core, file);
    else
      error = status == kStatusDeviceNotConnected ? kErrorFileNotFound : win32ErrorFromNtStatus(status);
  } else {
    channel = openSocket(canonical, &error);
  }
  if (win32Error) *win32Error = error;
  return channel ? DeviceFile(std::move(channel)) : DeviceFile();
}

bool DeviceFile::ioControl(std::uint32_t code, const void* in, std::uint32_t inSize, void* out, std::uint32_t outSize,
                           std::uint32_t* bytesReturned, std::uint32_t* win32Error) {
  if (bytesReturned) *bytesReturned = 0;
  auto fail = [&](std::uint32_t e) {
    if (win32Error) *win32Error = e;
    return false;
  };
  if (!valid()) return fail(kErrorInvalidHandle);
  if ((inSize && !in) || (outSize && !out)) return fail(kErrorInvalidParameter);
  if (inSize > link::kMaxPayload || outSize > link::kMaxPayload) return fail(kErrorInvalidParameter);

  std::vector<std::uint8_t> input(static_cast<const std::uint8_t*>(in), static_cast<const std::uint8_t*>(in) + inSize);
  RequestOutcome outcome;
  channel_->submit(code, std::move(input), outSize,
                   [&outcome](NtStatus s, std::vector<std::uint8_t> o) { outcome.set(s, std::move(o)); });
  channel_->await(outcome);
  const NtStatus status = outcome.status;
  const std::vector<std::uint8_t>& output = outcome.output;

  if (!ntError(status)) {
    auto n = static_cast<std::uint32_t>(std::min<std::size_t>(output.size(), outSize));
    if (n) std::memcpy(out, output.data(), n);
    if (bytesReturned) *bytesReturned = n;
  }
  if (ntSuccess(status)) {
    if (win32Error) *win32Error = kErrorSuccess;
    return true;
  }
  return fail(win32ErrorFromNtStatus(status));
}

void DeviceFile::close() {
  if (channel_) channel_->close();
}

} // namespace quenbar::device
