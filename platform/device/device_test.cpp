// Tests of the device namespace: opening, the buffered copy rules, close and cancel per handle,
// and the same across processes, with servers and clients that vanish mid-request, clients that
// never read their replies, and a server short of descriptors or threads.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "platform/base/state_root.h"
#include "platform/base/wait_for.h"
#include "platform/device/device_file.h"
#include "platform/device/device_server.h"
#include "platform/device/socket_link.h"
#include "platform/win/message_loop.h"
#include "platform/win/messages.h"
#include "platform/win/window.h"

namespace quenbar::device {
namespace {

constexpr std::uint32_t kEcho = 1;     // output: the input reversed
constexpr std::uint32_t kStatusOf = 2; // completes with the u32 status of the input, 4 output bytes
constexpr std::uint32_t kHold = 3;     // pends until cancelled or released
constexpr std::uint32_t kPair = 4;     // pends until two of them are pending, then both complete

class TestHandler : public DeviceHandler {
public:
  NtStatus create(FileId file) override {
    std::lock_guard lock(mutex_);
    log_.push_back("create " + std::to_string(file));
    return refuseCreate_ ? kStatusDeletePending : kStatusSuccess;
  }
  void ioControl(IoControlRequest r, IoControlCompletion done) override {
    std::unique_lock lock(mutex_);
    switch (r.code) {
    case kEcho: {
      std::vector<std::uint8_t> out(r.input.rbegin(), r.input.rend());
      out.resize(std::max<std::size_t>(out.size(), r.outputSize ? 1 : 0));
      lock.unlock();
      done(kStatusSuccess, out);
      return;
    }
    case kStatusOf: {
      NtStatus s = 0;
      std::memcpy(&s, r.input.data(), std::min<std::size_t>(4, r.input.size()));
      lock.unlock();
      done(s, {0xAB, 0xAB, 0xAB, 0xAB});
      return;
    }
    case kHold:
      held_[r.id] = {r.file, std::move(done)};
      changed_.notify_all();
      return;
    case kPair: {
      held_[r.id] = {r.file, std::move(done)};
      if (held_.size() < 2) return;
      auto all = std::move(held_);
      held_.clear();
      lock.unlock();
      for (auto& [id, h] : all) h.done(kStatusSuccess, {static_cast<std::uint8_t>(id)});
      return;
    }
    default: lock.unlock(); done(kStatusNotImplemented, {});
    }
  }
  void cancel(FileId file, std::uint64_t id) override {
    std::unique_lock lock(mutex_);
    log_.push_back("cancel " + std::to_string(file));
    auto it = held_.find(id);
    if (it == held_.end()) return;
    auto done = std::move(it->second.done);
    held_.erase(it);
    lock.unlock();
    done(kStatusCancelled, {});
  }
  void cleanup(FileId file) override { note("cleanup " + std::to_string(file)); }
  void close(FileId file) override { note("close " + std::to_string(file)); }

  void note(std::string s) {
    std::lock_guard lock(mutex_);
    log_.push_back(std::move(s));
    changed_.notify_all();
  }
  bool waitHeld(std::size_t n) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, base::kWaitLimit, [&] { return held_.size() >= n; });
  }
  bool waitLog(const std::string& entry) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, base::kWaitLimit,
                             [&] { return std::find(log_.begin(), log_.end(), entry) != log_.end(); });
  }
  void releaseAll(const std::vector<std::uint8_t>& output = {7}) {
    std::unique_lock lock(mutex_);
    auto all = std::move(held_);
    held_.clear();
    lock.unlock();
    for (auto& [id, h] : all) h.done(kStatusSuccess, output);
  }
  std::vector<std::string> log() {
    std::lock_guard lock(mutex_);
    return log_;
  }
  std::atomic<bool> refuseCreate_{false};

private:
  struct Held {
    FileId file;
    IoControlCompletion done;
  };
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::uint64_t, Held> held_;
  std::vector<std::string> log_;
};

struct Result {
  bool ok;
  std::uint32_t error;
  std::uint32_t bytes;
};

