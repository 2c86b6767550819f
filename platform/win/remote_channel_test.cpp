// Tests of delivery between processes: order and completeness, refusal of other users, malformed
// records, a listener that runs out of descriptors, the sockets of ended processes, and processes
// of other PID namespaces that share the runtime folder.
#include "platform/win/remote_channel.h"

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

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "platform/base/wait_for.h"
#include "platform/win/message_loop.h"
#include "platform/win/messages.h"
#include "platform/win/post_message.h"
#include "platform/win/test_process.h"
#include "platform/win/window.h"
#include "platform/win/window_directory.h"
#include "platform/win/wire_message.h"

namespace quenbar::win {
namespace {

using namespace std::chrono_literals;
using testing::PeerProcess;

constexpr int kCount = 1000;

WindowHandle readyHandle(PeerProcess& peer) {
  std::string line = peer.readLine();
  if (line.rfind("ready ", 0) != 0) return kNoWindow;
  return std::stoull(line.substr(6));
}

TEST(RemoteDelivery, AThousandPostsToAnotherProcessArriveAllInOrder) {
  PeerProcess peer({"window", "Vossdel", "Vossdel"});
  ASSERT_NE(readyHandle(peer), kNoWindow);
  auto found = findWindowsByClass("vossdel");
  ASSERT_EQ(found.size(), 1u);

  std::uintptr_t inOrder = 0;
  std::intptr_t total = -1;
  WindowHandle me = createWindow([&](WindowHandle, std::uint32_t m, std::uintptr_t wp, std::intptr_t lp) {
    if (m == WM_APP + 1) {
      inOrder = wp;
      total = lp;
    }
    return std::intptr_t{0};
  });
  for (int i = 0; i < kCount; ++i) ASSERT_TRUE(postMessage(found[0].handle, WM_USER + 1, i, 0)) << i;
  ASSERT_TRUE(postMessage(found[0].handle, WM_APP + 2, 0, static_cast<std::intptr_t>(me)));
  Message m;
  ASSERT_TRUE(getMessageFor(m, 10s));
  dispatchMessage(m);
  EXPECT_EQ(total, kCount);
  EXPECT_EQ(inOrder, static_cast<std::uintptr_t>(kCount));
  EXPECT_EQ(m.senderPid, peer.pid());
  postMessage(found[0].handle, WM_CLOSE, 0, 0);
  EXPECT_EQ(peer.wait(), 0);
  destroyWindow(me);
}

TEST(RemoteDelivery, AThousandPostsFromAnotherProcessArriveAllInOrder) {
  std::vector<std::uintptr_t> got;
  WindowHandle me = createWindow(
      [&](WindowHandle, std::uint32_t m, std::uintptr_t wp, std::intptr_t) {
        if (m == WM_USER + 1) got.push_back(wp);
        return std::intptr_t{0};
      },
      {true, "Lookwell", "LOOKWELL"});
  PeerProcess flood({"flood", "LOOKWELL", std::to_string(kCount)});
  Message m;
  while (got.size() < static_cast<std::size_t>(kCount) && getMessageFor(m, 10s)) dispatchMessage(m);
  EXPECT_EQ(flood.wait(), 0);
  ASSERT_EQ(got.size(), static_cast<std::size_t>(kCount));
  for (int i = 0; i < kCount; ++i) ASSERT_EQ(got[i], static_cast<std::uintptr_t>(i));
  destroyWindow(me);
}

// Forks a child that drops to the unprivileged user and posts one message to the window over a
// raw connection. Its exit code says how far it got: 0 sent, 3 could not connect, 4 closed on it.
int postAsNobody(WindowHandle target, const std::string& socket) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, socket.c_str(), sizeof addr.sun_path - 1);
  detail::WireMessage wire{detail::kWireMagic, WM_USER + 7, target, 1, 2, 0, 0};
  pid_t pid = ::fork();
  if (pid == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    int fd = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) ::_exit(3);
    ::_exit(::send(fd, &wire, sizeof wire, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof wire) ? 0 : 4);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(RemoteDelivery, APeerOfAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a peer as another user";
  int got = 0;
  WindowHandle me = createWindow([&](WindowHandle, std::uint32_t m, std::uintptr_t, std::intptr_t) {
    if (m == WM_USER + 7) ++got;
    return std::intptr_t{0};
  });
  ASSERT_NE(me, kNoWindow);
  std::string socket = detail::socketPath(::getpid()).string();

  // The private folders keep the other user from even connecting.
  EXPECT_EQ(postAsNobody(me, socket), 3);

  // With the folders opened up, the peer's credentials still refuse it.
  auto run = detail::socketDir();
  std::vector<std::string> opened;
  for (auto dir = run; dir.has_relative_path() && dir != dir.root_path(); dir = dir.parent_path()) {
    struct stat st {};
    if (::stat(dir.c_str(), &st) == 0 && (st.st_mode & 0001) == 0) {
      ::chmod(dir.c_str(), st.st_mode | 0011);
      opened.push_back(dir.string());
    }
    if (dir == std::filesystem::temp_directory_path()) break;
  }
  ::chmod(socket.c_str(), 0666);
  std::uint64_t refusedBefore = detail::refusedPeerCount();
  int rc = postAsNobody(me, socket);
  ::chmod(socket.c_str(), 0600);
  for (const auto& dir : opened) ::chmod(dir.c_str(), 0700);
  // The kernel accepts the connection; the listener then closes it, before or after the send.
  EXPECT_TRUE(rc == 0 || rc == 4) << rc;
  base::waitFor([&] { return detail::refusedPeerCount() != refusedBefore; }, base::kWaitLimit,
                std::chrono::milliseconds(1));
  EXPECT_EQ(detail::refusedPeerCount(), refusedBefore + 1);
  Message m;
  while (peekMessage(m)) dispatchMessage(m);
  EXPECT_EQ(got, 0);

  // Our own user still gets through.
  PeerProcess echo({"echo", "Echo"});
  WindowHandle echoWindow = readyHandle(echo);
  ASSERT_TRUE(postMessage(echoWindow, WM_USER, 9, static_cast<std::intptr_t>(me)));
  ASSERT_TRUE(getMessageFor(m, 10s));
  EXPECT_EQ(m.message, WM_USER);
  EXPECT_EQ(m.wParam, 9u);
  postMessage(echoWindow, WM_CLOSE, 0, 0);
  destroyWindow(me);
}

TEST(RemoteDelivery, APostToAWindowTheOtherProcessDoesNotHaveIsDropped) {
  PeerProcess echo({"echo", "Echo"});
  WindowHandle echoWindow = readyHandle(echo);
  ASSERT_NE(echoWindow, kNoWindow);
  WindowHandle me = createWindow(nullptr);
  // Same process, a serial it never handed out: accepted by the channel, handled by nobody.
  EXPECT_TRUE(postMessage(echoWindow + 1000, WM_USER, 1, static_cast<std::intptr_t>(me)));
  ASSERT_TRUE(postMessage(echoWindow, WM_USER, 2, static_cast<std::intptr_t>(me)));
  Message m;
  ASSERT_TRUE(getMessageFor(m, 10s));
  EXPECT_EQ(m.wParam, 2u);
  EXPECT_FALSE(peekMessage(m));
  postMessage(echoWindow, WM_CLOSE, 0, 0);
  EXPECT_EQ(echo.wait(), 0);
  destroyWindow(me);
}

// A peer of our own user that sends anything but one whole record loses its connection, and
// nothing of what it sent reaches a window; a well-formed record on a new connection still does.
TEST(RemoteDelivery, MalformedRecordsCloseTheConnectionAndDeliverNothing) {
  std::vector<std::uintptr_t> got;
  WindowHandle me = createWindow([&](WindowHandle, std::uint32_t m, std::uintptr_t wp, std::intptr_t) {
    if (m == WM_USER + 7) got.push_back(wp);
    return std::intptr_t{0};
  });
  ASSERT_NE(me, kNoWindow);
  ASSERT_TRUE(detail::ensureListening());
  const std::string socket = detail::socketPath(::getpid()).string();
  auto connectRaw = [&] {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, socket.c_str(), sizeof addr.sun_path - 1);
    int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(fd);
      fd = -1;
    }
    return fd;
  };
  auto record = [&](std::uintptr_t wParam) {
    detail::WireMessage w{detail::kWireMagic, WM_USER + 7, me, wParam, 0, 0, 0};
    const char* p = reinterpret_cast<const char*>(&w);
    return std::string(p, sizeof w);
  };

  struct Case {
    const char* name;
    std::string bytes;
  };
  std::string wrongMagic = record(2);
  wrongMagic[0] ^= 1;
  const Case cases[] = {
      {"one byte short", record(1).substr(0, sizeof(detail::WireMessage) - 1)},
      {"wrong magic", wrongMagic},
      {"a whole record with more behind it", record(3) + std::string(16, '\0')},
      {"empty", std::string()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int fd = connectRaw();
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::send(fd, c.bytes.data(), c.bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(c.bytes.size()));
    // Then a good record on the same connection, which must not be read any more.
    std::string after = record(4);
    ::send(fd, after.data(), after.size(), MSG_NOSIGNAL);
    pollfd p{fd, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 10000), 1) << "the listener kept the connection";
    // Closed with our record still unread on its side: an end of file or a reset.
    char byte;
    ssize_t n = ::recv(fd, &byte, 1, MSG_DONTWAIT);
    EXPECT_TRUE(n == 0 || (n < 0 && errno == ECONNRESET)) << n << " " << std::strerror(errno);
    ::close(fd);
  }

  int fd = connectRaw();
  ASSERT_GE(fd, 0);
  std::string good = record(9);
  ASSERT_EQ(::send(fd, good.data(), good.size(), MSG_NOSIGNAL), static_cast<ssize_t>(good.size()));
  Message m;
  ASSERT_TRUE(getMessageFor(m, 10s));
  dispatchMessage(m);
  while (peekMessage(m)) dispatchMessage(m);
  EXPECT_EQ(got, (std::vector<std::uintptr_t>{9}));
  ::close(fd);
  destroyWindow(me);
}

