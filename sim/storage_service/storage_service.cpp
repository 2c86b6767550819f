// The storage service simulator: socket handling, request checks and the pass-through of each
// service code to the recorder's vendor commands.
#include "sim/storage_service/storage_service.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "platform/base/little_endian.h"
#include "platform/base/state_root.h"
#include "platform/os/drives.h"
#include "proto/shared_names.h"
#include "proto/storage_recorder.h"
#include "proto/storage_service.h"
#include "sim/storage_recorder/drive_fixture.h"

namespace quenbar::sim {
namespace fs = std::filesystem;
using namespace proto;

namespace {

// The identification prefix that marks one of this program's recorders. The comparison uses sizeof
// minus one, so the terminator is not compared.
constexpr char kRecorderPrefix[] = "QUENBAR DVR";
// Connections open at once; more are hung up at once, so a flood cannot exhaust descriptors or
// threads.
constexpr std::size_t kMaxConnections = 128;

// Accepts a client only when SO_PEERCRED succeeds, returns a full credential and names this
// process's effective uid; any failure rejects it.
bool peerIsThisUser(int fd) {
  ucred cred{};
  socklen_t len = sizeof(cred);
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && len == sizeof(cred) && cred.uid == ::geteuid();
}

// Builds a zero-filled reply of at least 4 bytes (size 0 still gives 4) with the status
// little-endian in bytes 0-3.
std::vector<std::uint8_t> statusReply(std::uint32_t status, std::uint32_t size = 64) {
  std::vector<std::uint8_t> r(std::max<std::uint32_t>(size, 4));
  base::writeLe32(r.data(), status);
  return r;
}

// The drive letter of a select request: exactly "\\.\X:" with X from C to Z, then zeros.
std::optional<char> selectLetter(std::span<const std::uint8_t> request) {
  // Any other length is refused. With "\\\\.\\" being the four bytes backslash, backslash, dot,
  // backslash, a lower-case letter is folded, so "\\.\d:" gives 'D'. A and B are refused, and so
  // is any nonzero byte after the colon.
  if (request.size() != kSelectRequestSize) return std::nullopt;
  const char* text = reinterpret_cast<const char*>(request.data());
  if (std::memcmp(text, "\\\\.\\", 4) != 0 || text[5] != ':') return std::nullopt;
  char letter = text[4];
  if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
  if (letter < 'C' || letter > 'Z') return std::nullopt;
  for (std::size_t i = 6; i < request.size(); ++i) {
    if (request[i] != 0) return std::nullopt;
  }
  return letter;
}

// The output report that sends a recorder in HID mode back to storage mode (report id 0 first).
bool isStorageModeReport(const std::vector<std::uint8_t>& report) {
  // The size check guards the three indexes. The first byte is the report id 0, followed by the
  // mode command byte 0xE2 and mode 2.
  return report.size() >= 3 && report[0] == 0x00 && report[1] == 0xE2 && report[2] == 0x02;
}

} // namespace

// Gives an empty path when no runtime directory is known, which start() then refuses.
fs::path serviceSocketPath() {
  fs::path run = base::runtimeDir();
  if (run.empty()) return {};
  return run / kServiceFolder / kServiceSocketName;
}

struct StorageService::Connection {
  int fd;
  std::uint64_t id; // from 1; 0 is answer()'s
  std::atomic<bool> done{false};
  std::jthread thread;
};

StorageService::StorageService() = default;

// Stopping here joins the serving thread before members it uses are destroyed.
StorageService::~StorageService() {
  stop();
}

// Refuses a second start while listening, and also refuses when the parent folder cannot be made
// private or the path does not fit sun_path.
bool StorageService::start(const fs::path& socket, std::chrono::milliseconds connectionTimeout) {
  if (listenFd_ >= 0) return false;
  if (socket.empty() || base::ensurePrivateDir(socket.parent_path()).empty()) return false;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string path = socket.string();
  // sun_path must hold the path plus its NUL; a path exactly its size is refused.
  if (path.size() >= sizeof(addr.sun_path)) return false;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);

