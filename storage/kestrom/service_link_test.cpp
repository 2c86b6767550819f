// The service road: exchanges over the socket with the storage service simulator, in this process
// and in another; the service's checks of what it is asked; failed exchanges reported as such;
// one connection kept for many exchanges, and connections served side by side.
#include "storage/kestrom/service_link.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <thread>

#include "platform/base/state_root.h"
#include "platform/base/wait_for.h"
#include "platform/os/process.h"
#include "proto/storage_service.h"
#include "sim/storage_recorder/drive_fixture.h"
#include "sim/storage_service/storage_service.h"
#include "storage/kestrom/testing/fresh_dir.h"

namespace quenbar::kestrom {
namespace {

namespace fs = std::filesystem;
using namespace proto;
using namespace std::chrono_literals;

using testing::freshDir;

std::vector<std::uint8_t> selectRequest(const char* text) {
  std::vector<std::uint8_t> r(kSelectRequestSize, 0);
  std::memcpy(r.data(), text, std::strlen(text));
  return r;
}

std::uint32_t status(const std::vector<std::uint8_t>& reply) {
  std::uint32_t s;
  std::memcpy(&s, reply.data(), 4);
  return s;
}

std::uint32_t u32At(const std::vector<std::uint8_t>& reply, std::size_t at) {
  std::uint32_t v;
  std::memcpy(&v, reply.data() + at, 4);
  return v;
}

std::vector<std::uint8_t> le32(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16),
          static_cast<std::uint8_t>(v >> 24)};
}

class ServiceTest : public ::testing::Test {
protected:
  ServiceTest() : base(freshDir("svc")), fixture(base) {}
  ~ServiceTest() override {
    service.stop();
    fs::remove_all(base);
  }

  void SetUp() override {
    sim::StorageRecorderSettings rt5;
    rt5.identification = "QUENBAR DVR RT-5";
    recorder = std::make_shared<sim::StorageRecorder>(rt5);
    fixture.addDrive('E', recorder);
    sim::StorageRecorderSettings stranger;
    stranger.identification = "OTHERCO  FLASH DISK";
    fixture.addDrive('F', std::make_shared<sim::StorageRecorder>(stranger), false);
    fixture.addDrive('G');                                                   // no recorder at all
    fixture.addDrive('H', std::make_shared<sim::StorageRecorder>(stranger)); // a card reader with a recorder's card
    for (const auto& [letter, d] : fixture.drives()) {
      if (d.recorder) service.setRecorder(letter, d.recorder);
    }
    socket = defaultServiceSocket();
    ASSERT_FALSE(socket.empty());
    ASSERT_TRUE(service.start(socket));
    link = makeServiceLink(ServiceLinkOptions{});
  }

  std::vector<std::uint8_t> call(std::uint32_t code, std::vector<std::uint8_t> request, std::uint32_t replySize) {
    std::optional<std::vector<std::uint8_t>> reply = link->exchange(code, request, replySize);
    EXPECT_TRUE(reply);
    return reply.value_or(std::vector<std::uint8_t>(4, 0xEE));
  }

  fs::path base;
  sim::DriveFixture fixture;
  std::shared_ptr<sim::StorageRecorder> recorder;
  sim::StorageService service;
  fs::path socket;
  std::unique_ptr<ServiceLink> link;
};

TEST_F(ServiceTest, OnlyWellFormedLettersOfIdentifiedRecordersAreSelected) {
  struct Case {
    const char* text;
    std::uint32_t status;
  };
  const Case cases[] = {
      {"\\\\.\\E:", kServiceOk},
      {"\\\\.\\e:", kServiceOk},
      {"\\\\.\\F:", kServiceError}, // a drive whose identification is no recorder's
      {"\\\\.\\G:", kServiceError}, // an ordinary drive
      {"\\\\.\\H:", kServiceOk},    // another identity, but a recorder's folder on the volume
      {"\\\\.\\J:", kServiceError}, // no such drive
      {"\\\\.\\A:", kServiceError}, // outside C..Z
      {"\\\\.\\E:\\..\\..\\sda", kServiceError},
      {"\\\\.\\PhysicalDrive0", kServiceError},
      {"E:", kServiceError},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(status(call(RT5SVC_SELECT_DRIVE, selectRequest(c.text), kSelectReplySize)), c.status) << c.text;
  }
  // A request of the wrong size is refused too.
  EXPECT_EQ(status(call(RT5SVC_SELECT_DRIVE, {'\\', '\\', '.', '\\', 'E', ':'}, kSelectReplySize)), kServiceError);

  // A drive that vanishes is no longer served.
  fixture.vanish('E');
  EXPECT_EQ(status(call(RT5SVC_SELECT_DRIVE, selectRequest("\\\\.\\E:"), kSelectReplySize)), kServiceError);
}