// The number the next descriptor of this process gets.
int lowestFreeDescriptor() {
  int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ::close(fd);
  return fd;
}

double processCpuSeconds() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// In a child process with no descriptor to spare, a peer waits in the listener's backlog: the
// listener must wait for a descriptor without spinning, and take the peer once one is freed.
TEST(RemoteDelivery, OutOfDescriptorsTheListenerWaitsAndAcceptsOnceOneIsFree) {
  pid_t pid = ::fork();
  if (pid == 0) {
    if (!detail::ensureListening()) ::_exit(10);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, detail::socketPath(::getpid()).c_str(), sizeof addr.sun_path - 1);
    int first = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    int second = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    // The listener's descriptor for the first peer is the next one this process hands out.
    const int accepted = lowestFreeDescriptor();
    if (::connect(first, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) ::_exit(11);
    if (!base::waitFor([&] { return ::fcntl(accepted, F_GETFD) != -1; })) ::_exit(12);
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = static_cast<rlim_t>(lowestFreeDescriptor());
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(13);
    if (::connect(second, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) ::_exit(14);
    const double cpuBefore = processCpuSeconds();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    if (processCpuSeconds() - cpuBefore > 0.2) ::_exit(15); // the listener spun
    ::shutdown(first, SHUT_WR); // the listener closes the first peer and so frees a descriptor
    // Taken in now, the second peer's malformed record makes the listener close it.
    if (::send(second, "x", 1, MSG_NOSIGNAL) != 1) ::_exit(16);
    pollfd p{second, POLLIN, 0};
    ::_exit(::poll(&p, 1, 10000) == 1 ? 0 : 17);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A process's socket goes with it: at its normal end it removes its own, and one left by a
// process that was killed is removed by the next process that starts to listen.
TEST(RemoteDelivery, SocketsOfEndedProcessesDoNotStay) {
  {
    PeerProcess quits({"window", "SockQuit", "SockQuit"});
    const WindowHandle window = readyHandle(quits);
    ASSERT_NE(window, kNoWindow);
    const auto path = detail::socketPath(quits.pid());
    EXPECT_TRUE(std::filesystem::exists(path));
    ASSERT_TRUE(postMessage(window, WM_CLOSE, 0, 0));
    EXPECT_EQ(quits.wait(), 0);
    EXPECT_FALSE(std::filesystem::exists(path)) << "the socket stayed after its process quit";
  }
  PeerProcess killed({"window", "SockKilled", "SockKilled"});
  ASSERT_NE(readyHandle(killed), kNoWindow);
  const auto stale = detail::socketPath(killed.pid());
  killed.kill();
  killed.wait();
  ASSERT_TRUE(std::filesystem::exists(stale)) << "a killed process removes nothing";
  PeerProcess next({"window", "SockNext", "SockNext"});
  ASSERT_NE(readyHandle(next), kNoWindow);
  EXPECT_FALSE(std::filesystem::exists(stale)) << "the next process to listen left the stale socket";
  next.kill();
}

// A process in a PID namespace of its own that shares the runtime folder, as a sandbox starts one.
const std::vector<std::string> kNewPidNamespace{"unshare", "-p", "-f", "-m", "--mount-proc", "--kill-child"};

bool newPidNamespacesPermitted() {
  return std::system("unshare -p -f -m --mount-proc true >/dev/null 2>&1") == 0;
}

// Asks the peer's window how many WM_USER+1 it has received (and how many of them in order).
std::pair<std::uintptr_t, std::intptr_t> receivedBy(WindowHandle peer) {
  std::pair<std::uintptr_t, std::intptr_t> got{0, -1};
  WindowHandle me = createWindow([&](WindowHandle, std::uint32_t m, std::uintptr_t wp, std::intptr_t lp) {
    if (m == WM_APP + 1) got = {wp, lp};
    return std::intptr_t{0};
  });
  if (postMessage(peer, WM_APP + 2, 0, static_cast<std::intptr_t>(me))) {
    Message m;
    if (getMessageFor(m, 10s)) dispatchMessage(m);
  }
  destroyWindow(me);
  return got;
}

// No pid of ours means anything inside the namespace: a process there that clears what ended
// processes left must leave a live peer's socket and window entry alone, and the peer must still
// receive what is posted to it, from inside too.
TEST(RemoteDelivery, AProcessOfAnotherPidNamespaceLeavesALivePeersSocketAndWindow) {
  if (!newPidNamespacesPermitted()) GTEST_SKIP() << "a new PID namespace is not permitted here";
  PeerProcess peer({"window", "NsOutside", "NsOutside"});
  const WindowHandle window = readyHandle(peer);
  ASSERT_NE(window, kNoWindow);
  const auto socket = detail::socketPath(peer.pid());

  PeerProcess inside(kNewPidNamespace, {"visit", "NsOutside", "5"});
  EXPECT_EQ(inside.readLine(), "found 1");
  EXPECT_EQ(inside.wait(), 0);

  EXPECT_TRUE(std::filesystem::exists(socket)) << "the live peer's socket was removed";
  auto found = findWindowsByClass("NsOutside");
  ASSERT_EQ(found.size(), 1u) << "the live peer's window entry was removed";
  EXPECT_EQ(found[0].handle, window);
  // The listener takes one record a peer in turn: the visitor's may still be arriving beside ours.
  EXPECT_TRUE(base::waitFor([&] { return receivedBy(window) == std::pair<std::uintptr_t, std::intptr_t>{5, 5}; }));
  ASSERT_TRUE(postMessage(window, WM_USER + 1, 5, 0));
  EXPECT_EQ(receivedBy(window), (std::pair<std::uintptr_t, std::intptr_t>{6, 6}));
}

// The other way round: a window of a process inside a namespace carries a pid that here names
// another process (the namespace's first process is 1, our init). It is found and receives posts
// while its process lives, and is gone once it has ended.
TEST(RemoteDelivery, AWindowOfAnotherPidNamespaceLivesAsLongAsItsProcess) {
  if (!newPidNamespacesPermitted()) GTEST_SKIP() << "a new PID namespace is not permitted here";
  PeerProcess inside(kNewPidNamespace, {"window", "NsInside", "NsInside"});
  const WindowHandle window = readyHandle(inside);
  ASSERT_NE(window, kNoWindow);
  auto found = findWindowsByClass("NsInside");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].handle, window);
  ASSERT_TRUE(postMessage(window, WM_USER + 1, 0, 0));
  EXPECT_EQ(receivedBy(window), (std::pair<std::uintptr_t, std::intptr_t>{1, 1}));

  inside.kill();
  inside.wait();
  EXPECT_TRUE(base::waitFor([] { return findWindowsByClass("NsInside").empty(); }))
      << "the window of an ended process stayed";
  EXPECT_FALSE(postMessage(window, WM_USER + 1, 1, 0));
}

// The sockets in the folder of processes whose pid is 1 (the first of each namespace).
std::vector<std::string> socketsOfPidOne() {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(detail::socketDir())) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("1.", 0) == 0 && name.ends_with(".sock")) names.push_back(name);
  }
  return names;
}