Result call(DeviceFile& f, std::uint32_t code, std::vector<std::uint8_t> in, std::vector<std::uint8_t>& out) {
  Result r{};
  r.ok = f.ioControl(code, in.data(), static_cast<std::uint32_t>(in.size()), out.data(),
                     static_cast<std::uint32_t>(out.size()), &r.bytes, &r.error);
  return r;
}

Result statusCall(DeviceFile& f, NtStatus s, std::vector<std::uint8_t>& out) {
  std::vector<std::uint8_t> in(4);
  std::memcpy(in.data(), &s, 4);
  return call(f, kStatusOf, in, out);
}

TEST(DeviceNamespace, NamesNobodyServesDoNotOpen) {
  std::uint32_t error = 0;
  EXPECT_FALSE(DeviceFile::open("\\\\.\\TMX0", &error).valid());
  EXPECT_EQ(error, kErrorFileNotFound);
  EXPECT_FALSE(DeviceFile::open("TMX0", &error).valid());
  EXPECT_EQ(error, kErrorInvalidName);
  EXPECT_FALSE(DeviceFile::open("\\\\.\\..\\x", &error).valid());
  EXPECT_EQ(error, kErrorInvalidName);

  auto handler = std::make_shared<TestHandler>();
  auto served = serveDevice("TMX0", handler, {}, &error);
  ASSERT_TRUE(served) << error;
  EXPECT_FALSE(serveDevice("\\\\.\\tmx0", handler, {}, &error));
  EXPECT_EQ(error, kErrorAlreadyExists);
  EXPECT_TRUE(DeviceFile::open("\\\\.\\tmx0", &error).valid());
  EXPECT_FALSE(DeviceFile::open("\\\\.\\TMX1", &error).valid());
  served->stop();
  EXPECT_FALSE(DeviceFile::open("\\\\.\\TMX0", &error).valid());
  EXPECT_EQ(error, kErrorFileNotFound);
  // The name is free again once withdrawn.
  EXPECT_TRUE(serveDevice("TMX0", handler, {}, &error));
}

TEST(DeviceNamespace, RefusedCreateDoesNotOpen) {
  auto handler = std::make_shared<TestHandler>();
  handler->refuseCreate_ = true;
  auto served = serveDevice("TMX0", handler, {.socket = false});
  std::uint32_t error = 0;
  EXPECT_FALSE(DeviceFile::open("\\\\.\\TMX0", &error).valid());
  EXPECT_EQ(error, kErrorAccessDenied);
}

TEST(DeviceNamespace, BufferedCopyRulesAndBytesReturned) {
  auto served = serveDevice("DEV", std::make_shared<TestHandler>(), {.socket = false});
  auto f = DeviceFile::open("\\\\.\\DEV");
  ASSERT_TRUE(f.valid());
  std::vector<std::uint8_t> out(8, 0xEE);
  auto r = call(f, kEcho, {1, 2, 3}, out);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.bytes, 3u);
  EXPECT_EQ(out, (std::vector<std::uint8_t>{3, 2, 1, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}));

  // Output larger than the caller's buffer is cut to it.
  std::vector<std::uint8_t> small(2);
  r = call(f, kEcho, {1, 2, 3, 4, 5}, small);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.bytes, 2u);
  EXPECT_EQ(small, (std::vector<std::uint8_t>{5, 4}));

  struct Case {
    NtStatus status;
    bool ok;
    std::uint32_t error;
    std::uint32_t bytes;
  };
  for (auto c :
       {Case{kStatusSuccess, true, 0, 4}, Case{kStatusBufferOverflow, false, kErrorMoreData, 4},
        Case{kStatusDeviceBusy, false, kErrorBusy, 4}, Case{kStatusCancelled, false, kErrorOperationAborted, 0},
        Case{kStatusDeviceDataError, false, kErrorCrc, 0},
        Case{kStatusInvalidParameter, false, kErrorInvalidParameter, 0},
        Case{kStatusNotImplemented, false, kErrorInvalidFunction, 0},
        Case{kStatusDeviceNotConnected, false, kErrorDeviceNotConnected, 0},
        Case{0xC0001234, false, kErrorMrMidNotFound, 0}}) {
    std::vector<std::uint8_t> o(4, 0);
    r = statusCall(f, c.status, o);
    EXPECT_EQ(r.ok, c.ok) << std::hex << c.status;
    EXPECT_EQ(r.error, c.error) << std::hex << c.status;
    EXPECT_EQ(r.bytes, c.bytes) << std::hex << c.status;
    EXPECT_EQ(o[0], c.bytes ? 0xAB : 0) << "an error status copies nothing back";
  }
}