TEST_F(ServiceTest, CommandsPassThroughToTheSelectedRecorder) {
  // Nothing selected: every command is refused.
  EXPECT_EQ(status(call(RT5SVC_IDENTIFY, {}, 64)), kServiceError);

  ASSERT_EQ(status(call(RT5SVC_SELECT_DRIVE, selectRequest("\\\\.\\E:"), kSelectReplySize)), kServiceOk);
  std::vector<std::uint8_t> id = call(RT5SVC_IDENTIFY, {}, 64);
  ASSERT_EQ(id.size(), 64u);
  EXPECT_EQ(status(id), kServiceOk);
  EXPECT_EQ(std::string(id.begin() + 4, id.begin() + 28), "QUENBAR DVR RT-5        ");

  std::vector<std::uint8_t> zel = call(RT5SVC_GET_ZEL, le32(4096), 4096 + 4);
  ASSERT_EQ(status(zel), kServiceOk);
  const std::vector<std::uint8_t> held = recorder->zel();
  EXPECT_TRUE(std::equal(held.begin(), held.end(), zel.begin() + 4));

  // Writing back a changed block: u32 total, then the block.
  std::vector<std::uint8_t> block = recorder->zel();
  block[20] ^= 0x55;
  std::vector<std::uint8_t> request = le32(static_cast<std::uint32_t>(block.size()));
  request.insert(request.end(), block.begin(), block.end());
  EXPECT_EQ(status(call(RT5SVC_SET_ZEL, request, 64)), kServiceOk);
  EXPECT_EQ(recorder->zel(), block);
  // A block that disagrees with its own length is the recorder's refusal: a transfer error.
  request[0] ^= 1;
  EXPECT_NE(status(call(RT5SVC_SET_ZEL, request, 64)), kServiceOk);

  std::vector<std::uint8_t> st = call(RT5SVC_DEVICE_STATUS, {}, 12);
  ASSERT_EQ(st.size(), 12u);
  EXPECT_EQ(st[8], 1); // mode
  EXPECT_EQ(st[9], 1); // state

  std::vector<std::uint8_t> which = le32(1);
  which.resize(64, 0);
  std::vector<std::uint8_t> serial = call(RT5SVC_GET_SERIAL_ID, which, 64);
  EXPECT_EQ(std::string(serial.begin() + 5, serial.begin() + 12), "ADMIN01");

  EXPECT_EQ(status(call(RT5SVC_DATE_TIME, {}, 64)), kServiceOk);
  EXPECT_TRUE(recorder->clock());

  // Release ends the selection (by the time the next exchange is answered: it is not waited for).
  EXPECT_TRUE(link->control(RT5SVC_RELEASE));
  EXPECT_EQ(status(call(RT5SVC_IDENTIFY, {}, 64)), kServiceError);
  EXPECT_FALSE(service.selected());
}

TEST_F(ServiceTest, InjectedAnswersAndFailedExchanges) {
  ASSERT_EQ(status(call(RT5SVC_SELECT_DRIVE, selectRequest("\\\\.\\E:"), kSelectReplySize)), kServiceOk);
  sim::ServiceFaults f;
  f.pendingReplies = 1;
  service.injectFaults(f);
  std::vector<std::uint8_t> pending = call(RT5SVC_BUTTON_INFO, {}, 12);
  EXPECT_EQ(u32At(pending, 4), kServicePending);
  EXPECT_NE(u32At(call(RT5SVC_BUTTON_INFO, {}, 12), 4), kServicePending);

  f = {};
  f.nextStatus = 5;
  service.injectFaults(f);
  EXPECT_EQ(status(call(RT5SVC_BUTTON_INFO, {}, 12)), 5u);

  f = {};
  f.droppedReplies = 1;
  service.injectFaults(f);
  EXPECT_FALSE(link->exchange(RT5SVC_BUTTON_INFO, {}, 12));
  EXPECT_TRUE(link->exchange(RT5SVC_BUTTON_INFO, {}, 12));

  // A reply larger than the caller takes is cut by the service, never overflowing.
  EXPECT_EQ(call(RT5SVC_IDENTIFY, {}, 16).size(), 16u);

  // No service at all: a failed pipe call, without waiting out a time-out (long ones here, so
  // that a loaded machine cannot be taken for a wait).
  service.stop();
  std::unique_ptr<ServiceLink> patient = makeServiceLink(ServiceLinkOptions{socket, 30s, 30s});
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(link->exchange(RT5SVC_IDENTIFY, {}, 64));
  EXPECT_FALSE(link->control(RT5SVC_ATTACH));
  EXPECT_FALSE(patient->exchange(RT5SVC_IDENTIFY, {}, 64));
  EXPECT_FALSE(patient->control(RT5SVC_ATTACH));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
}