// Two sandboxes with PID namespaces of their own share the runtime folder, and their first
// processes both have pid 1. Both make windows and receive what is posted to them, from here and
// from a third such process; once one has ended its window goes, the socket it left is cleared
// by the next process to listen, and the other's stay.
TEST(RemoteDelivery, ProcessesOfOnePidInTwoNamespacesBothHaveWindows) {
  if (!newPidNamespacesPermitted()) GTEST_SKIP() << "a new PID namespace is not permitted here";
  PeerProcess first(kNewPidNamespace, {"window", "NsFirst", "NsFirst"});
  const WindowHandle a = readyHandle(first);
  PeerProcess second(kNewPidNamespace, {"window", "NsSecond", "NsSecond"});
  const WindowHandle b = readyHandle(second);
  ASSERT_NE(a, kNoWindow);
  ASSERT_NE(b, kNoWindow) << "the second process of pid 1 could make no window";
  EXPECT_EQ(windowProcess(a), 1);
  EXPECT_EQ(windowProcess(b), 1);
  EXPECT_EQ(socketsOfPidOne().size(), 2u);
  const auto foundA = findWindowsByClass("NsFirst");
  const auto foundB = findWindowsByClass("NsSecond");
  ASSERT_EQ(foundA.size(), 1u);
  ASSERT_EQ(foundB.size(), 1u);
  EXPECT_EQ(foundA[0].handle, a);
  EXPECT_EQ(foundB[0].handle, b);

  ASSERT_TRUE(postMessage(a, WM_USER + 1, 0, 0));
  EXPECT_EQ(receivedBy(a), (std::pair<std::uintptr_t, std::intptr_t>{1, 1}));
  PeerProcess visitor(kNewPidNamespace, {"visit", "NsSecond", "3"});
  EXPECT_EQ(visitor.readLine(), "found 1");
  EXPECT_EQ(visitor.wait(), 0);
  EXPECT_TRUE(base::waitFor([&] {
    return receivedBy(b) == std::pair<std::uintptr_t, std::intptr_t>{3, 3};
  })) << "the visitor's posts did not all reach the second process";
  EXPECT_EQ(receivedBy(a), (std::pair<std::uintptr_t, std::intptr_t>{1, 1})) << "the first took the second's posts";

  first.kill();
  first.wait();
  EXPECT_TRUE(base::waitFor([] { return findWindowsByClass("NsFirst").empty(); }));
  PeerProcess next({"window", "NsNext", "NsNext"});
  ASSERT_NE(readyHandle(next), kNoWindow);
  EXPECT_EQ(socketsOfPidOne().size(), 1u) << "the ended process's socket stayed, or the live one's went";
  EXPECT_EQ(findWindowsByClass("NsSecond").size(), 1u);
  ASSERT_TRUE(postMessage(b, WM_USER + 1, 3, 0));
  EXPECT_EQ(receivedBy(b), (std::pair<std::uintptr_t, std::intptr_t>{4, 4}));
  next.kill();
}

} // namespace
} // namespace quenbar::win