TEST(DeviceNamespace, CloseCancelsOnlyThatHandlesRequests) {
  auto handler = std::make_shared<TestHandler>();
  auto served = serveDevice("DEV", handler, {.socket = false});
  auto a = DeviceFile::open("\\\\.\\DEV");
  auto b = DeviceFile::open("\\\\.\\DEV");
  Result ra{}, rb{};
  std::jthread ta([&] {
    std::vector<std::uint8_t> o(1);
    ra = call(a, kHold, {}, o);
  });
  std::jthread tb([&] {
    std::vector<std::uint8_t> o(1);
    rb = call(b, kHold, {}, o);
  });
  ASSERT_TRUE(handler->waitHeld(2));
  a.close();
  ta.join();
  EXPECT_FALSE(ra.ok);
  EXPECT_EQ(ra.error, kErrorOperationAborted);
  EXPECT_TRUE(handler->waitHeld(1)); // b's request still pends
  handler->releaseAll();
  tb.join();
  EXPECT_TRUE(rb.ok);
  auto log = handler->log();
  EXPECT_EQ(std::count(log.begin(), log.end(), "cancel 1"), 1);
  EXPECT_EQ(std::count(log.begin(), log.end(), "cancel 2"), 0);
  EXPECT_LT(std::find(log.begin(), log.end(), "cleanup 1"), std::find(log.begin(), log.end(), "close 1"));
  std::vector<std::uint8_t> o(1);
  EXPECT_EQ(call(a, kEcho, {1}, o).error, kErrorInvalidHandle);
}

TEST(DeviceNamespace, StoppedServerFailsPendingAndLaterRequests) {
  auto handler = std::make_shared<TestHandler>();
  auto served = serveDevice("DEV", handler, {.socket = false});
  auto f = DeviceFile::open("\\\\.\\DEV");
  Result r{};
  std::jthread t([&] {
    std::vector<std::uint8_t> o(1);
    r = call(f, kHold, {}, o);
  });
  ASSERT_TRUE(handler->waitHeld(1));
  served->stop();
  t.join();
  EXPECT_EQ(r.error, kErrorDeviceNotConnected);
  std::vector<std::uint8_t> o(1);
  EXPECT_EQ(call(f, kEcho, {1}, o).error, kErrorDeviceNotConnected);
  handler->releaseAll(); // a late completion by the driver is ignored
  EXPECT_TRUE(handler->waitLog("close 1"));
}

// --- across processes -------------------------------------------------------------------------

int exitStatus(pid_t pid) {
  int st = 0;
  ::waitpid(pid, &st, 0);
  return WIFEXITED(st) ? WEXITSTATUS(st) : 100 + WTERMSIG(st);
}

// Runs `body` in a child process; its exit status is the number of failed checks.
pid_t spawn(const std::function<int()>& body) {
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(body());
  return pid;
}

// A client process forked before this process serves anything (a fork would copy the server's
// in-process state), held until go().
class Client {
public:
  explicit Client(std::function<int()> body) {
    int p[2];
    if (::pipe(p) != 0) std::abort();
    pid_ = spawn([&] {
      ::close(p[1]);
      char c;
      if (::read(p[0], &c, 1) != 1) return 70;
      return body();
    });
    ::close(p[0]);
    go_ = p[1];
  }
  ~Client() {
    if (go_ >= 0) ::close(go_);
  }
  void go() {
    if (::write(go_, "g", 1) != 1) std::abort();
  }
  pid_t pid() const { return pid_; }
  int wait() { return exitStatus(pid_); }

private:
  pid_t pid_ = -1;
  int go_ = -1;
};