  // A socket file that answers belongs to a live service; one that does not is left over.
  int probe = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (probe < 0) return false;
  bool live = ::connect(probe, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
  ::close(probe);
  // A live service keeps its socket file. Only a stale one is unlinked, since bind would otherwise
  // fail with the address in use.
  if (live) return false;
  ::unlink(path.c_str());

  // The socket is non-blocking, so the accept loop in serve() ends with an error once the backlog
  // is empty instead of blocking.
  int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || ::listen(fd, 16) != 0) {
    ::close(fd);
    return false;
  }
  listenFd_ = fd;
  socket_ = socket;
  connectionTimeout_ = connectionTimeout;
  // The thread starts only after listenFd_, socket_ and the time-out are set, because serve() and
  // the connections read them.
  thread_ = std::jthread([this](std::stop_token stop) { serve(stop); });
  return true;
}

// The order matters. serve() is joined first, and it reaps every connection, so no thread can
// reach hidModes_ or the socket afterwards. A second call finds nothing to join and listenFd_
// already -1.
void StorageService::stop() {
  if (thread_.joinable()) {
    thread_.request_stop();
    thread_.join();
  }
  {
    // Its recorders in HID mode go with it (their nodes are removed).
    std::lock_guard lock(mutex_);
    hidModes_.clear();
  }
  if (listenFd_ >= 0) {
    ::close(listenFd_);
    listenFd_ = -1;
    ::unlink(socket_.c_str());
  }
}

void StorageService::serve(std::stop_token stop) {
  // A finished connection's thread is joined and its socket closed here, so no descriptor is
  // closed while another thread may still name it.
  auto reap = [this](bool all) {
    // Only the serve thread runs this, so connections_ is touched without the lock.
    for (auto it = connections_.begin(); it != connections_.end();) {
      Connection& c = **it;
      if (!all && !c.done) {
        ++it;
        continue;
      }
      ::shutdown(c.fd, SHUT_RDWR); // wakes a thread still waiting for its client
      c.thread.join();
      ::close(c.fd);
      it = connections_.erase(it);
    }
  };
  while (!stop.stop_requested()) {
    pollfd p{listenFd_, POLLIN, 0};
    // The 50 ms poll bounds how late a stop request, a finished connection or a HID mode change is
    // noticed when no client connects.
    const int ready = ::poll(&p, 1, 50);
    reap(false);
    tendHidRecorders();
    if (ready <= 0) continue;
    for (;;) {
      // Accepts every pending client; accept4 fails once the non-blocking backlog is empty.
      const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) break;
      // A client of another user, or one beyond kMaxConnections, is closed at once and gets no
      // thread.
      if (!peerIsThisUser(fd) || connections_.size() >= kMaxConnections) {
        ::close(fd);
        continue;
      }
      auto c = std::make_unique<Connection>();
      c->fd = fd;
      // accepted_ is pre-incremented, so ids start at 1 and 0 stays free for answer().
      c->id = ++accepted_;
      // The unique_ptr keeps the Connection at a fixed address across vector growth, so the
      // thread's reference stays valid until reap joins it.
      Connection& connection = *c;
      connections_.push_back(std::move(c));
      connection.thread = std::jthread([this, &connection] { serveConnection(connection); });
    }
  }
  // On stop, every connection is shut down and joined, finished or not.
  reap(true);
}