// A peer of this user that connects to the service and says nothing; -1 when it cannot connect.
int connectSilently(const fs::path& socket) {
  int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, socket.c_str(), sizeof(addr.sun_path) - 1);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Neither hung up nor answered.
bool stillConnected(int fd) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 0) == 0;
}

TEST_F(ServiceTest, SilentConnectionsHoldUpNobodyElse) {
  // Far longer than the link waits for a reply: a service that waited out even one silent peer
  // would fail the calls below.
  service.stop();
  ASSERT_TRUE(service.start(socket, 60s));
  std::vector<int> silent;
  for (int i = 0; i < 3; ++i) {
    silent.push_back(connectSilently(socket));
    ASSERT_GE(silent.back(), 0);
  }
  EXPECT_EQ(status(call(RT5SVC_SELECT_DRIVE, selectRequest("\\\\.\\E:"), kSelectReplySize)), kServiceOk);
  std::vector<std::uint8_t> zel = call(RT5SVC_GET_ZEL, le32(4096), 4096 + 4);
  EXPECT_EQ(status(zel), kServiceOk);
  for (int fd : silent) {
    EXPECT_TRUE(stillConnected(fd)) << "the silent peers are still waited for, not hung up";
    ::close(fd);
  }
}

TEST_F(ServiceTest, ASilentConnectionIsHungUpAfterItsTimeOut) {
  service.stop();
  ASSERT_TRUE(service.start(socket, 100ms));
  const int fd = connectSilently(socket);
  ASSERT_GE(fd, 0);
  pollfd p{fd, POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 10000), 1) << "the service must hang up a peer that says nothing";
  std::uint8_t byte = 0;
  EXPECT_EQ(::recv(fd, &byte, 1, MSG_DONTWAIT), 0);
  ::close(fd);
  EXPECT_EQ(service.exchanges(), 0u);
  EXPECT_EQ(status(call(RT5SVC_SELECT_DRIVE, selectRequest("\\\\.\\E:"), kSelectReplySize)), kServiceOk);
}

TEST_F(ServiceTest, ExchangesShareOneConnection) {
  ASSERT_EQ(status(call(RT5SVC_SELECT_DRIVE, selectRequest("\\\\.\\E:"), kSelectReplySize)), kServiceOk);
  EXPECT_EQ(status(call(RT5SVC_IDENTIFY, {}, 64)), kServiceOk);
  EXPECT_TRUE(link->control(RT5SVC_RELEASE));
  EXPECT_EQ(status(call(RT5SVC_GET_ZEL, le32(4096), 4096 + 4)), kServiceError) << "released";
  EXPECT_EQ(service.exchanges(), 4u);
  EXPECT_EQ(service.connections(), 1u);
}

TEST_F(ServiceTest, AReleaseUndoesOnlyTheSelectionOfItsOwnConnection) {
  // The release is not waited for, so it may reach the service after the next client's select.
  std::unique_ptr<ServiceLink> next = makeServiceLink(ServiceLinkOptions{});
  ASSERT_EQ(status(call(RT5SVC_SELECT_DRIVE, selectRequest("\\\\.\\E:"), kSelectReplySize)), kServiceOk);
  std::optional<std::vector<std::uint8_t>> selected =
      next->exchange(RT5SVC_SELECT_DRIVE, selectRequest("\\\\.\\H:"), kSelectReplySize);
  ASSERT_TRUE(selected);
  ASSERT_EQ(status(*selected), kServiceOk);
  EXPECT_TRUE(link->control(RT5SVC_RELEASE));
  // Once the release has been handled, H is still the next client's.
  base::waitFor("the release handled", [&] { return service.exchanges() >= 3; });
  ASSERT_EQ(service.exchanges(), 3u);
  EXPECT_EQ(service.selected(), 'H');
  std::optional<std::vector<std::uint8_t>> id = next->exchange(RT5SVC_IDENTIFY, {}, 64);
  ASSERT_TRUE(id);
  EXPECT_EQ(status(*id), kServiceOk);
}