TEST(DeviceNamespaceAcrossProcesses, ClientInAnotherProcessUsesTheDevice) {
  Client child([] {
    int bad = 0;
    std::uint32_t error = 0;
    if (DeviceFile::open("\\\\.\\TMX9", &error).valid() || error != kErrorFileNotFound) ++bad;
    auto f = DeviceFile::open("\\\\.\\TMX0", &error);
    if (!f.valid()) return 50;
    std::vector<std::uint8_t> out(8, 0xEE);
    auto r = call(f, kEcho, {1, 2, 3}, out);
    if (!r.ok || r.bytes != 3 || out[0] != 3 || out[2] != 1 || out[3] != 0xEE) ++bad;
    std::vector<std::uint8_t> o(4, 0);
    r = statusCall(f, kStatusDeviceDataError, o);
    if (r.ok || r.error != kErrorCrc || r.bytes != 0 || o[0] != 0) ++bad;
    r = statusCall(f, kStatusBufferOverflow, o);
    if (r.ok || r.error != kErrorMoreData || r.bytes != 4 || o[0] != 0xAB) ++bad;
    return bad;
  });
  auto handler = std::make_shared<TestHandler>();
  auto served = serveDevice("TMX0", handler);
  ASSERT_TRUE(served);
  child.go();
  EXPECT_EQ(child.wait(), 0);
  EXPECT_TRUE(handler->waitLog("close 1"));
}

TEST(DeviceNamespaceAcrossProcesses, TwoClientsSendAtOnce) {
  // Each kPair request completes only once the other client's is pending too.
  auto client = [] {
    auto f = DeviceFile::open("\\\\.\\TMX0");
    std::vector<std::uint8_t> o(1);
    return call(f, kPair, {}, o).ok ? 0 : 1;
  };
  Client a(client), b(client);
  auto served = serveDevice("TMX0", std::make_shared<TestHandler>());
  a.go();
  b.go();
  EXPECT_EQ(a.wait(), 0);
  EXPECT_EQ(b.wait(), 0);
}

TEST(DeviceNamespaceAcrossProcesses, ClosingOneClientCancelsOnlyItsRequests) {
  int go[2];
  ASSERT_EQ(::pipe(go), 0);
  // A holds a request, then closes its handle from another thread; B's request must survive.
  Client a([&] {
    auto f = DeviceFile::open("\\\\.\\TMX0");
    Result r{};
    std::jthread t([&] {
      std::vector<std::uint8_t> o(1);
      r = call(f, kHold, {}, o);
    });
    char c;
    if (::read(go[0], &c, 1) != 1) return 60;
    f.close();
    t.join();
    return (!r.ok && r.error == kErrorOperationAborted) ? 0 : 1;
  });
  Client b([] {
    auto f = DeviceFile::open("\\\\.\\TMX0");
    std::vector<std::uint8_t> o(1);
    auto r = call(f, kHold, {}, o);
    return (r.ok && r.bytes == 1 && o[0] == 7) ? 0 : 1;
  });
  auto handler = std::make_shared<TestHandler>();
  auto served = serveDevice("TMX0", handler);
  a.go();
  ASSERT_TRUE(handler->waitHeld(1));
  b.go();
  ASSERT_TRUE(handler->waitHeld(2));
  ASSERT_EQ(::write(go[1], "x", 1), 1);
  EXPECT_EQ(a.wait(), 0);
  EXPECT_TRUE(handler->waitHeld(1));
  handler->releaseAll();
  EXPECT_EQ(b.wait(), 0);
}

TEST(DeviceNamespaceAcrossProcesses, ServerThatVanishesFailsTheRequest) {
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t server = spawn([&] {
    auto handler = std::make_shared<TestHandler>();
    auto served = serveDevice("TMX0", handler);
    if (!served) return 1;
    if (::write(ready[1], "r", 1) != 1) return 2;
    handler->waitHeld(1);
    ::_exit(0); // dies with the request in hand, no cleanup
    return 0;
  });
  char c;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  auto f = DeviceFile::open("\\\\.\\TMX0");
  ASSERT_TRUE(f.valid());
  std::vector<std::uint8_t> o(1);
  auto r = call(f, kHold, {}, o);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, kErrorDeviceNotConnected);
  EXPECT_EQ(call(f, kEcho, {1}, o).error, kErrorDeviceNotConnected);
  exitStatus(server);
  std::uint32_t error = 0;
  EXPECT_FALSE(DeviceFile::open("\\\\.\\TMX0", &error).valid());
  EXPECT_EQ(error, kErrorFileNotFound);
  // A new server takes over the name the dead one left.
  EXPECT_TRUE(serveDevice("TMX0", std::make_shared<TestHandler>()));
}