void StorageService::serveConnection(Connection& connection) {
  const int fd = connection.fd;
  // The connection's own time-out: a receive that waits longer ends it.
  // (A zero time-out would mean none at all.)
  const auto wait =
      std::max(std::chrono::duration_cast<std::chrono::microseconds>(connectionTimeout_), std::chrono::microseconds(1));
  // Splits microseconds into seconds and the remainder: 1500 ms gives 1500000 µs, hence {1,
  // 500000}.
  const timeval timeout{static_cast<time_t>(wait.count() / 1000000), static_cast<suseconds_t>(wait.count() % 1000000)};
  // One byte more than the largest message. With MSG_TRUNC, recv reports a longer datagram's real
  // length, so an oversized message ends the connection instead of being handled cut short.
  std::vector<std::uint8_t> buffer(kServiceMaxMessage + 1);
  // If the time-out cannot be set, the connection is ended at once rather than served without one.
  if (::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) == 0) {
    for (;;) {
      const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), MSG_TRUNC);
      if (n < 0 && errno == EINTR) continue;
      // n == 0 is the client hanging up; n < 0 is the time-out or an error.
      if (n <= 0 || static_cast<std::size_t>(n) > kServiceMaxMessage) break;
      std::optional<std::vector<std::uint8_t>> reply =
          respond(std::span(buffer.data(), static_cast<std::size_t>(n)), connection.id);
      // A dropped exchange hangs up; a control sent without a reply wanted gets none.
      if (!reply ||
          (!reply->empty() && ::send(fd, reply->data(), reply->size(), MSG_NOSIGNAL) != ssize_t(reply->size())))
        break;
    }
  }
  // The client learns of the hang-up at once; the socket itself is closed when the thread is
  // reaped.
  ::shutdown(fd, SHUT_RDWR);
  // Set last, so reap joins and closes the descriptor only once this thread no longer uses it.
  connection.done = true;
}

// Replaces any recorder already at that letter.
void StorageService::setRecorder(char letter, std::shared_ptr<StorageRecorder> recorder) {
  std::lock_guard lock(mutex_);
  recorders_[letter] = std::move(recorder);
}

// Also drops a pending or active HID mode and clears a selection of that letter, so later commands
// find no selection instead of reaching the removed recorder.
void StorageService::removeRecorder(char letter) {
  std::lock_guard lock(mutex_);
  recorders_.erase(letter);
  hidModes_.erase(letter);
  if (selected_ == letter) selected_.reset();
}

void StorageService::pressButton(unsigned button) {
  std::lock_guard lock(mutex_);
  pressed_ = button;
  applyButtons();
}

void StorageService::releaseButtons() {
  std::lock_guard lock(mutex_);
  pressed_.reset();
  applyButtons();
}

// Callers hold mutex_. Button n sets bit n % 8 of byte n / 8, so button 10 sets byte 1 to 0x04,
// and button 19 or more gives an all-zero reading. HID recorders get a 16-bit usage mask only for
// buttons below 16. Each storage recorder gets a one-reading script, which stays until the next
// change.
void StorageService::applyButtons() {
  std::array<std::uint8_t, 8> reading{};
  if (pressed_ && *pressed_ < 19) reading[*pressed_ / 8] = static_cast<std::uint8_t>(1u << (*pressed_ % 8));
  for (auto& [letter, recorder] : recorders_) recorder->scriptButtons({reading});
  const std::uint16_t usages = pressed_ && *pressed_ < 16 ? static_cast<std::uint16_t>(1u << *pressed_) : 0;
  for (auto& [letter, mode] : hidModes_)
    if (mode.hid) mode.hid->press(usages);
}

void StorageService::setHidFolder(fs::path folder) {
  std::lock_guard lock(mutex_);
  hidFolder_ = std::move(folder);
}

// Empty until the HID recorder has actually appeared at its node.
fs::path StorageService::hidNode(char letter) const {
  std::lock_guard lock(mutex_);
  auto it = hidModes_.find(letter);
  return it != hidModes_.end() && it->second.hid ? it->second.node : fs::path();
}