TEST_F(ServiceTest, AConnectionTheServiceClosedIsReplacedWithoutAFailedCall) {
  ASSERT_EQ(status(call(RT5SVC_SELECT_DRIVE, selectRequest("\\\\.\\E:"), kSelectReplySize)), kServiceOk);
  // A restarted service knows nothing of the connection the link kept.
  service.stop();
  ASSERT_TRUE(service.start(socket));
  std::optional<std::vector<std::uint8_t>> reply =
      link->exchange(RT5SVC_SELECT_DRIVE, selectRequest("\\\\.\\E:"), kSelectReplySize);
  ASSERT_TRUE(reply);
  EXPECT_EQ(status(*reply), kServiceOk);
}

TEST(ServiceReplies, AReplyTooLateIsNeverTakenForTheNextOne) {
  const fs::path dir = freshDir("late");
  const fs::path sock = dir / "socket";
  const int listener = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, sock.c_str(), sizeof(addr.sun_path) - 1);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  // A stand-in service that answers each request with its code at byte 4; on the first
  // connection, the second answer comes late.
  std::vector<std::jthread> served;
  std::jthread acceptor([&] {
    for (int n = 0; n < 2; ++n) {
      const int fd = ::accept(listener, nullptr, nullptr);
      if (fd < 0) return;
      served.emplace_back([fd, first = n == 0] {
        ServiceRequest h{};
        for (int asked = 1; ::recv(fd, &h, sizeof h, 0) > 0; ++asked) {
          if (first && asked == 2) std::this_thread::sleep_for(300ms);
          std::vector<std::uint8_t> reply(8, 0);
          std::memcpy(reply.data() + 4, &h.code, 4);
          if (::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL) < 0) break;
        }
        ::close(fd);
      });
    }
  });
  std::unique_ptr<ServiceLink> link = makeServiceLink(ServiceLinkOptions{sock, 1000ms, 100ms});
  ASSERT_TRUE(link->exchange(RT5SVC_VERSION, {}, 14));
  EXPECT_FALSE(link->exchange(RT5SVC_IDENTIFY, {}, 64));
  std::this_thread::sleep_for(300ms); // the late reply has been sent by now
  std::optional<std::vector<std::uint8_t>> reply = link->exchange(RT5SVC_BUTTON_INFO, {}, 12);
  ASSERT_TRUE(reply);
  EXPECT_EQ(u32At(*reply, 4), RT5SVC_BUTTON_INFO);
  link.reset();
  ::shutdown(listener, SHUT_RDWR); // ends the acceptor's wait, however many connections came
  acceptor.join();
  served.clear();
  ::close(listener);
  fs::remove_all(dir);
}

TEST_F(ServiceTest, MalformedRequestsAreDropped) {
  ServiceRequest h{RT5SVC_IDENTIFY, 64, 10};
  std::vector<std::uint8_t> message(sizeof(h) + 4);
  std::memcpy(message.data(), &h, sizeof(h)); // says 10 request bytes, carries 4
  EXPECT_TRUE(service.answer(message).empty());
  EXPECT_TRUE(service.answer(std::vector<std::uint8_t>(5, 0)).empty());
  h = {RT5SVC_IDENTIFY, kServiceMaxMessage + 1, 0};
  std::memcpy(message.data(), &h, sizeof(h));
  message.resize(sizeof(h));
  EXPECT_TRUE(service.answer(message).empty());
}

TEST(ServiceProcess, AnotherProcessServesTheDrivesItWasGiven) {
  fs::path base = freshDir("svcproc");
  fs::create_directories(base / "E" / "DSS_FLDA");
  fs::path sock = base / "run" / "socket";
  std::optional<os::Process> p = os::startProcess(base::executableDir() / ".." / "bin" / "storage_service",
                                                  {"--socket", sock.string(), "--drive", "E", (base / "E").string(),
                                                   "QUENBAR DVR", "--little-endian", "--drop", "1"});
  ASSERT_TRUE(p);
  std::unique_ptr<ServiceLink> link = makeServiceLink(ServiceLinkOptions{sock, 1000ms, 5000ms});
  // Wait for it to listen; the first answered exchange is the dropped one.
  ASSERT_TRUE(base::waitFor("the service's socket", [&] { return fs::exists(sock); }));
  EXPECT_FALSE(link->exchange(RT5SVC_SELECT_DRIVE, selectRequest("\\\\.\\E:"), kSelectReplySize));
  std::optional<std::vector<std::uint8_t>> sel =
      link->exchange(RT5SVC_SELECT_DRIVE, selectRequest("\\\\.\\E:"), kSelectReplySize);
  ASSERT_TRUE(sel);
  EXPECT_EQ(status(*sel), kServiceOk);
  std::optional<std::vector<std::uint8_t>> rio = link->exchange(RT5SVC_GET_RIO, le32(376), 380);
  ASSERT_TRUE(rio);
  EXPECT_EQ(status(*rio), kServiceOk);
  EXPECT_EQ(std::string(rio->begin() + 4, rio->begin() + 8), "OCER") << "a little-endian recorder's tag";

  // The drive vanishes under the other process.
  fs::remove_all(base / "E");
  sel = link->exchange(RT5SVC_SELECT_DRIVE, selectRequest("\\\\.\\E:"), kSelectReplySize);
  ASSERT_TRUE(sel);
  EXPECT_EQ(status(*sel), kServiceError);

  p->kill();
  p->wait(5s);
  EXPECT_FALSE(link->exchange(RT5SVC_IDENTIFY, {}, 64));
  fs::remove_all(base);
}