TEST(DeviceNamespaceAcrossProcesses, ClientThatDiesIsCleanedUp) {
  Client client([] {
    auto f = DeviceFile::open("\\\\.\\TMX0");
    std::vector<std::uint8_t> o(1);
    call(f, kHold, {}, o);
    return 0;
  });
  auto handler = std::make_shared<TestHandler>();
  auto served = serveDevice("TMX0", handler);
  client.go();
  ASSERT_TRUE(handler->waitHeld(1));
  ::kill(client.pid(), SIGKILL);
  client.wait();
  EXPECT_TRUE(handler->waitLog("close 1"));
  auto log = handler->log();
  EXPECT_NE(std::find(log.begin(), log.end(), "cancel 1"), log.end());
  EXPECT_NE(std::find(log.begin(), log.end(), "cleanup 1"), log.end());
  // The file object is dropped just after the driver's close returns.
  EXPECT_TRUE(base::waitFor(
      "the file object dropped", [&] { return served->openFiles() == 0; },
      [&] { return std::to_string(served->openFiles()) + " files open"; }));
}

// A client that opened the device and holds it no longer still learns when the server dies, as a
// device-tree change to its windows. What it keeps of the server holds no file there and keeps
// nobody from opening the device.
TEST(DeviceNamespaceAcrossProcesses, AClientThatHoldsNoDeviceLearnsWhenTheServerDies) {
  int ready[2], done[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(done), 0);
  pid_t server = spawn([&] {
    // Nothing this process inherited stays open: a lock another thread held at the fork (the
    // window directory's, while a notice went out) would otherwise stay held for good.
    for (int fd = 3; fd < 1024; ++fd)
      if (fd != ready[1] && fd != done[0]) ::close(fd);
    auto handler = std::make_shared<TestHandler>();
    auto served = serveDevice("TMX0", handler);
    if (!served || ::write(ready[1], "r", 1) != 1) return 50;
    char c;
    if (::read(done[0], &c, 1) != 1) return 60;
    if (!handler->waitLog("close 2")) return 70;
    auto log = handler->log();
    // Two opens, two files: the watch opened none.
    int creates = 0;
    for (const auto& e : log) creates += e.rfind("create", 0) == 0;
    ::_exit(creates == 2 ? 0 : 1); // dies without withdrawing anything
    return 0;
  });
  int changes = 0;
  win::WindowHandle window = win::createWindow(
      [&](win::WindowHandle, std::uint32_t msg, std::uintptr_t wParam, std::intptr_t) -> std::intptr_t {
        if (msg == win::WM_DEVICECHANGE && wParam == win::DBT_DEVNODES_CHANGED) ++changes;
        return 0;
      },
      {true, "DeviceWatchTest", "watch"});
  ASSERT_NE(window, win::kNoWindow);
  char c;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  for (std::uint8_t round : {1, 2}) {
    auto f = DeviceFile::open("\\\\.\\TMX0");
    std::vector<std::uint8_t> out(1);
    ASSERT_TRUE(f.valid());
    EXPECT_TRUE(call(f, kEcho, {round}, out).ok);
  }
  ASSERT_EQ(::write(done[1], "d", 1), 1);
  EXPECT_EQ(exitStatus(server), 0);
  EXPECT_TRUE(base::waitFor([&] { return changes > 0; }, base::kWaitLimit,
                            [] {
                              win::Message m;
                              if (win::getMessageFor(m, std::chrono::milliseconds(100))) win::dispatchMessage(m);
                            }))
      << "nobody told this client that the server had died";
  win::destroyWindow(window);
  for (int fd : {ready[0], ready[1], done[0], done[1]}) ::close(fd);
}