// Runs on the serve thread each poll, in two phases per entry. A new entry (no HID recorder yet)
// gets one built from the recorder's USB ids at a free hidraw node. An entry whose HID recorder
// received a storage-mode report is plugged back in and removed.
void StorageService::tendHidRecorders() {
  std::lock_guard lock(mutex_);
  for (auto it = hidModes_.begin(); it != hidModes_.end();) {
    HidMode& mode = it->second;
    if (!mode.hid) {
      // It appears once the switch has been answered, with the ids its identity gives.
      const fs::path folder =
          base::ensurePrivateDir(hidFolder_.empty() ? base::runtimeDir() / proto::kSimulatedHidFolder : hidFolder_);
      HidRecorderSettings ids;
      ids.vendorId = mode.recorder->usbVendorId();
      ids.productId = mode.recorder->usbProductId();
      auto hid = std::make_unique<HidRecorder>(ids);
      // The next number whose node is free (one a service killed earlier left behind is taken).
      const auto nextNode = [&] { return folder / ("hidraw" + std::to_string(nextHidNode_++)); };
      fs::path node = nextNode();
      std::error_code ec;
      // Tries at most 63 more numbers. symlink_status counts a dangling link as taken, and
      // nextHidNode_ keeps counting across recorders, so a number is not handed out twice here.
      for (int tries = 1; tries < 64 && fs::exists(fs::symlink_status(node, ec)); ++tries) node = nextNode();
      if (folder.empty() || !hid->appearAt(node)) {
        it = hidModes_.erase(it); // nowhere to appear: it stays gone
        continue;
      }
      mode.hid = std::move(hid);
      mode.node = node;
      ++it;
      continue;
    }
    const auto reports = mode.hid->outputReports();
    // Any one storage-mode report among those sent ends HID mode.
    if (std::any_of(reports.begin(), reports.end(), isStorageModeReport)) {
      // Back to storage mode: the node goes (with the HID recorder) and the drive answers again.
      mode.recorder->plugIn();
      it = hidModes_.erase(it);
    } else {
      ++it;
    }
  }
}

void StorageService::injectFaults(const ServiceFaults& faults) {
  std::lock_guard lock(mutex_);
  faults_ = faults;
}

void StorageService::onCommand(std::function<void(std::uint32_t)> hook) {
  std::lock_guard lock(mutex_);
  commandHook_ = std::move(hook);
}

std::optional<char> StorageService::selected() const {
  std::lock_guard lock(mutex_);
  return selected_;
}

// Returns the recorder only if it is registered, its drive root is a directory and INQUIRY
// succeeds. The mutex is released before INQUIRY, so the command runs without holding it.
std::shared_ptr<StorageRecorder> StorageService::identified(char letter) {
  std::shared_ptr<StorageRecorder> recorder;
  {
    std::lock_guard lock(mutex_);
    auto it = recorders_.find(letter);
    if (it != recorders_.end()) recorder = it->second;
  }
  if (!recorder) return nullptr;
  std::optional<fs::path> root = os::driveRoot(letter);
  std::error_code ec;
  if (!root || !fs::is_directory(*root, ec)) return nullptr;
  // The scan: an INQUIRY that names one of our recorders, or a device of another identity (a card
  // reader) whose volume holds a recorder's folder.
  std::array<std::uint8_t, 6> cdb{kCdbInquiry, 0, 0, 0, kInquiryLength, 0};
  std::vector<std::uint8_t> inq(kInquiryLength);
  CdbAnswer a = recorder->execute(cdb, CdbDirection::In, inq);
  if (!a.good) return nullptr;
  if (std::memcmp(inq.data() + kIdentificationOffset, kRecorderPrefix, sizeof(kRecorderPrefix) - 1) == 0)
    return recorder;
  return fs::is_directory(*root / kRecorderFolder, ec) ? recorder : nullptr;
}

// Uses connection id 0, so a release through answer() only undoes a selection made through
// answer(). A dropped exchange gives an empty vector.
std::vector<std::uint8_t> StorageService::answer(std::span<const std::uint8_t> message) {
  return respond(message, 0).value_or(std::vector<std::uint8_t>());
}

