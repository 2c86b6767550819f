// Opening "\\.\NAME" and the two client transports: straight into a device served in this
// process, or over the device's socket to the process that serves it.
#include "platform/device/device_file.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "platform/device/device_core.h"
#include "platform/device/socket_link.h"

namespace quenbar::device {

class FileChannel {
public:
  virtual ~FileChannel() = default;
  // Completes the request with its status and output; `reply` is called exactly once.
  virtual void submit(std::uint32_t code, std::vector<std::uint8_t> input, std::uint32_t outSize, ReplyFn reply) = 0;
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
    if (h.codeOrStatus == kStatusSuccess) reader_ = std::jthread([this] { readLoop(); });
    return h.codeOrStatus;
  }

  void submit(std::uint32_t code, std::vector<std::uint8_t> input, std::uint32_t outSize, ReplyFn reply) override {
    std::unique_lock lock(mutex_);
    if (gone_ || closed_) {
      lock.unlock();
      reply(gone_ ? kStatusDeviceNotConnected : kStatusCancelled, {});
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
    if (!sent) ::shutdown(fd_, SHUT_RDWR); // the reader fails every waiter, this one included
  }

  void close() override {
    if (closed_.exchange(true)) return;
    // The server cancels this file's requests, answers them, cleans up, then ends the stream.
    ::shutdown(fd_, SHUT_WR);
    if (!reader_.joinable()) return;
    {
      std::unique_lock lock(mutex_);
      if (!readerDone_.wait_for(lock, std::chrono::seconds(10), [&] { return readerEnded_; })) {
        lock.unlock();
        ::shutdown(fd_, SHUT_RDWR); // a server that does not answer must not hold us
      }
    }
    if (reader_.joinable()) reader_.join();
  }

private:
  void readLoop() {
    link::Header h{};
    std::vector<std::uint8_t> payload;
    while (link::receiveMessage(fd_, h, payload)) {
      if (h.kind != static_cast<std::uint32_t>(link::Kind::Reply)) break;
      ReplyFn reply;
      {
        std::lock_guard lock(mutex_);
        auto it = waiting_.find(h.id);
        if (it == waiting_.end()) continue;
        reply = std::move(it->second);
        waiting_.erase(it);
      }
      reply(h.codeOrStatus, std::move(payload));
      payload = {};
    }
    std::map<std::uint64_t, ReplyFn> left;
    bool closing;
    {
      std::lock_guard lock(mutex_);
      gone_ = true;
      left.swap(waiting_);
      closing = closed_;
    }
    // Ended by our close: the server answered what it could; anything else means it vanished.
    for (auto& [id, reply] : left) reply(closing ? kStatusCancelled : kStatusDeviceNotConnected, {});
    std::lock_guard lock(mutex_);
    readerEnded_ = true;
    readerDone_.notify_all();
  }

  int fd_;
  std::mutex mutex_;
  std::mutex writeMutex_;
  std::condition_variable readerDone_;
  bool readerEnded_ = false;
  bool gone_ = false;
  std::uint64_t nextId_ = 1;
  std::map<std::uint64_t, ReplyFn> waiting_;
  std::jthread reader_;
};

std::shared_ptr<FileChannel> openSocket(const std::string& name, std::uint32_t* error) {
  auto path = link::socketPath(name);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.empty() || path.native().size() >= sizeof addr.sun_path) {
    *error = kErrorFileNotFound;
    return nullptr;
  }
  std::strcpy(addr.sun_path, path.c_str());
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *error = kErrorNoSystemResources;
    return nullptr;
  }
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    *error = (errno == EACCES || errno == EPERM) ? kErrorAccessDenied : kErrorFileNotFound;
    ::close(fd);
    return nullptr;
  }
  // Only a server of our own user may stand behind the name.
  if (!link::peerIsSameUser(fd)) {
    ::close(fd);
    *error = kErrorAccessDenied;
    return nullptr;
  }
  auto channel = std::make_shared<SocketChannel>(fd);
  NtStatus status = channel->handshake();
  if (status != kStatusSuccess) {
    *error = win32ErrorFromNtStatus(status);
    // The server closes its side when it refuses; a server that dies here is "not found".
    if (status == kStatusDeviceNotConnected) *error = kErrorFileNotFound;
    return nullptr;
  }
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
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  NtStatus status = kStatusSuccess;
  std::vector<std::uint8_t> output;
  channel_->submit(code, std::move(input), outSize, [&](NtStatus s, std::vector<std::uint8_t> o) {
    std::lock_guard lock(m);
    status = s;
    output = std::move(o);
    done = true;
    cv.notify_one();
  });
  std::unique_lock lock(m);
  cv.wait(lock, [&] { return done; });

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