TEST(DeviceNamespaceAcrossProcesses, PeerOfAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a client as another user";
  auto asNobody = [] {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) return 40;
    std::uint32_t error = 0;
    auto f = DeviceFile::open("\\\\.\\TMX0", &error);
    return f.valid() ? 1 : 0;
  };
  Client first(asNobody), second(asNobody);
  auto handler = std::make_shared<TestHandler>();
  auto served = serveDevice("TMX0", handler);
  first.go();
  EXPECT_EQ(first.wait(), 0);
  // Even with the folder and the socket opened up, the peer check refuses it.
  auto run = base::runtimeDir();
  auto root = run.parent_path();
  ::chmod(root.c_str(), 0755);
  ::chmod(run.c_str(), 0755);
  ::chmod((run / "devices").c_str(), 0755);
  ::chmod((run / "devices" / "TMX0.sock").c_str(), 0666);
  second.go();
  EXPECT_EQ(second.wait(), 0);
  ::chmod((run / "devices").c_str(), 0700);
  ::chmod(run.c_str(), 0700);
  EXPECT_EQ(handler->log().size(), 0u) << "the driver never saw the refused peer";
}

// --- clients that misbehave, a server short of resources ---------------------------------------

// Runs `body` in a child process and returns its exit status; a child still running at the limit
// has hung and is killed (-1).
int runInChild(const std::function<int()>& body) {
  pid_t pid = spawn(body);
  int st = 0;
  if (!base::waitFor([&] { return ::waitpid(pid, &st, WNOHANG) == pid; })) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &st, 0);
    return -1;
  }
  return WIFEXITED(st) ? WEXITSTATUS(st) : 100 + WTERMSIG(st);
}

// A client that speaks the wire protocol itself, so that it can behave as DeviceFile never would.
// Its socket is made when it is constructed, so that it needs no descriptor later.
class RawClient {
public:
  RawClient() : fd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {}
  ~RawClient() {
    if (fd_ >= 0) ::close(fd_);
  }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool connect(const std::string& name) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, link::socketPath(name).c_str(), sizeof addr.sun_path - 1);
    return ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  bool sendOpen() { return link::sendMessage(fd_, link::Kind::Open, 0, 0, 0, nullptr, 0); }
  bool sendRequest(std::uint64_t id, std::uint32_t code, const std::vector<std::uint8_t>& in, std::uint32_t outSize) {
    return link::sendMessage(fd_, link::Kind::Request, id, code, outSize, in.data(),
                             static_cast<std::uint32_t>(in.size()));
  }
  // The next message, waiting at most a generous while for it to begin.
  bool receive(link::Header& h, std::vector<std::uint8_t>& payload) {
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, 10000) == 1 && link::receiveMessage(fd_, h, payload);
  }
  // The open's answer: its status, or nothing when the server closed or never answered.
  std::optional<NtStatus> open(const std::string& name) {
    if (!connect(name)) return std::nullopt;
    sendOpen();
    return openReply();
  }
  std::optional<NtStatus> openReply() {
    link::Header h{};
    std::vector<std::uint8_t> payload;
    if (!receive(h, payload) || h.kind != static_cast<std::uint32_t>(link::Kind::OpenReply)) return std::nullopt;
    return h.codeOrStatus;
  }
  // One echo request answered: the reply carries the input reversed.
  bool echo(std::uint64_t id) {
    if (!sendRequest(id, kEcho, {1, 2, 3}, 3)) return false;
    link::Header h{};
    std::vector<std::uint8_t> out;
    return receive(h, out) && h.id == id && h.codeOrStatus == kStatusSuccess &&
           out == std::vector<std::uint8_t>{3, 2, 1};
  }
  // Reads (and drops) whatever is buffered until the server ends the stream.
  bool waitClosed() {
    std::vector<std::uint8_t> sink(1 << 16);
    for (;;) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 10000) != 1) return false;
      ssize_t n = ::recv(fd_, sink.data(), sink.size(), 0);
      if (n <= 0) return true;
    }
  }
  int fd() const { return fd_; }

private:
  int fd_;
};

// Sends large echo requests and never reads a reply, until the server stops taking them.
void floodWithoutReading(RawClient& client) {
  std::vector<std::uint8_t> big(60000, 0x5A);
  for (std::uint64_t id = 1; id <= 2000; ++id)
    if (!client.sendRequest(id, kEcho, big, static_cast<std::uint32_t>(big.size()))) return;
}