std::optional<std::vector<std::uint8_t>> StorageService::respond(std::span<const std::uint8_t> message,
                                                                 std::uint64_t connection) {
  ++exchanges_;
  // A message shorter than the header is dropped, which makes serveConnection hang up.
  if (message.size() < sizeof(ServiceRequest)) return std::nullopt;
  ServiceRequest header;
  std::memcpy(&header, message.data(), sizeof(header));
  auto request = message.subspan(sizeof(header));
  // Attach and release may come without a reply wanted.
  const bool noReply = header.replySize == 0 && (header.code == RT5SVC_ATTACH || header.code == RT5SVC_RELEASE);
  // The request length must match exactly, and the reply size must be between 4 and
  // kServiceMaxMessage unless no reply is wanted.
  if (header.requestLength != request.size() ||
      (!noReply && (header.replySize < 4 || header.replySize > kServiceMaxMessage)))
    return std::nullopt;
  {
    std::lock_guard lock(mutex_);
    // A dropped-reply fault takes effect before the command runs, so the recorder sees nothing of
    // that exchange.
    if (faults_.droppedReplies > 0) {
      --faults_.droppedReplies;
      return std::nullopt;
    }
  }
  std::vector<std::uint8_t> reply = command(header.code, request, connection);
  // The command has already run (a release has cleared its selection), but nothing is sent back.
  if (noReply) return std::vector<std::uint8_t>();
  {
    std::lock_guard lock(mutex_);
    // Attach, release and select are exempt from these faults. A pending fault zeroes a reply of
    // at least 8 bytes and puts kServicePending in bytes 4-7. nextStatus overwrites only the
    // status of a single reply.
    if (header.code != RT5SVC_ATTACH && header.code != RT5SVC_RELEASE && header.code != RT5SVC_SELECT_DRIVE) {
      if (faults_.pendingReplies > 0) {
        --faults_.pendingReplies;
        reply.assign(std::max<std::size_t>(reply.size(), 8), 0);
        base::writeLe32(&reply[4], kServicePending);
      } else if (faults_.nextStatus) {
        base::writeLe32(reply.data(), *faults_.nextStatus);
        faults_.nextStatus.reset();
      }
    }
  }
  // Cut to the size the client asked for: a 64-byte status reply with replySize 16 sends 16 bytes.
  if (reply.size() > header.replySize) reply.resize(header.replySize);
  return reply;
}