// Both ends refuse a peer of another user. Needs root, to run the peer as another user.
constexpr uid_t kOtherUser = 65534;

// Forks a child that runs `body` (as `uid` when given) and returns its exit status.
template <typename Body> int inChild(std::optional<uid_t> uid, Body body) {
  pid_t pid = ::fork();
  if (pid == 0) {
    if (uid && (::setgid(*uid) != 0 || ::setuid(*uid) != 0)) ::_exit(90);
    ::_exit(body());
  }
  int st = 0;
  ::waitpid(pid, &st, 0);
  return WIFEXITED(st) ? WEXITSTATUS(st) : 99;
}

sockaddr_un socketAddress(const fs::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
  return addr;
}

TEST(ServicePeers, TheClientRefusesAServiceOfAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a peer as another user";
  fs::path dir = freshDir("peer-client");
  fs::permissions(dir, fs::perms::all);
  fs::path sock = dir / "socket";
  std::unique_ptr<ServiceLink> link = makeServiceLink(ServiceLinkOptions{sock, 1000ms, 2000ms});
  for (std::optional<uid_t> uid : {std::optional<uid_t>(), std::optional<uid_t>(kOtherUser)}) {
    fs::remove(sock);
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t pid = ::fork();
    if (pid == 0) {
      // A stand-in service that answers any request with status 0.
      if (uid && (::setgid(*uid) != 0 || ::setuid(*uid) != 0)) ::_exit(90);
      int fd = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
      sockaddr_un addr = socketAddress(sock);
      if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || ::listen(fd, 4) != 0) ::_exit(91);
      (void)!::write(ready[1], "r", 1);
      int c = ::accept(fd, nullptr, nullptr);
      std::uint8_t buf[256];
      (void)!::recv(c, buf, sizeof(buf), 0);
      std::uint8_t reply[64] = {};
      (void)!::send(c, reply, sizeof(reply), MSG_NOSIGNAL);
      ::_exit(0);
    }
    char r = 0;
    ASSERT_EQ(::read(ready[0], &r, 1), 1);
    ::close(ready[0]);
    ::close(ready[1]);
    std::optional<std::vector<std::uint8_t>> reply = link->exchange(RT5SVC_IDENTIFY, {}, 64);
    EXPECT_EQ(reply.has_value(), !uid) << (uid ? "a stranger's service must not be trusted" : "our own user's");
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  fs::remove_all(dir);
}

TEST(ServicePeers, TheServiceRefusesAClientOfAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a peer as another user";
  fs::path dir = freshDir("peer-service");
  fs::path sock = dir / "svc" / "socket";
  sim::StorageService service;
  ASSERT_TRUE(service.start(sock));
  // Opened up only so that the stranger can reach the socket at all; the check must stop it.
  fs::permissions(dir, fs::perms::all);
  fs::permissions(dir / "svc", fs::perms::all);
  fs::permissions(sock, fs::perms::all);
  auto client = [&] {
    int fd = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
    sockaddr_un addr = socketAddress(sock);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) return 3;
    ServiceRequest h{RT5SVC_ATTACH, 4, 0};
    // The service may hang up before the request is even sent: that is a refusal too.
    if (::send(fd, &h, sizeof(h), MSG_NOSIGNAL) != sizeof(h)) return 1;
    std::uint8_t buf[16];
    return ::recv(fd, buf, sizeof(buf), 0) > 0 ? 0 : 1; // 0: answered
  };
  EXPECT_EQ(inChild(std::nullopt, client), 0);
  const std::uint32_t answered = service.exchanges();
  EXPECT_EQ(inChild(kOtherUser, client), 1);
  EXPECT_EQ(service.exchanges(), answered);
  service.stop();
  fs::remove_all(dir);
}

} // namespace
} // namespace quenbar::kestrom