TEST(DeviceServerUnderStress, ClientThatNeverReadsStallsOnlyItself) {
  EXPECT_EQ(runInChild([] {
              auto handler = std::make_shared<TestHandler>();
              auto served = serveDevice("TMX0", handler);
              if (!served) return 50;
              RawClient stuck;
              if (stuck.open("TMX0") != kStatusSuccess) return 51;
              RawClient other;
              if (other.open("TMX0") != kStatusSuccess) return 52;
              floodWithoutReading(stuck);
              // With the stuck client's replies piled up, another client is answered at once...
              for (std::uint64_t id = 1; id <= 20; ++id)
                if (!other.echo(id)) return 53;
              // ...and the stuck one has been dropped, its file closed.
              if (!stuck.waitClosed()) return 54;
              if (!handler->waitLog("close 1")) return 55;
              if (!other.echo(21)) return 56;
              return 0;
            }),
            0);
}

TEST(DeviceServerUnderStress, StopEndsWhileAClientNeverReads) {
  EXPECT_EQ(runInChild([] {
              auto handler = std::make_shared<TestHandler>();
              auto served = serveDevice("TMX0", handler);
              if (!served) return 50;
              RawClient stuck;
              if (stuck.open("TMX0") != kStatusSuccess) return 51;
              constexpr std::uint32_t kBig = 60000;
              for (std::uint64_t id = 1; id <= 20; ++id)
                if (!stuck.sendRequest(id, kHold, {}, kBig)) return 52;
              if (!handler->waitHeld(20)) return 53;
              // As a driver does while its device goes away: it completes what it holds, from its
              // own thread, and only then is the name withdrawn. Far more than the socket takes.
              handler->releaseAll(std::vector<std::uint8_t>(kBig, 0x5A));
              served->stop();
              return handler->waitLog("close 1") ? 0 : 55;
            }),
            0);
}

TEST(DeviceServerUnderStress, ConnectionWithoutAThreadIsRefusedAndServingGoesOn) {
  EXPECT_EQ(runInChild([] {
              std::atomic<int> started{0};
              ServeOptions options;
              options.startThread = [&](std::function<void()> body) {
                if (started++ == 0)
                  throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
                return std::jthread(std::move(body));
              };
              auto handler = std::make_shared<TestHandler>();
              auto served = serveDevice("TMX0", handler, options);
              if (!served) return 50;
              RawClient refused;
              if (refused.open("TMX0") != kStatusInsufficientResources) return 51;
              if (!refused.waitClosed()) return 52;
              RawClient next;
              if (next.open("TMX0") != kStatusSuccess) return 53;
              if (!next.echo(1)) return 54;
              return handler->log().front() == "create 1" ? 0 : 55; // the driver never saw the refused one
            }),
            0);
}

double processCpuSeconds() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

TEST(DeviceServerUnderStress, OutOfDescriptorsTheServerWaitsAndServesAgainOnceOneIsFree) {
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizers' runtime checks memory through a pipe of its own, which this test's limit forbids,
  // and then reports a false type error; the normal build runs it.
  GTEST_SKIP() << "needs descriptors the sanitizer runtime would be refused";
#endif
  EXPECT_EQ(runInChild([] {
              auto handler = std::make_shared<TestHandler>();
              auto served = serveDevice("TMX0", handler);
              if (!served) return 50;
              RawClient first, second;
              if (first.open("TMX0") != kStatusSuccess) return 51;
              // No descriptor left: the server cannot accept the second client.
              int probe = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
              ::close(probe);
              rlimit limit{};
              ::getrlimit(RLIMIT_NOFILE, &limit);
              limit.rlim_cur = static_cast<rlim_t>(probe);
              if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return 52;
              if (!second.connect("TMX0") || !second.sendOpen()) return 53;
              // Waiting for a descriptor costs the server next to nothing, not a spinning thread.
              const double cpuBefore = processCpuSeconds();
              std::this_thread::sleep_for(std::chrono::milliseconds(500));
              if (processCpuSeconds() - cpuBefore > 0.2) return 54;
              // The first client ends its handle; the server closes that connection on its own and
              // the descriptor it frees lets the second one in.
              ::shutdown(first.fd(), SHUT_WR);
              if (second.openReply() != kStatusSuccess) return 55;
              return second.echo(1) ? 0 : 56;
            }),
            0);
}

} // namespace
} // namespace quenbar::device