std::vector<std::uint8_t> StorageService::command(std::uint32_t code, std::span<const std::uint8_t> request,
                                                  std::uint64_t connection) {
  // The hook is copied under the lock and called outside it, so a hook that calls back into the
  // service, which takes the non-recursive mutex_, does not deadlock.
  std::function<void(std::uint32_t)> hook;
  {
    std::lock_guard lock(mutex_);
    hook = commandHook_;
  }
  if (hook) hook(code);
  if (code == RT5SVC_ATTACH) return statusReply(kServiceOk, 4);
  if (code == RT5SVC_RELEASE) {
    // Only the selection this connection made: a release still on its way must not undo the
    // selection of the client that came next.
    std::lock_guard lock(mutex_);
    if (selectedBy_ == connection) selected_.reset();
    return statusReply(kServiceOk, 4);
  }
  if (code == RT5SVC_SELECT_DRIVE) {
    // Every select clears the current selection first, so a failed select leaves nothing selected.
    ++selects_;
    {
      std::lock_guard lock(mutex_);
      selected_.reset();
      if (faults_.selectFailures > 0) {
        --faults_.selectFailures;
        return statusReply(kServiceError, kSelectReplySize);
      }
    }
    std::optional<char> letter = selectLetter(request);
    // identified() takes the lock itself, so it runs here with the lock released. An unknown
    // letter, a missing drive or a device failing the scan gives kServiceError.
    if (!letter || !identified(*letter)) return statusReply(kServiceError, kSelectReplySize);
    std::lock_guard lock(mutex_);
    selected_ = letter;
    // The selecting connection is recorded, so only its own release clears this selection.
    selectedBy_ = connection;
    return statusReply(kServiceOk, kSelectReplySize);
  }

  std::shared_ptr<StorageRecorder> recorder;
  char letter = 0;
  {
    std::lock_guard lock(mutex_);
    if (selected_) {
      auto it = recorders_.find(*selected_);
      if (it != recorders_.end()) {
        recorder = it->second;
        letter = *selected_;
      }
    }
  }
  // With no selection, or with a selected recorder removed since, the reply is kServiceError in 64
  // bytes.
  if (!recorder) return statusReply(kServiceError);

  // Runs one vendor command; on success the reply carries `copy` bytes of the data from `from`
  // on, placed at reply byte 4.
  auto pass = [&](std::array<std::uint8_t, 6> cdb, CdbDirection dir, std::vector<std::uint8_t> data,
                  std::uint32_t replySize, std::uint32_t from = 0, std::uint32_t copy = 0) {
    CdbAnswer a = recorder->execute(cdb, dir, data);
    if (!a.good) return statusReply(kServiceTransferError, replySize);
    std::vector<std::uint8_t> r = statusReply(kServiceOk, replySize);
    if (dir == CdbDirection::In && a.transferred > from) {
      copy = std::min<std::uint32_t>({copy, a.transferred - from, replySize - 4});
      std::copy_n(data.begin() + from, copy, r.begin() + 4);
    }
    return r;
  };
  // The u32 buffer size that heads a block read (at least `minimum`, within the 16-bit length).
  auto blockSize = [&](std::uint32_t minimum) -> std::optional<std::uint32_t> {
    if (request.size() < 4) return std::nullopt;
    std::uint32_t n = base::readLe32(request.data());
    if (n < minimum || n > 0xFFFF) return std::nullopt;
    return n;
  };
  auto hi = [](std::uint32_t n) { return static_cast<std::uint8_t>(n >> 8); };
  auto lo = [](std::uint32_t n) { return static_cast<std::uint8_t>(n); };
  const auto in = CdbDirection::In;
  const auto out = CdbDirection::Out;
  const auto none = CdbDirection::None;

  switch (code) {
  case RT5SVC_IDENTIFY:
    return pass({kCdbInquiry, 0, 0, 0, kInquiryLength, 0}, in, std::vector<std::uint8_t>(kInquiryLength), 64,
                kIdentificationOffset, kIdentificationLength);
  case RT5SVC_DEVICE_STATUS:
    // Only the first 8 bytes read go back after the status, in a 12-byte reply.
    return pass({kCdbRead, kSubDeviceStatus, 0x08, 0, 0, 0}, in, std::vector<std::uint8_t>(kStatusReplyLength), 12, 0,
                8);
  case RT5SVC_SYSTEM_MODE: return pass({kCdbMode, 0, 0, 0, 0, 0}, none, {}, 64);
  case RT5SVC_VERSION:
    // The version reply carries 10 bytes after the status, 14 in all.
    return pass({kCdbRead, kSubVersion, 0x08, 0, 0, 0}, in, std::vector<std::uint8_t>(kStatusReplyLength), 14, 0, 10);
  case RT5SVC_DATE_TIME: {
    // The service sets the recorder's clock from its own (the PC's) local time.
    std::time_t now = std::time(nullptr);
    std::tm local{};
    // tm_year counts from 1900, so % 100 leaves the year's last two digits. tm_mon counts from 0,
    // hence + 1. Seconds are capped at 59, so a leap second of 60 is not sent.
    localtime_r(&now, &local);
    std::vector<std::uint8_t> clock = {
        static_cast<std::uint8_t>(local.tm_year % 100), static_cast<std::uint8_t>(local.tm_mon + 1),
        static_cast<std::uint8_t>(local.tm_mday),       static_cast<std::uint8_t>(local.tm_hour),
        static_cast<std::uint8_t>(local.tm_min),        static_cast<std::uint8_t>(std::min(local.tm_sec, 59))};
    return pass({kCdbWrite, kSubClock, 0, 6, 0, 0}, out, clock, 64);
  }
  case RT5SVC_SET_AUTHOR_ID:
    // A request shorter than an id falls through to the error reply; extra bytes are ignored.
    if (request.size() < kIdSize) break;
    return pass({kCdbWrite, kSubAuthorId, 0, kIdSize, 0, 0}, out,
                std::vector<std::uint8_t>(request.begin(), request.begin() + kIdSize), 64);
  case RT5SVC_GET_AUTHOR_ID:
    return pass({kCdbRead, kSubAuthorId, 0, kIdSize, 0, 0}, in, std::vector<std::uint8_t>(kIdSize), 64, 0, kIdSize);
  case RT5SVC_GET_RIO:
  case RT5SVC_GET_ZEL:
  case RT5SVC_GET_CO: {
    // RIO needs at least 1 byte, ZEL and CO at least 12. The whole block follows the status, so
    // the reply size is n + 4.
    std::optional<std::uint32_t> n = blockSize(code == RT5SVC_GET_RIO ? 1 : 12);
    if (!n) break;
    std::uint8_t sub = code == RT5SVC_GET_RIO ? kSubRio : code == RT5SVC_GET_ZEL ? kSubZel : kSubCo;
    return pass({kCdbRead, sub, hi(*n), lo(*n), 0, 0}, in, std::vector<std::uint8_t>(*n), *n + 4, 0, *n);
  }
  case RT5SVC_SET_ZEL:
  case RT5SVC_SET_CO: {
    std::optional<std::uint32_t> n = blockSize(12);
    // The request must be exactly the u32 size followed by n block bytes.
    if (!n || request.size() != *n + 4) break;
    std::uint8_t sub = code == RT5SVC_SET_ZEL ? kSubZel : kSubCo;
    return pass({kCdbWrite, sub, hi(*n), lo(*n), 0, 0}, out,
                std::vector<std::uint8_t>(request.begin() + 4, request.end()), 64);
  }
  case RT5SVC_BUTTON_INFO:
    return pass({kCdbRead, kSubButtons, 0, kButtonInfoSize, 0, 0}, in, std::vector<std::uint8_t>(kButtonInfoSize), 12,
                0, kButtonInfoSize);
  case RT5SVC_CHANGE_MODE2: {
    if (request.size() < 1) break;
    // The switch runs whatever its result. A HID mode entry is recorded only for mode kModeHid
    // once the recorder has left the bus, and tendHidRecorders makes its node on its next pass.
    std::vector<std::uint8_t> reply = pass({kCdbMode, request[0], 0, 0, 0, 0}, none, {}, 64);
    if (request[0] == kModeHid && !recorder->present()) {
      std::lock_guard lock(mutex_);
      hidModes_[letter] = HidMode{recorder, nullptr, {}};
    }
    return reply;
  }
  case RT5SVC_RESTORE_DEFAULT:
    if (request.size() < 4) break;
    // The four request bytes are the tag letters and go into CDB bytes 2-5 unchanged.
    return pass({kCdbRestore, 0, request[0], request[1], request[2], request[3]}, none, {}, 64);
  case RT5SVC_SET_SERIAL_ID:
  case RT5SVC_GET_SERIAL_ID: {
    if (request.size() < 4) break;
    std::uint32_t which = base::readLe32(request.data());
    // `which` is 0 or 1 and goes into CDB byte 4; anything larger is an error.
    if (which > 1) break;
    const auto k = static_cast<std::uint8_t>(which);
    if (code == RT5SVC_GET_SERIAL_ID)
      return pass({kCdbRead, kSubSerialId, 0, kIdSize, k, 0}, in, std::vector<std::uint8_t>(kIdSize), 64, 0, kIdSize);
    // A set needs the 4-byte selector followed by a full id.
    if (request.size() < 4 + kIdSize) break;
    return pass({kCdbWrite, kSubSerialId, 0, kIdSize, k, 0}, out,
                std::vector<std::uint8_t>(request.begin() + 4, request.begin() + 4 + kIdSize), 64);
  }
  case RT5SVC_FIRM_VERSION:
    return pass({kCdbRead, kSubVersion, 0, kFirmwareTextService, 0, 0}, in,
                std::vector<std::uint8_t>(kFirmwareTextService), 64, 0, kFirmwareTextService);
  default: break;
  }
  // Unknown codes, and every malformed request that broke out of the switch, get kServiceError in
  // a 64-byte reply.
  return statusReply(kServiceError);
}

} // namespace quenbar::sim
